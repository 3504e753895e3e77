#!/usr/bin/env bash
# Sets everything up, builds everything and the release archives, and runs all tests
# under Wine (virtual display, null sound sink, a fresh Wine prefix for this run).
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
started=$(date +%s)

deps=$(scripts/setup.sh)
scripts/build.sh "$deps"
# The release archives, which the release tests unpack.
scripts/build.sh "$deps" package

export VERDALMONT_CACHE=${VERDALMONT_CACHE:-/var/cache/verdalmont}
export VERDALMONT_WINEPREFIX=$root/build/wineprefix
rm -rf "$VERDALMONT_WINEPREFIX"
# One display, sound server and wineserver for the whole run; tests reuse them.
unset DISPLAY PULSE_SERVER
status=0
scripts/wine-run.sh --host ctest --test-dir build --output-on-failure --timeout 600 -j "$(nproc)" \
    "$@" || status=$?
echo "test: finished in $(( $(date +%s) - started )) s on $(nproc) cores"
exit "$status"
