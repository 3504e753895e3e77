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
# What killed runs left running (their virtual displays and sound servers, a killed
# suite's sessions' too) ends now, with a line that says so.
scripts/end-leftovers.sh test
rm -rf "$VERDALMONT_WINEPREFIX" "$VERDALMONT_WINEPREFIX-sessions"
# One display, sound server and wineserver for the whole run, which the tests that
# declare no use of them share, and a pool of sessions for those that do (one test a
# session at a time). The pool is sized now, from the cores this run may use, not
# from those of the configuring (scripts/pool-size.sh): a count chosen with
# VERDALMONT_SESSIONS, here or when configuring, stands.
unset DISPLAY PULSE_SERVER VERDALMONT_POOL VERDALMONT_SOUND_LOG
if [ -z "${VERDALMONT_SESSIONS:-}" ]; then
    VERDALMONT_SESSIONS=$(sed -n 's/^VERDALMONT_SESSIONS:[A-Z]*=\([1-9][0-9]*\)$/\1/p' "$build/CMakeCache.txt")
fi
VERDALMONT_SESSIONS=$(VERDALMONT_SESSIONS=${VERDALMONT_SESSIONS:-} scripts/pool-size.sh sessions)
# They start before the first test, so that none pays for a start within its limit.
export VERDALMONT_SESSIONS
scripts/pool-size.sh spec "$build/sessions.json" "$VERDALMONT_SESSIONS"
status=0
scripts/wine-run.sh --host ctest --test-dir "$build" --resource-spec-file "$build/sessions.json" \
    --output-on-failure --timeout 600 -j "$(nproc)" "$@" || status=$?
echo "test: finished in $(( $(date +%s) - started )) s on $(nproc) cores, $VERDALMONT_SESSIONS sessions"
exit "$status"
