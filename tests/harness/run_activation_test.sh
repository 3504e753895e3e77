#!/usr/bin/env bash
# What may take the activation from the screensaver on the run's virtual display:
#   1. a program of another run, given this display's number but not its key, as one of
#      an ended run that comes up only after its display's number went to this run's:
#      it cannot open its window here, and the screensaver draws on;
#   2. a window that a user opens there, in the run's prefix (a notepad): it ends the
#      screensaver, as on Windows, and the run's account says so and names the window
#      and its program from the renderer's log. The run ends with 0.
#   run_activation_test.sh RUN-RENDERER.sh RENDERER.exe
set -u
. "$(dirname "$0")/run-test.sh" activation "$@"
. "$here/start-run.sh"
wine=${VERDALMONT_WINE:-/usr/lib/wine/wine64}
wineserver=${VERDALMONT_WINESERVER:-/usr/lib/wine/wineserver}
# The other run's prefix, made as every run makes its own on a display of its own (its
# windows then take the X focus themselves, with no window manager to ask).
other=$work/other-prefix
groups=()
trap 'end_groups INT "${groups[@]}"
      for p in "$VERDALMONT_WINEPREFIX" "$other"; do WINEPREFIX=$p "$wineserver" -k 2>/dev/null; done
      rm -rf "$work"' EXIT
VERDALMONT_WINEPREFIX=$other "$here/../../scripts/wine-run.sh" --host true >"$work/other.out" 2>&1 ||
    fail "the other run's prefix could not be made: $(tail -n 3 "$work/other.out")"
# Its session's desktop process outlives its display for a moment, longer on a busy
# machine; a notepad started meanwhile would find that desktop without a display, and
# never ask this run's display. Its program starts a session of its own.
WINEPREFIX=$other "$wineserver" -k 2>/dev/null
WINEPREFIX=$other "$wineserver" -w

start_run 1
# The renderer's display, the virtual one its run started, and that display's key.
display=""
key=""
for file in $(grep -l -s -z -x -F "WINEPREFIX=$VERDALMONT_WINEPREFIX" /proc/[0-9]*/environ); do
    pid=${file#/proc/}
    pid=${pid%/environ}
    { tr '\0' '\n' <"/proc/$pid/cmdline"; } 2>/dev/null | head -n 1 | grep -q 'Verdalmont 3D Screensaver\.exe$' || continue
    environment=$({ tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null)
    display=$(sed -n 's/^DISPLAY=//p' <<<"$environment")
    key=$(sed -n 's/^XAUTHORITY=//p' <<<"$environment")
done
[ -n "$display" ] || fail "no renderer of the run found, or it has no display"

# 1. Another run's notepad, with the display's number alone. It is refused (X says so,
# and Wine then has no display for it), and the screensaver draws another picture
# after that.
if [ -n "$display" ]; then
    refused='Authorization required|No protocol specified|no authorization protocol|Can.t open display'
    DISPLAY=$display WINEPREFIX=$other WINEDEBUG=err+all env -u XAUTHORITY "$wine" notepad.exe \
        </dev/null >/dev/null 2>"$work/stray.err" &
    stray=$!
    wait_until eval 'grep -q -E "$refused" "$work/stray.err" || ! kill -0 "$stray" 2>/dev/null || ! kill -0 "$group" 2>/dev/null'
    # The picture saved next, once the notepad was turned away.
    last=$(find "$work/pictures/1" -name 'shore-*.jpg' | sort | tail -n 1)
    next=$(printf '%s/shore-%03d.jpg' "$work/pictures/1" $((10#$(basename "$last" .jpg | sed 's/^shore-//') + 1)))
    wait_until eval '[ -f "$next" ] || ! kill -0 "$group" 2>/dev/null'
    if [ -f "$next" ] && kill -0 "$group" 2>/dev/null && grep -q -E "$refused" "$work/stray.err"; then
        echo "ok: another run's program could not open a window on the run's display; the screensaver draws on"
    else
        fail "another run's notepad on the run's display: the run $(kill -0 "$group" 2>/dev/null && echo runs || echo ended):" \
            "$(grep '^run: the renderer ' "$work/1.out" || true); the notepad said: $(grep -E -m 2 "$refused|err:" "$work/stray.err" || echo nothing)"
    fi
    signal_child TERM "$stray"
    WINEPREFIX=$other "$wineserver" -k 2>/dev/null
fi

# 2. The user's notepad, in the run's prefix, on its display.
if [ -n "$display" ] && kill -0 "$group" 2>/dev/null; then
    DISPLAY=$display XAUTHORITY=$key WINEPREFIX=$VERDALMONT_WINEPREFIX WINEDEBUG=-all "$wine" notepad.exe \
        </dev/null >/dev/null 2>&1 &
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
