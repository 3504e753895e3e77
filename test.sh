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
