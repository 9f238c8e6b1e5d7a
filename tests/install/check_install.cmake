# Installs BUILD_DIR into WORK_DIR/prefix, checks that exactly the shipped
# files landed there, then builds the consumer project against that prefix,
# installs its plug-in beside the shipped ones and runs its host. Last, the
# installed zthost runs a virtual camera through the installed algorithm.
# Run by tests/install/CMakeLists.txt, which passes every variable.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${what} failed (${result}):\n${out}")
    endif()
    set(run_output "${out}" PARENT_SCOPE)
endfunction()

run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(expected
    ${LIBDIR}/libztCoreCtrl.so
    ${LIBDIR}/libvxCam_100.so
    ${LIBDIR}/libvxAlgorithm.so
    ${HEADER_DIR}/ICoreCtrl.h
    ${HEADER_DIR}/ICameraPlugin.h
    ${HEADER_DIR}/IAlgorithmPlugin.h
    ${LIBDIR}/cmake/ztCoreCtrl/ztCoreCtrlConfig.cmake
    ${LIBDIR}/cmake/ztCoreCtrl/ztCoreCtrlConfigVersion.cmake
    ${LIBDIR}/cmake/ztCoreCtrl/ztCoreCtrlTargets.cmake
    ${DOCDIR}/plugins.md)
if(EXPECT_ZTHOST)
    list(APPEND expected ${BINDIR}/zthost)
endif()
foreach(file IN LISTS expected)
    if(NOT EXISTS ${prefix}/${file})
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()
# Hosts link the name through the versioned file, which carries the soname.
if(NOT IS_SYMLINK ${prefix}/${LIBDIR}/libztCoreCtrl.so)
    message(FATAL_ERROR "${LIBDIR}/libztCoreCtrl.so is not a link to the versioned library")
endif()

# Nothing else: no static library, no test plug-in, no test program.
string(REPLACE "." "\\." lib "${LIBDIR}")
set(allowed
    "^${lib}/libztCoreCtrl\\.so(\\.[0-9]+)*$"
    "^${lib}/lib(vxCam_100|vxAlgorithm)\\.so$"
    "^${HEADER_DIR}/I(CoreCtrl|CameraPlugin|AlgorithmPlugin)\\.h$"
    "^${lib}/cmake/ztCoreCtrl/ztCoreCtrl[A-Za-z-]*\\.cmake$"
    "^${DOCDIR}/[a-z]+\\.md$"
    "^${BINDIR}/zthost$")
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${prefix} ${prefix}/*)
foreach(file IN LISTS installed)
    set(known FALSE)
    foreach(pattern IN LISTS allowed)
        if(file MATCHES "${pattern}")
            set(known TRUE)
        endif()
    endforeach()
    if(NOT known)
        message(FATAL_ERROR "installed, but not part of the SDK: ${file}")
    endif()
endforeach()

set(build ${WORK_DIR}/consumer)
run("configuring the consumer" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${build} -G ${GENERATOR}
    -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    -DCMAKE_PREFIX_PATH=${prefix}
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
    "-DCMAKE_MODULE_LINKER_FLAGS=${LINKER_FLAGS}")
run("building the consumer" ${CMAKE_COMMAND} --build ${build})
# A compiler warning in the consumer means the installed headers need one.
if(run_output MATCHES "warning:")
    message(FATAL_ERROR "the consumer builds with warnings:\n${run_output}")
endif()
run("installing the consumer's plug-in" ${CMAKE_COMMAND} --install ${build})
if(NOT EXISTS ${prefix}/${LIBDIR}/libvxCam_250.so)
    message(FATAL_ERROR "the consumer's plug-in did not land in ztCoreCtrl_PLUGIN_DIR")
endif()

# An empty working folder: no ./config/, so no camera is configured. Without
# LD_LIBRARY_PATH: the host finds the library through its RUNPATH, the library
# the plug-ins in its own folder.
file(MAKE_DIRECTORY ${WORK_DIR}/run)
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen
            ${build}/tinyhost
    WORKING_DIRECTORY ${WORK_DIR}/run
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
# The library says the version of the package it was installed with.
if(NOT result EQUAL 0 OR NOT out STREQUAL "ztCoreCtrl ${VERSION}\nOK\n")
    message(FATAL_ERROR "tinyhost failed (${result}):\n${out}${err}")
endif()
message(STATUS "tinyhost: OK")

if(NOT EXPECT_ZTHOST)
    return()
endif()
# zthost finds the library in ../lib by itself, the library the plug-ins
# beside it.
set(demo ${WORK_DIR}/demo)
file(WRITE ${demo}/config/camera.json [=[
{ "devices": { "cam": { "id": 1, "type": 100, "width": 320, "height": 240, "format": "GRAY8", "folder": "" } } }
]=])
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen
            ${prefix}/${BINDIR}/zthost --workdir ${demo} --frames 3 --seconds 30 --results ${demo}/results.jsonl
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the installed zthost failed (${result}):\n${out}${err}")
endif()
file(STRINGS ${demo}/results.jsonl results)
list(LENGTH results count)
if(count LESS 3 OR NOT results MATCHES "\"verdict\"")
    message(FATAL_ERROR "the installed zthost wrote ${count} results, without verdicts:\n${results}")
endif()
message(STATUS "installed zthost: ${count} results")
