# The optional parts of the tree and what each needs. The library, the
# virtual camera and the boundary headers need Qt alone and are always built;
# every other part has an option, ZT_WITH_<PART> (and ZT_BUILD_BENCH for the
# benchmarks), on by default when what it needs is found. With all of them off (-DZT_WITH_ALGORITHM=OFF ...), the
# build is what a plug-in author needs: the library to load a plug-in with and
# the headers to write one against. A part asked for with =ON whose needs are
# missing stops the configuration and names them. The tests of a part are
# built only with it (tests/CMakeLists.txt).
# Included by the top-level CMakeLists.txt; the packages found here are the
# ones the parts' own CMakeLists.txt link.

# zt_optional_part(<option> <what it builds> NEEDS <variables that must be true>...
#                  MISSING <what to install when they are not>)
function(zt_optional_part option what)
    cmake_parse_arguments(P "" "MISSING" "NEEDS" ${ARGN})
    set(found ON)
    foreach(need IN LISTS P_NEEDS)
        if(NOT ${need})
            set(found OFF)
        endif()
    endforeach()
    option(${option} "Build ${what} (on by default when what it needs is found)" ${found})
    if(${option} AND NOT found)
        message(FATAL_ERROR "${option} (${what}) needs ${P_MISSING}, not found here: "
                            "install it or configure with -D${option}=OFF")
    endif()
    message(STATUS "${option}=${${option}}: ${what}")
endfunction()

find_package(PkgConfig QUIET)

# Debian's OpenCV packages ship no CMake package config, hence the search by hand.
find_path(ZT_OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4)
find_library(ZT_OPENCV_CORE_LIBRARY opencv_core)
find_library(ZT_OPENCV_IMGPROC_LIBRARY opencv_imgproc)
zt_optional_part(ZT_WITH_ALGORITHM "the OpenCV sample algorithm vxAlgorithm"
    NEEDS ZT_OPENCV_INCLUDE_DIR ZT_OPENCV_CORE_LIBRARY ZT_OPENCV_IMGPROC_LIBRARY
    MISSING "OpenCV's core and imgproc (libopencv-core-dev, libopencv-imgproc-dev)")

if(PkgConfig_FOUND)
    # GLOBAL: the tests and the benchmark link it too
    pkg_check_modules(ARAVIS QUIET IMPORTED_TARGET GLOBAL aravis-0.8)
endif()
find_package(nlohmann_json 3.10 QUIET)
zt_optional_part(ZT_WITH_GIGE "the GigE Vision and USB3 Vision cameras vxCam_120 and vxCam_130"
    NEEDS ARAVIS_FOUND nlohmann_json_FOUND
    MISSING "Aravis 0.8 and nlohmann-json 3.10 (libaravis-dev, nlohmann-json3-dev)")

if(PkgConfig_FOUND)
    pkg_check_modules(MOSQUITTO QUIET IMPORTED_TARGET GLOBAL libmosquitto)
endif()
# zthost and ztviewer are stations of the line, so every program of apps/
# comes with it.
zt_optional_part(ZT_WITH_MQTT "the line over MQTT and the programs zthost and ztline (ztviewer with ZT_WITH_VIEWER)"
    NEEDS MOSQUITTO_FOUND
    MISSING "libmosquitto (libmosquitto-dev)")

if(PkgConfig_FOUND)
    pkg_check_modules(MICROHTTPD QUIET IMPORTED_TARGET GLOBAL libmicrohttpd)
endif()
# The hosts' --metrics endpoint; without it the hosts build all the same and
# refuse --metrics, saying why.
zt_optional_part(ZT_WITH_METRICS "the hosts' metrics endpoint for Prometheus (--metrics)"
    NEEDS MICROHTTPD_FOUND ZT_WITH_MQTT
    MISSING "libmicrohttpd (libmicrohttpd-dev) and ZT_WITH_MQTT")

find_package(Qt5 5.15 QUIET COMPONENTS Widgets Charts)
zt_optional_part(ZT_WITH_VIEWER "the viewer ztviewer"
    NEEDS Qt5Widgets_FOUND Qt5Charts_FOUND ZT_WITH_MQTT
    MISSING "Qt Widgets and Qt Charts (qtbase5-dev, libqt5charts5-dev) and ZT_WITH_MQTT")

if(PkgConfig_FOUND)
    pkg_check_modules(SYSTEMD QUIET IMPORTED_TARGET GLOBAL libsystemd)
endif()
# The hosts under systemd (zthost@.service): readiness, the watchdog and the
# journal's fields, through libsystemd.
zt_optional_part(ZT_WITH_SYSTEMD "the hosts' readiness, watchdog and journal fields under systemd"
    NEEDS SYSTEMD_FOUND
    MISSING "libsystemd (libsystemd-dev)")

if(PkgConfig_FOUND)
    pkg_check_modules(GSTREAMER QUIET IMPORTED_TARGET gstreamer-1.0 gstreamer-app-1.0)
endif()
# bench_pipeline measures the library beside GStreamer's appsrc ! queue ! appsink.
zt_optional_part(ZT_BUILD_BENCH "the benchmark programs in bench/"
    NEEDS GSTREAMER_FOUND
    MISSING "GStreamer 1.0 and its app library (libgstreamer1.0-dev, libgstreamer-plugins-base1.0-dev)")

# The Python algorithm plug-in embeds Debian's CPython: the interpreter that
# Debian's python3-numpy and python3-opencv belong to, which need not be the
# python3 first on PATH.
if(NOT Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
    set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python whose library the Python algorithm embeds")
endif()
find_package(Python3 QUIET COMPONENTS Interpreter Development.Embed NumPy)
find_package(pybind11 2.10 CONFIG QUIET)
zt_optional_part(ZT_WITH_PYTHON "the Python algorithm plug-in (embedded CPython with numpy)"
    NEEDS Python3_Development.Embed_FOUND Python3_NumPy_FOUND pybind11_FOUND
    MISSING "CPython's embedding library, pybind11 and numpy (python3-dev, pybind11-dev, python3-numpy)")

# The ONNX algorithm plug-in runs models through OpenCV's DNN module; its
# tests write their models at test time with Python's onnx package.
find_library(ZT_OPENCV_DNN_LIBRARY opencv_dnn)
find_path(ZT_OPENCV_DNN_INCLUDE_DIR opencv2/dnn.hpp PATH_SUFFIXES opencv4)
# (CTest's BUILD_TESTING is defined after this file, on by default)
set(ZT_ONNX_TEST_NEEDS TRUE)
if(NOT DEFINED BUILD_TESTING OR BUILD_TESTING)
    if(NOT Python3_Interpreter_FOUND)
        find_package(Python3 QUIET COMPONENTS Interpreter)
    endif()
    set(ZT_ONNX_TEST_NEEDS FALSE)
    if(Python3_Interpreter_FOUND)
        execute_process(COMMAND ${Python3_EXECUTABLE} -c "import onnx, numpy"
                        RESULT_VARIABLE onnx_missing OUTPUT_QUIET ERROR_QUIET)
        if(onnx_missing EQUAL 0)
            set(ZT_ONNX_TEST_NEEDS TRUE)
        endif()
    endif()
endif()
zt_optional_part(ZT_WITH_ONNX "the ONNX algorithm plug-in (OpenCV DNN)"
    NEEDS ZT_WITH_ALGORITHM ZT_OPENCV_DNN_LIBRARY ZT_OPENCV_DNN_INCLUDE_DIR ZT_ONNX_TEST_NEEDS
    MISSING "OpenCV's DNN module (libopencv-dnn-dev) and ZT_WITH_ALGORITHM; for the tests Python's onnx and numpy (python3-onnx, python3-numpy)")

# The line's store (ztline --store, in every ztline: Qt SQL comes with Qt;
# Qt's PostgreSQL driver QPSQL is a plug-in found at run time, and ztline
# says when it is missing). Its tests and benchmark need that driver, found
# here by its file, and start a server of their own from Debian's
# postgresql package.
find_package(Qt5 5.15 QUIET COMPONENTS Sql)
if(TARGET Qt5::Core)
    get_target_property(zt_qt_core_library Qt5::Core LOCATION)
    get_filename_component(zt_qt_library_dir "${zt_qt_core_library}" DIRECTORY)
endif()
find_file(ZT_QPSQL_PLUGIN libqsqlpsql.so
    HINTS "${zt_qt_library_dir}/qt5/plugins/sqldrivers" "${zt_qt_library_dir}/../plugins/sqldrivers")
find_program(ZT_PG_CTL pg_ctl PATHS /usr/lib/postgresql/15/bin NO_DEFAULT_PATH)
zt_optional_part(ZT_WITH_LINESTORE "the tests and benchmark of the line's store (ztline --store) on a PostgreSQL server of their own"
    NEEDS Qt5Sql_FOUND ZT_QPSQL_PLUGIN ZT_PG_CTL ZT_WITH_MQTT
    MISSING "Qt SQL's PostgreSQL driver (libqt5sql5-psql), PostgreSQL 15 (postgresql) and ZT_WITH_MQTT")

if(PkgConfig_FOUND)
    pkg_check_modules(ZSTD QUIET IMPORTED_TARGET GLOBAL libzstd)
    pkg_check_modules(LZ4 QUIET IMPORTED_TARGET GLOBAL liblz4)
endif()
find_package(ZLIB QUIET)
# Lossless recordings of a station's images (docs/recording.md): the format's
# writer and reader (zstd and LZ4 for the pixels, zlib's CRC-32 for the
# index), the hosts' recorder and the NG image archive.
zt_optional_part(ZT_WITH_RECORDING "lossless recording of images and the NG image archive"
    NEEDS ZSTD_FOUND LZ4_FOUND ZLIB_FOUND
    MISSING "zstd, LZ4 and zlib (libzstd-dev, liblz4-dev, zlib1g-dev)")
# zthost and ztviewer record (--record): the programs come with it.
if(ZT_WITH_MQTT AND NOT ZT_WITH_RECORDING)
    message(FATAL_ERROR "ZT_WITH_MQTT (zthost, ztviewer) needs ZT_WITH_RECORDING for their recorder: "
                        "install libzstd-dev, liblz4-dev and zlib1g-dev, or configure with -DZT_WITH_MQTT=OFF")
endif()

# The hosts' Modbus TCP server for the line's PLC (--plc), on Qt SerialBus;
# without it the hosts build all the same and refuse --plc, saying why. Its
# tests play the PLC with Debian's pymodbus, bench_plc with libmodbus.
find_package(Qt5 5.15 QUIET COMPONENTS SerialBus)
zt_optional_part(ZT_WITH_PLC "the hosts' Modbus TCP server for the line's PLC (--plc)"
    NEEDS Qt5SerialBus_FOUND ZT_WITH_MQTT
    MISSING "Qt SerialBus (libqt5serialbus5-dev) and ZT_WITH_MQTT")
if(PkgConfig_FOUND)
    pkg_check_modules(LIBMODBUS QUIET IMPORTED_TARGET GLOBAL libmodbus)
endif()
