#!/usr/bin/env bash
# Nothing of a run lands in the home folder of whoever runs it: the renderer and a
# sound program run through wine-run.sh (in a prefix, display and sound server of the
# test's own) with HOME set to an empty folder, which must stay empty.
#   home_untouched_test.sh WINE-RUN.sh RENDERER.exe TONE.exe
set -u
wine_run=$1
renderer=$2
tone=$3
. "$(dirname "$0")/own-session.sh" home
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
export HOME=$work/home
mkdir "$HOME"
unset XDG_CACHE_HOME XDG_CONFIG_HOME XDG_DATA_HOME MESA_SHADER_CACHE_DIR GST_REGISTRY_1_0 PULSE_COOKIE

if "$wine_run" "$renderer" /TESTINGMODE=1,2,1 >"$work/renderer.out" 2>&1; then
    echo "ok: the renderer ran"
else
    fail "the renderer ended with $?: $(tail -n 5 "$work/renderer.out")"
fi
if "$wine_run" "$tone" 880 1 >"$work/tone.out" 2>&1 && grep -q "played 880 Hz" "$work/tone.out"; then
    echo "ok: the sound program played"
else
    fail "the sound program: $(tail -n 5 "$work/tone.out")"
fi
left=$(find "$HOME" -mindepth 1 | head -n 20)
if [ -z "$left" ]; then echo "ok: the home folder is still empty"; else fail "written into the home folder: $left"; fi
exit "$failures"
