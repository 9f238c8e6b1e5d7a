# Sourced by the project's commands: installs the Debian packages that are
# missing (as root), or prints the exact line to run and stops.
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        # Under one lock (ZT_APT_LOCK names its file), so that commands run
        # side by side install one after the other; and waiting for dpkg's
        # own lock, which any other apt-get may hold, rather than failing.
        flock "${ZT_APT_LOCK:-/var/lock/ztcorectrl-apt.lock}" sh -c '
            apt-get -o DPkg::Lock::Timeout=600 update -qq &&
            apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "$@"' apt "${missing[@]}"
    else
        echo "These Debian packages are missing. Install them with:" >&2
        echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
        exit 1
    fi
}

# What building the library, its plug-ins and its tests needs.
ZT_BUILD_PACKAGES=(cmake ninja-build g++ qtbase5-dev libopencv-core-dev libopencv-imgproc-dev)
# The clang build of the test command, which checks the lock annotations.
ZT_BUILD_PACKAGES+=(clang)
# The Aravis camera plug-ins (vxCam_120, vxCam_130), their fake-camera tests
# and demo: Aravis (its pkg-config file needs libusb's), the tools, the JSON
# reader that keeps a camera_file's "features" in file order, and unshare and
# ip for the private network namespace (scripts/netns.sh).
ZT_BUILD_PACKAGES+=(libaravis-dev libusb-1.0-0-dev aravis-tools-cli aravis-tools nlohmann-json3-dev util-linux iproute2)
# Line integration: the MQTT client library the hosts and ztline link, and the
# broker and command-line clients that the line tests and the line demo run.
ZT_BUILD_PACKAGES+=(libmosquitto-dev mosquitto mosquitto-clients openssl)
# The hosts' metrics endpoint (libmicrohttpd), and the Prometheus server, its
# promtool and the HTTP client (curl) that the metrics tests run.
ZT_BUILD_PACKAGES+=(libmicrohttpd-dev prometheus curl)
# The viewer (Qt Widgets and Qt Charts) and its tests in a virtual X server.
ZT_BUILD_PACKAGES+=(qtbase5-dev libqt5charts5-dev xvfb xauth)
# bench_pipeline's reference: GStreamer's appsrc ! queue ! appsink (the
# app elements are in the base plug-ins).
ZT_BUILD_PACKAGES+=(libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base)
# The Python algorithm plug-in: Debian's CPython to embed, pybind11, numpy,
# and OpenCV's Python module for the algorithms written with it.
ZT_BUILD_PACKAGES+=(python3-dev pybind11-dev python3-numpy python3-opencv)
# The ONNX algorithm plug-in (OpenCV's DNN module) and Python's onnx package,
# with which its tests write their models.
ZT_BUILD_PACKAGES+=(libopencv-dnn-dev python3-onnx)

# The Debian packages of the build (tests/package): dpkg-shlibdeps reads
# their dependencies (dpkg-dev), lintian checks them, systemd-analyze
# verifies the service unit, systemd-sysusers makes its user.
ZT_BUILD_PACKAGES+=(dpkg-dev lintian systemd)
# The hosts under systemd: sd_notify and the journal (ZT_WITH_SYSTEMD).
ZT_BUILD_PACKAGES+=(libsystemd-dev)
# The tests check every station record they see against its JSON Schema
# (docs/schema/) with Debian's python3-jsonschema (tests/schema/validate_records.py).
ZT_BUILD_PACKAGES+=(python3-jsonschema)
# The station's history: Qt SQL's SQLite driver, which the hosts and the
# history's tests load at run time.
ZT_BUILD_PACKAGES+=(libqt5sql5-sqlite)

# Recordings and the NG image archive (ZT_WITH_RECORDING): zstd and LZ4 for
# the pixels, zlib's CRC-32 for the index.
ZT_BUILD_PACKAGES+=(libzstd-dev liblz4-dev zlib1g-dev)

# The optional parts (cmake/OptionalParts.cmake), asked for by name: the
# project's commands build them all, and a package missing stops them
# instead of leaving its part out. ZT_NO_PARTS is the library alone.
ZT_ALL_PARTS=(-DZT_WITH_ALGORITHM=ON -DZT_WITH_GIGE=ON -DZT_WITH_MQTT=ON -DZT_WITH_VIEWER=ON -DZT_WITH_PYTHON=ON -DZT_WITH_ONNX=ON)
ZT_NO_PARTS=(-DZT_WITH_ALGORITHM=OFF -DZT_WITH_GIGE=OFF -DZT_WITH_MQTT=OFF -DZT_WITH_VIEWER=OFF -DZT_WITH_PYTHON=OFF -DZT_WITH_ONNX=OFF -DZT_BUILD_BENCH=OFF)
ZT_ALL_PARTS+=(-DZT_WITH_SYSTEMD=ON)
ZT_NO_PARTS+=(-DZT_WITH_SYSTEMD=OFF)
ZT_ALL_PARTS+=(-DZT_WITH_METRICS=ON)
ZT_NO_PARTS+=(-DZT_WITH_METRICS=OFF)
# The line's store (ZT_WITH_LINESTORE): Qt SQL's PostgreSQL driver, and the
# PostgreSQL server its tests and benchmark start on a port of their own.
ZT_BUILD_PACKAGES+=(libqt5sql5-psql postgresql)
ZT_ALL_PARTS+=(-DZT_WITH_LINESTORE=ON)
ZT_NO_PARTS+=(-DZT_WITH_LINESTORE=OFF)
ZT_ALL_PARTS+=(-DZT_WITH_RECORDING=ON)
ZT_NO_PARTS+=(-DZT_WITH_RECORDING=OFF)
# The hosts' Modbus TCP server for the PLC (ZT_WITH_PLC): Qt SerialBus; its
# tests' PLC, Debian's pymodbus (whose client package imports the serial
# asyncio module, only recommended); bench_plc's PLC, libmodbus.
ZT_BUILD_PACKAGES+=(libqt5serialbus5-dev python3-pymodbus python3-serial-asyncio libmodbus-dev)
ZT_ALL_PARTS+=(-DZT_WITH_PLC=ON)
ZT_NO_PARTS+=(-DZT_WITH_PLC=OFF)
