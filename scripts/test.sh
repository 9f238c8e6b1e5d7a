#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite three
# times: a normal build, a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, and a ThreadSanitizer build.
# Any failure or sanitizer report fails the command; the tests carry their
# own sanitizer options.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-deps.sh
ensure_packages "${ZT_BUILD_PACKAGES[@]}"

# ZT_JOBS caps the parallelism on a shared machine.
jobs=${ZT_JOBS:-$(nproc)}
root=${ZT_BUILD_ROOT:-build}

build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    cmake --build "$dir" -j "$jobs"
}

echo "== normal build"
build "$root/normal" -DZT_SANITIZE=
ctest --test-dir "$root/normal" --output-on-failure --no-tests=error -j "$jobs"

echo "== AddressSanitizer and UndefinedBehaviorSanitizer build"
build "$root/asan" -DZT_SANITIZE=address
ctest --test-dir "$root/asan" --output-on-failure --no-tests=error -j "$jobs"

echo "== ThreadSanitizer build"
build "$root/tsan" -DZT_SANITIZE=thread
ctest --test-dir "$root/tsan" --output-on-failure --no-tests=error -j "$jobs"
