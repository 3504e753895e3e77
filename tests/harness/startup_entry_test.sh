#!/usr/bin/env bash
# "Run at Windows startup" ticked in the prefix, then run.sh's renderer: the start-up
# entry (the wallpaper) must not start beside it. Exactly one renderer runs, the run
# names the entry it leaves unstarted, and the entry itself stays as the user set it
# (neither removed nor emptied).
#   startup_entry_test.sh RUN-RENDERER.sh RENDERER.exe
set -u
. "$(dirname "$0")/run-test.sh" startup "$@"
wine=${VERDALMONT_WINE:-/usr/lib/wine/wine64}
wineserver=${VERDALMONT_WINESERVER:-/usr/lib/wine/wineserver}
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

# The prefix, and the entry as the settings write it: the renderer's quoted path and /w.
"$here/../../scripts/wine-run.sh" --host true >/dev/null 2>&1
export WINEPREFIX=$VERDALMONT_WINEPREFIX
path=$("$wine" winepath -w "$renderer" 2>/dev/null | tr -d '\r')
"$wine" reg add "$run_key" /v HalcyraAnimatedWallpaper /d "\"$path\" /w" /f >/dev/null 2>&1
# The prefix is this test's alone: whatever still runs in it ends now, and the server
# saves the registry as it ends. Waiting for it to end by itself could wait for ever:
# a desktop process that came up only after wine-run.sh had ended its display stays,
# asleep, on a display that is gone (seen once in a full run of the suite).
"$wineserver" -k 2>/dev/null
"$wineserver" -w
# The entry as the registry file holds it (backslashes and quotes escaped): checked
# here and again after the run, which must neither remove nor empty it.
escaped=$(printf '%s' "\"$path\" /w" | sed 's/\\/\\\\/g; s/"/\\"/g')
entry_as_set() { grep -qxF "\"HalcyraAnimatedWallpaper\"=\"$escaped\"" "$WINEPREFIX/user.reg"; }
entry_as_set || { echo "FAIL: the start-up entry could not be written"; exit 1; }

set -m
"$run_renderer" "$renderer" "$work/pictures" >"$work/out" 2>&1 &
group=$!
set +m
trap 'end_groups INT "$group"; rm -rf "$work"' EXIT
wait_until eval '[ -f "$work/pictures/1/shore-002.jpg" ] || ! kill -0 "$group" 2>/dev/null'
if [ -f "$work/pictures/1/shore-002.jpg" ]; then
    # Wine names each process by its program's Windows path; the prefix is this test's.
    renderers=0
    for process in /proc/[0-9]*; do
        { tr '\0' '\n' <"$process/cmdline"; } 2>/dev/null | head -n 1 | grep -q 'Verdalmont 3D Screensaver\.exe$' || continue
        { tr '\0' '\n' <"$process/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
        renderers=$((renderers + 1))
    done
    if [ "$renderers" = 1 ]; then echo "ok: one renderer runs"; else fail "$renderers renderers run"; fi
else
    fail "no second picture of the shore before the entry's limit"
fi
signal_group INT "$group"
wait "$group"
status=$?
if [ "$status" = 0 ]; then echo "ok: the run ends with 0 after its stop"; else fail "the run ended with $status"; fi
if grep -qF "not started for this run: the start-up entry \"HalcyraAnimatedWallpaper\" (HKCU Run key): \"$path\" /w" \
    "$work/out"; then
    echo "ok: the run names the start-up entry it leaves unstarted"
else
    fail "the run does not name the start-up entry"
fi
logs=$(find "$WINEPREFIX/drive_c/users" -name '*.log' -path '*Halcyra*' -printf '%f\n' | sort | tr '\n' ' ')
if [ "$logs" = "Verdalmont.log " ]; then echo "ok: only run.sh's renderer wrote a log"; else fail "the renderers' logs: $logs"; fi
if entry_as_set; then
    echo "ok: the start-up entry stays as the settings left it"
else
    fail "the run changed the start-up entry: $(grep '^"HalcyraAnimatedWallpaper"=' "$WINEPREFIX/user.reg" || echo missing)"
fi
[ "$failures" = 0 ] || { echo "--- output:"; grep -v "^Status: Request" "$work/out" | tail -n 25; }
exit "$failures"
