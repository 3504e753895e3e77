#!/usr/bin/env bash
# run.sh's stop, as a terminal's Ctrl+C gives it: the renderer runs as the wallpaper on
# the script's own virtual display; an INT to the script's whole process group must
# close the renderer in order (the desktop given back, "Exit code: 0"), with the display
# still there, and the script must say so. The virtual display has no window manager,
# so the run's prefix leaves no window to one (a screensaver's close waited 2 s for it).
#   run_stop_test.sh RUN-RENDERER.sh RENDERER.exe
set -u
. "$(dirname "$0")/run-test.sh" runstop "$@"
. "$here/managed-setting.sh"

# With job control the script runs in a process group of its own, with INT at its
# default, as a command in the foreground of a terminal does.
set -m
"$run_renderer" "$renderer" "$work/pictures" /w > "$work/out" 2>&1 &
group=$!
set +m
wait_until eval '[ -f "$work/pictures/1/shore-002.jpg" ] || ! kill -0 "$group" 2>/dev/null'
[ -f "$work/pictures/1/shore-002.jpg" ] || fail "no second picture of the shore before the entry's limit"
kill -INT -- "-$group"
wait "$group"
status=$?
log=$(find "$VERDALMONT_WINEPREFIX/drive_c/users" -name Verdalmont.log | head -n 1)
if [ "$status" = 0 ]; then echo "ok: the script ends with 0 after the stop"; else fail "the script ended with $status"; fi
if grep -q "the renderer ended with exit code 0" "$work/out"; then
    echo "ok: the script says how the renderer ended"
else
    fail "the script's account: $(grep 'run: the renderer' "$work/out")"
fi
if [ -n "$log" ] && grep -q "Wallpaper mode ended: desktop settings restored" "$log" && grep -q "Exit code: 0" "$log"; then
    echo "ok: the renderer gave the desktop back and ended in order"
else
    fail "the renderer did not end in order; its log ends: $( [ -n "$log" ] && tail -n 5 "$log")"
fi
if managed=$(managed_setting "$VERDALMONT_WINEPREFIX"); then
    if [ "$managed" = N ]; then
        echo "ok: on the virtual display Wine manages the windows itself (no wait for a window manager)"
    else
        fail "the run's prefix leaves its windows to a window manager that the virtual display lacks (Managed=\"$managed\")"
    fi
else
    fail "the run's prefix has no registry file to read at $VERDALMONT_WINEPREFIX"
fi
if grep -q "X connection" "$work/out"; then fail "the display ended under the renderer"; else echo "ok: the display outlived the renderer"; fi
[ "$failures" = 0 ] || { echo "--- output:"; grep -v "^Status: Request" "$work/out" | tail -n 20; }
exit "$failures"
