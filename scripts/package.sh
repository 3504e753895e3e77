#!/usr/bin/env bash
# Sets everything up, builds what the release holds (not the tests) and packs it with
# CPack into build/package: the archive users download and the archive of the
# programs' debug information. Prints the archives' paths.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${BUILD_DIR:-$root/build}
deps=$(scripts/setup.sh)
scripts/build.sh "$deps" release_files
(cd "$build" && cpack --config CPackConfig.cmake >&2)
ls "$build"/package/*.zip
