# Fails unless LIBRARY exports exactly the library's entry points.
#   cmake -DNM=<nm> -DLIBRARY=<shared library> -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
    OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} could not read ${LIBRARY}")
endif()

# Lines are "<address> <type> <name>[@version]"; keep type and name.
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(exports "")
foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^@ ]+)")
        message(FATAL_ERROR "unexpected nm line: ${line}")
    endif()
    list(APPEND exports "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
endforeach()
list(SORT exports)

set(expected "T Lib_CoreCtrl_Free;T Lib_CoreCtrl_Init;T Lib_CoreCtrl_Recipe;T Lib_CoreCtrl_SelectRecipe;T Lib_CoreCtrl_TriggerNow;T Lib_CoreCtrl_Version")
if(NOT exports STREQUAL expected)
    string(REPLACE ";" "\n  " found "${exports}")
    message(FATAL_ERROR "${LIBRARY} must export Lib_CoreCtrl_Init, Lib_CoreCtrl_Free, Lib_CoreCtrl_Version, Lib_CoreCtrl_SelectRecipe, Lib_CoreCtrl_Recipe and Lib_CoreCtrl_TriggerNow alone; it exports:\n  ${found}")
endif()
message(STATUS "exports: ${exports}")
