#!/usr/bin/env bash
# Configures and builds into build/ (or BUILD_DIR): everything (both programs, the host
# tools, the tests, the benchmarks and the release files), or only the TARGETs given and
# what they need. One build folder and configuration for all: a later full build reuses
# what a build of some targets made.
# Usage: scripts/build.sh DEPS_PREFIX [TARGET...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deps=${1:?usage: build.sh DEPS_PREFIX [TARGET...]}
shift
targets=()
if [ $# -gt 0 ]; then
    targets=(--target "$@")
fi
build=${BUILD_DIR:-$root/build}
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
# Several clones of the tree on one machine share compiled objects through ccache
# when it is installed; paths inside the clone are hashed relative to it. Compiling
# with debug information, ccache would also hash each clone's own build folder, and
# clones would share nothing; the price: debug files name the folder of the clone
# that compiled an object first.
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
    export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
fi

# One build at a time in a build folder (./run.sh and ./test.sh started side by side):
# two would write the same files and leave steps to redo for the next.
mkdir -p "$build"
exec 9>"$build/.build-lock"
if ! flock -n 9; then
    echo "build: another build is using $build; waiting for it to finish" >&2
    flock 9
    echo "build: the other build has finished" >&2
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "build: configuring $build" >&2
    cmake -S "$root" -B "$build" "${generator[@]}" \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
        -DVERDALMONT_DEPS_PREFIX="$deps" "${launcher[@]}" >&2
else
    cmake -S "$root" -B "$build" -DVERDALMONT_DEPS_PREFIX="$deps" >/dev/null
fi
echo "build: building ${*:-everything}" >&2
# BUILD_JOBS caps the compile jobs where several builds share the machine.
cmake --build "$build" -j "${BUILD_JOBS:-$(nproc)}" "${targets[@]}" >&2
