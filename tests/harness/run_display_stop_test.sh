#!/usr/bin/env bash
# run.sh's stop on a user's display, as a terminal's Ctrl+C gives it: the renderer runs
# as the wallpaper in a window on the display that DISPLAY names (the session's, given by
# wine-run.sh --host); an INT to the script's whole process group must close it in order
# (the desktop given back, "Exit code: 0"), and the script must end with 0 and say so.
#   wine-run.sh --host run_display_stop_test.sh RUN-RENDERER.sh RENDERER.exe
set -u
run_renderer=$1
renderer=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
. "$(dirname "$0")/own-processes.sh"
[ -n "${DISPLAY:-}" ] || { echo "FAIL: no display to run on (DISPLAY is not set)"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/verdalmont-displaystop.XXXXXX")
group=""
trap 'end_groups INT "$group"; rm -rf "$work"' EXIT
log="${VERDALMONT_WINEPREFIX:?the session names its Wine prefix}/drive_c/users/$(id -un)/AppData/Local/Halcyra/Verdalmont 3D Screensaver/Verdalmont.log"
touch "$work/start"

# With job control the script runs in a process group of its own, with INT at its
# default, as a command in the foreground of a terminal does.
set -m
"$run_renderer" "$renderer" "$work/pictures" /w > "$work/out" 2>&1 &
group=$!
set +m
# Until the wallpaper shows its first frame or the run ends: the entry's limit bounds it.
while :; do
    [ "$log" -nt "$work/start" ] && grep -q "First frame shown" "$log" 2>/dev/null && break
    kill -0 "$group" 2>/dev/null || break
    sleep 0.1 # polling interval
done
if [ "$log" -nt "$work/start" ] && grep -q "First frame shown" "$log"; then
    echo "ok: the wallpaper shows on the display $DISPLAY"
else
    fail "the wallpaper showed no frame"
fi
signal_group INT "$group"
wait "$group"
status=$?
group=""
kept=$work/pictures/1/Verdalmont.log
if [ "$status" = 0 ]; then echo "ok: the script ends with 0 after the stop"; else fail "the script ended with $status"; fi
if grep -q "run: the renderer ended with exit code 0 (closed by the stop)$" "$work/out"; then
    echo "ok: the script says the stop closed the renderer"
else
    fail "the script's account: $(grep 'run: the renderer' "$work/out")"
fi
if grep -q "Wallpaper mode ended: desktop settings restored" "$kept" 2>/dev/null && grep -q "Exit code: 0" "$kept"; then
    echo "ok: the renderer gave the desktop back and ended in order"
else
    fail "the renderer did not end in order; its log ends: $(tail -n 5 "$kept" 2>&1)"
fi
[ "$failures" = 0 ] || { echo "--- output:"; grep -v "^Status: Request" "$work/out" | tail -n 20; }
exit "$failures"
