#!/usr/bin/env bash
# A window that takes the activation from the screensaver ends it, as on Windows, and
# the run's account says so and names the window and its program from the renderer's
# log: here a notepad that the test opens on the run's display, in its prefix, once the
# screensaver draws. The run ends with 0, its account naming notepad.exe's window.
#   run_activation_test.sh RUN-RENDERER.sh RENDERER.exe
set -u
. "$(dirname "$0")/run-test.sh" activation "$@"
. "$here/start-run.sh"
wine=${VERDALMONT_WINE:-/usr/lib/wine/wine64}
wineserver=${VERDALMONT_WINESERVER:-/usr/lib/wine/wineserver}
groups=()
trap 'for g in "${groups[@]}"; do kill -INT -- "-$g" 2>/dev/null; done; wait
      WINEPREFIX=$VERDALMONT_WINEPREFIX "$wineserver" -k 2>/dev/null; rm -rf "$work"' EXIT

start_run 1
# The renderer's display: the virtual one its run started.
display=""
for file in $(grep -l -s -z -x -F "WINEPREFIX=$VERDALMONT_WINEPREFIX" /proc/[0-9]*/environ); do
    pid=${file#/proc/}
    pid=${pid%/environ}
    { tr '\0' '\n' <"/proc/$pid/cmdline"; } 2>/dev/null | head -n 1 | grep -q 'Verdalmont 3D Screensaver\.exe$' || continue
    display=$({ tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | sed -n 's/^DISPLAY=//p')
done
if [ -z "$display" ]; then
    fail "no renderer of the run found, or it has no display"
else
    DISPLAY=$display WINEPREFIX=$VERDALMONT_WINEPREFIX WINEDEBUG=-all "$wine" notepad.exe </dev/null >/dev/null 2>&1 &
    wait_until eval '! kill -0 "$group" 2>/dev/null'
    wait "$group"
    status=$?
    account=$(grep '^run: the renderer ' "$work/1.out")
    taker='when another window took the activation (.*; the foreground window: class "Notepad" of "notepad.exe" (process [0-9]*))$'
    if [ "$status" = 0 ] && [[ "$account" =~ ^"run: the renderer ended with exit code 0 (by itself); it closed, as a screensaver does, ".*$ ]] &&
        printf '%s\n' "$account" | grep -q -- "$taker"; then
        echo "ok: notepad's window ended the screensaver, and the run's account names it"
    else
        fail "the run ended with $status; its account: ${account:-(none)}"
    fi
fi
[ "$failures" = 0 ] || { echo "--- output:"; grep -v "^Status: Request" "$work/1.out" | tail -n 30; }
exit "$failures"
