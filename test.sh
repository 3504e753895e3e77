#!/usr/bin/env bash
# Sets everything up, builds everything and the release archives, and runs all tests
# under Wine (virtual displays, null sound sinks, fresh Wine prefixes for this run).
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
started=$(date +%s)

deps=$(scripts/setup.sh)
scripts/build.sh "$deps"
# The release archives, which the release tests unpack.
scripts/build.sh "$deps" package

export VERDALMONT_CACHE=${VERDALMONT_CACHE:-/var/cache/verdalmont}
build=${BUILD_DIR:-$root/build}
export VERDALMONT_WINEPREFIX=$build/wineprefix
# ctest starts the longest tests first by its record of earlier runs. A fresh build has
# none and would start them in the order they are declared, the long ones last, with
# the whole run then waiting on them: it starts from the times of a quiet run instead
# (tests/expected-times.txt, in ctest's own format), and keeps its own record after.
costs=$build/Testing/Temporary/CTestCostData.txt
if [ ! -f "$costs" ]; then
    mkdir -p "$(dirname "$costs")"
    cp tests/expected-times.txt "$costs"
fi
rm -rf "$VERDALMONT_WINEPREFIX" "$VERDALMONT_WINEPREFIX-sessions"
# One display, sound server and wineserver for the whole run, which the tests that
# declare no use of them share, and a pool of sessions for those that do (one test a
# session at a time, as many sessions as build/sessions.json lists).
unset DISPLAY PULSE_SERVER VERDALMONT_POOL VERDALMONT_SOUND_LOG
# They start before the first test, so that none pays for a start within its limit.
VERDALMONT_SESSIONS=$(grep -o '"id"' "$build/sessions.json" | wc -l)
export VERDALMONT_SESSIONS
status=0
scripts/wine-run.sh --host ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$(nproc)" \
    "$@" || status=$?
echo "test: finished in $(( $(date +%s) - started )) s on $(nproc) cores"
exit "$status"
