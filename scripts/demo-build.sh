# Sourced by the demo commands, from the top of the tree: installs what is
# missing and builds the library, its plug-ins and the programs, without
# tests, in a build of its own apart from the test command's
# (${ZT_BUILD_ROOT:-build}/demo). Leaves its absolute path in $build.
source scripts/ensure-deps.sh
ensure_packages "${ZT_BUILD_PACKAGES[@]}"

build=${ZT_BUILD_ROOT:-build}/demo
echo "== building in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZT_SANITIZE= -DBUILD_TESTING=OFF -DZT_BUILD_BENCH=OFF \
    "${ZT_ALL_PARTS[@]}"
# ZT_JOBS caps the parallelism on a shared machine.
cmake --build "$build" -j "${ZT_JOBS:-$(nproc)}"
build=$(cd "$build" && pwd)
