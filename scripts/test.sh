#!/usr/bin/env bash
# Installs what is missing, checks the lock rules in a clang build, builds
# the library alone (every optional part off) and checks its install, then
# builds and runs the whole test suite three times: a normal build, a build
# with AddressSanitizer and UndefinedBehaviorSanitizer, and a ThreadSanitizer
# build, each with every optional part.
# Any failure or sanitizer report fails the command; the tests carry their
# own sanitizer options.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-deps.sh
ensure_packages "${ZT_BUILD_PACKAGES[@]}"

# ZT_JOBS caps the parallelism on a shared machine.
jobs=${ZT_JOBS:-$(nproc)}
root=${ZT_BUILD_ROOT:-build}

# The lock rules are written as clang thread-safety annotations: a clang
# build checks them, the library, plug-ins and hosts only (the tests add
# nothing to check and run in the builds below).
echo "== clang build with its thread-safety analysis"
cmake -S . -B "$root/clang" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DBUILD_TESTING=OFF "${ZT_ALL_PARTS[@]}" -DZT_BUILD_BENCH=OFF "-DCMAKE_CXX_FLAGS=-Wthread-safety -Werror"
cmake --build "$root/clang" -j "$jobs"

# What a plug-in author without the optional parts' packages builds: the
# library, the virtual camera and the tests that need nothing more, its
# install among them.
echo "== the library alone, every optional part off"
cmake -S . -B "$root/alone" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZT_SANITIZE= "${ZT_NO_PARTS[@]}"
cmake --build "$root/alone" -j "$jobs"
ctest --test-dir "$root/alone" --output-on-failure --no-tests=error -j "$jobs"

# folder:ZT_SANITIZE value:title, in the order they run
builds=(
    "normal::normal build"
    "asan:address:AddressSanitizer and UndefinedBehaviorSanitizer build"
    "tsan:thread:ThreadSanitizer build"
)
for entry in "${builds[@]}"; do
    IFS=: read -r name sanitize title <<<"$entry"
    dir=$root/$name
    echo "== $title"
    # The benchmarks are no tests: the normal build keeps them compiling, the
    # sanitizer builds make only what their tests run. The AddressSanitizer
    # build compiles at -O1 with line tables only: half the compile time, and
    # a report still names each frame's function, file and line. The
    # ThreadSanitizer build keeps -O2 -g: at -O1 the stack frames of the
    # tests' functions line up so that a std::mutex (which never tells the
    # sanitizer it is gone) takes a dead one's address, and the two are
    # reported as one lock taken in both orders.
    flags=()
    if [[ -n $sanitize ]]; then
        flags=(-DZT_BUILD_BENCH=OFF)
    fi
    if [[ $sanitize == address ]]; then
        flags+=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
    fi
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZT_SANITIZE="$sanitize" "${ZT_ALL_PARTS[@]}" \
        "${flags[@]}"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs"
done
