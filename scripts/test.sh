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
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZT_SANITIZE="$sanitize"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs"
done
