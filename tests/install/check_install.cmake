# Installs BUILD_DIR into WORK_DIR/prefix, checks that exactly the shipped
# files landed there and that the installed documents name installed files
# only, then builds the installed minimal example against that prefix,
# installs its plug-in into the shipped ones' folder and runs its host. Last, the
# installed zthost runs the installed demo. Nothing runs with LD_LIBRARY_PATH.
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
    ${PLUGIN_DIR}/libvxCam_100.so
    ${HEADER_DIR}/ICoreCtrl.h
    ${HEADER_DIR}/ICameraPlugin.h
    ${HEADER_DIR}/IAlgorithmPlugin.h
    ${LIBDIR}/cmake/ztCoreCtrl/ztCoreCtrlConfig.cmake
    ${LIBDIR}/cmake/ztCoreCtrl/ztCoreCtrlConfigVersion.cmake
    ${LIBDIR}/cmake/ztCoreCtrl/ztCoreCtrlTargets.cmake
    ${DOCDIR}/plugins.md
    ${DOCDIR}/hosts.md
    ${DOCDIR}/virtual-camera.md
    ${DOCDIR}/cameras.md
    ${DOCDIR}/examples/demo/config/camera.json
    ${DOCDIR}/examples/gige/config/camera.json
    ${DOCDIR}/examples/line/README.md
    ${DOCDIR}/examples/line/station-a/config/camera.json
    ${DOCDIR}/examples/line/station-b/config/camera.json
    ${DOCDIR}/examples/parts/README.md
    ${DOCDIR}/examples/parts/config/parts.json
    ${DOCDIR}/examples/minimal/CMakeLists.txt
    ${DOCDIR}/examples/minimal/tinyhost.cpp
    ${DOCDIR}/examples/minimal/tinycamera.cpp)
# The optional parts, as the build's options say: those and no others.
set(plugins vxCam_100)
if(EXPECT_GIGE)
    list(APPEND plugins vxCam_120 vxCam_130)
endif()
if(EXPECT_ALGORITHM)
    list(APPEND plugins vxAlgorithm)
endif()
if(EXPECT_PYTHON)
    list(APPEND plugins vxAlgorithm_python)
    list(APPEND expected ${DOCDIR}/python.md ${DOCDIR}/examples/python/defects.py)
endif()
if(EXPECT_ONNX)
    list(APPEND plugins vxAlgorithm_onnx)
    list(APPEND expected ${DOCDIR}/onnx.md)
endif()
set(programs "")
foreach(program IN ITEMS zthost ztviewer ztline)
    string(TOUPPER ${program} option)
    if(EXPECT_${option})
        list(APPEND programs ${program})
    endif()
endforeach()
foreach(plugin IN LISTS plugins)
    list(APPEND expected ${PLUGIN_DIR}/lib${plugin}.so)
endforeach()
foreach(program IN LISTS programs)
    list(APPEND expected ${BINDIR}/${program})
endforeach()
foreach(file IN LISTS expected)
    if(NOT EXISTS ${prefix}/${file})
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()
# Hosts link the name through the versioned file, which carries the soname.
if(NOT IS_SYMLINK ${prefix}/${LIBDIR}/libztCoreCtrl.so)
    message(FATAL_ERROR "${LIBDIR}/libztCoreCtrl.so is not a link to the versioned library")
endif()

# Nothing else: no static library, no test plug-in, no test program, no
# part the options left out.
string(REPLACE "." "\\." lib "${LIBDIR}")
string(REPLACE "." "\\." plugin_dir "${PLUGIN_DIR}")
list(JOIN plugins "|" plugins)
set(allowed
    "^${lib}/libztCoreCtrl\\.so(\\.[0-9]+)*$"
    "^${plugin_dir}/lib(${plugins})\\.so$"
    "^${HEADER_DIR}/I(CoreCtrl|CameraPlugin|AlgorithmPlugin)\\.h$"
    "^${lib}/cmake/ztCoreCtrl/ztCoreCtrl[A-Za-z-]*\\.cmake$"
    "^${DOCDIR}/[a-z-]+\\.md$"
    "^${DOCDIR}/schema/[a-z]+\\.json$"
    "^${DOCDIR}/examples/(demo|gige|parts|line/station-[ab])/config/[a-z-]+\\.json$"
    "^${DOCDIR}/examples/(line|parts)/README\\.md$"
    "^${DOCDIR}/examples/python/[a-z]+\\.py$"
    "^${DOCDIR}/examples/minimal/(CMakeLists\\.txt|[a-z]+\\.cpp)$")
foreach(program IN LISTS programs)
    list(APPEND allowed "^${BINDIR}/${program}$")
endforeach()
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

# The installed documents name installed files only: every relative link, and
# every file path in backticks (runtime paths, which start with "./", aside),
# is found beside the document or under the prefix.
file(GLOB documents ${prefix}/${DOCDIR}/*.md)
foreach(document IN LISTS documents)
    file(READ ${document} text)
    string(REGEX MATCHALL "\\]\\([^)#]+\\)" links "${text}")
    string(REGEX MATCHALL "`[A-Za-z0-9_.-]+/[A-Za-z0-9_./-]*`" paths "${text}")
    foreach(reference IN LISTS links paths)
        string(REGEX REPLACE "^\\]\\(|\\)$|`" "" path "${reference}")
        if(path MATCHES "^(\\./|https?:)")
            continue()
        endif()
        if(NOT EXISTS ${prefix}/${DOCDIR}/${path} AND NOT EXISTS ${prefix}/${path})
            get_filename_component(name ${document} NAME)
            message(FATAL_ERROR "${name} refers to ${path}, which is not installed")
        endif()
    endforeach()
endforeach()

set(build ${WORK_DIR}/minimal)
run("configuring the minimal example" ${CMAKE_COMMAND} -S ${prefix}/${DOCDIR}/examples/minimal -B ${build} -G ${GENERATOR}
    -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    -DCMAKE_PREFIX_PATH=${prefix}
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
    "-DCMAKE_MODULE_LINKER_FLAGS=${LINKER_FLAGS}")
run("building the minimal example" ${CMAKE_COMMAND} --build ${build})
# A compiler warning in the example means the installed headers need one.
if(run_output MATCHES "warning:")
    message(FATAL_ERROR "the minimal example builds with warnings:\n${run_output}")
endif()
run("installing the example's plug-in" ${CMAKE_COMMAND} --install ${build})
if(NOT EXISTS ${prefix}/${PLUGIN_DIR}/libvxCam_1000.so)
    message(FATAL_ERROR "the example's plug-in did not land in ztCoreCtrl_PLUGIN_DIR")
endif()
# Without the sample algorithm the prefix holds no algorithm, which the
# library reports at every start; an author's own goes into the plug-in
# folder as the example's camera does. A test algorithm stands in for it.
if(NOT EXPECT_ALGORITHM)
    file(COPY_FILE ${STAND_IN_ALGORITHM} ${prefix}/${PLUGIN_DIR}/libvxAlgorithm.so)
endif()

# An empty working folder: no ./config/, so no camera is configured. Without
# LD_LIBRARY_PATH: the host finds the library through its RUNPATH, the library
# the plug-ins in its plug-in folder.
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

# ztline needs no library of ours, only the broker's client library.
if(EXPECT_ZTLINE)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${prefix}/${BINDIR}/ztline --help
        RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
    if(NOT result EQUAL 0 OR NOT out MATCHES "--mqtt")
        message(FATAL_ERROR "the installed ztline --help failed (${result}):\n${out}${err}")
    endif()
    message(STATUS "installed ztline: --help OK")
endif()

# Without the sample algorithm there would be nothing to read in the results.
if(NOT EXPECT_ZTHOST OR NOT EXPECT_ALGORITHM)
    return()
endif()
# zthost finds the library in ../lib by itself, the library the plug-ins
# in its plug-in folder; the demo is read where it was installed, and nothing is written there.
set(results ${WORK_DIR}/results.jsonl)
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen
            ${prefix}/${BINDIR}/zthost --workdir ${prefix}/${DOCDIR}/examples/demo --frames 3 --seconds 30
            --results ${results}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the installed zthost failed (${result}):\n${out}${err}")
endif()
file(STRINGS ${results} results)
list(LENGTH results count)
if(count LESS 3 OR NOT results MATCHES "\"verdict\"")
    message(FATAL_ERROR "the installed zthost wrote ${count} results, without verdicts:\n${results}")
endif()
message(STATUS "installed zthost: ${count} results")
