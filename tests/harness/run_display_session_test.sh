#!/usr/bin/env bash
# run.sh on a user's display (the session's, given by wine-run.sh --host), in a Wine
# prefix of the test's own, stopped as a terminal's Ctrl+C stops it: once the script
# has ended, nothing of the prefix's Wine session is left (Wine's server, services,
# explorer, whose desktop and tray window would stay on the display), and nothing comes
# back in the 15 s after. A run without a display right after it, in the same prefix,
# saves a picture of the shore (a session left up on the first display ended it with an
# X error at its first window).
#   wine-run.sh --host run_display_session_test.sh RUN-RENDERER.sh RENDERER.exe
set -u
run_renderer=$1
renderer=$2
. "$(dirname "$0")/../support/entry_limit.sh"
. "$(dirname "$0")/own-processes.sh"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
[ -n "${DISPLAY:-}" ] || { echo "FAIL: no display to run on (DISPLAY is not set)"; exit 1; }
wineserver=${VERDALMONT_WINESERVER:-/usr/lib/wine/wineserver}
work=$(mktemp -d "${TMPDIR:-/tmp}/verdalmont-displaysession.XXXXXX")
# The prefix is the test's own, apart from the pool's session (whose server and resident
# programs stay up for the next test): what runs in it is the runs' alone. A run that
# failed leaves it running, and it ends here.
export VERDALMONT_WINEPREFIX=$work/prefix
unset VERDALMONT_WINESERVER_SHARED WINEPREFIX VERDALMONT_POOL VERDALMONT_POOL_PREFIXES
group=""
trap 'end_groups INT "$group"
      WINEPREFIX=$VERDALMONT_WINEPREFIX "$wineserver" -k 2>/dev/null; rm -rf "$work"' EXIT
log="$VERDALMONT_WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Halcyra/Verdalmont 3D Screensaver/Verdalmont.log"

. "$(dirname "$0")/prefix-processes.sh"

# Starts a run as a terminal does (a process group of its own, INT at its default) with
# its output in $work/NAME.out and the environment's changes ENV... (for `env`).
start_run()
{
    local name=$1
    shift
    set -m
    env "$@" "$run_renderer" "$renderer" "$work/pictures" >"$work/$name.out" 2>&1 &
    group=$!
    set +m
}

# Ctrl+C to the run, and its end: its exit status and its account of the renderer.
stop_run()
{
    local name=$1 status
    signal_group INT "$group"
    wait "$group"
    status=$?
    group=""
    if [ "$status" = 0 ] && grep -q "^run: the renderer ended with exit code 0 (closed by the stop)$" "$work/$name.out"; then
        echo "ok: the $name run ends with 0, its renderer closed by the stop"
    else
        fail "the $name run ended with $status; its account: $(grep '^run: the renderer' "$work/$name.out")"
    fi
}

touch "$work/start"
start_run display
wait_until eval '{ [ "$log" -nt "$work/start" ] && grep -q "First frame shown" "$log"; } 2>/dev/null || ! kill -0 "$group" 2>/dev/null'
if [ "$log" -nt "$work/start" ] && grep -q "First frame shown" "$log"; then
    echo "ok: the shore shows on the display $DISPLAY"
else
    fail "the renderer showed no frame on the display $DISPLAY"
fi
stop_run display
left=$(prefix_processes "$VERDALMONT_WINEPREFIX")
if [ -z "$left" ]; then
    echo "ok: nothing of the prefix's Wine session is left when the script has ended"
else
    fail "the prefix's Wine session is left when the script has ended:"$'\n'"$left"
fi
# What a user saw was still there 15 s later: the prefix is watched that long, and the
# first process that shows in it fails the test at once. (A slower machine could only
# bring one back later, never make one show that should not.)
until=$(( $(date +%s) + 15 ))
while [ -z "$left" ] && [ "$(date +%s)" -lt "$until" ]; do
    sleep 0.5 # how often it looks again
    left=$(prefix_processes "$VERDALMONT_WINEPREFIX")
    [ -z "$left" ] || fail "a process of the prefix came back after the script had ended:"$'\n'"$left"
done
[ -z "$left" ] && echo "ok: and none comes back in the 15 s after"

# The next run, without a display, in the same prefix.
start_run virtual -u DISPLAY
picture=$work/pictures/2/shore-001.jpg
wait_until eval '[ -f "$picture" ] || ! kill -0 "$group" 2>/dev/null'
if [ -f "$picture" ]; then
    echo "ok: a run without a display after it, in the same prefix, saves a picture of the shore"
else
    fail "the run without a display after it saved no picture of the shore"
fi
stop_run virtual
if grep -q "X Error\|X connection\|its X display failed it" "$work/virtual.out"; then
    fail "the run without a display died of an X error: $(grep -m 1 'X Error\|X connection' "$work/virtual.out")"
fi
[ -z "$(prefix_processes "$VERDALMONT_WINEPREFIX")" ] || fail "the prefix's Wine session is left after the run without a display"
[ "$failures" = 0 ] || for name in display virtual; do
    echo "--- the $name run:"
    grep -v "^Status: Request" "$work/$name.out" | tail -n 25
done
exit "$failures"
