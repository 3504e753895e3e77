#!/usr/bin/env bash
# run.sh stopped by Ctrl+C after the renderer has started (its log is there) but before
# it has its window (its log does not say "- Using device: " yet): the request to close
# waits for the window, which a request sent before would miss, and the renderer closes
# in order: the run ends with 0, its account says the renderer ended with exit code 0,
# closed by the stop, and the renderer's log ends with its "Exit code" line (a renderer
# that the request missed is ended by force 20 s later, without that line). The moment
# lasts about a second: the test tells that its stop came within it by the log, which
# still lacks the device when the run already says it is stopping; a stop that came
# later is not judged, and a new run is stopped instead, a few times at most.
#   run_close_request_test.sh RUN-RENDERER.sh RENDERER.exe
set -u
. "$(dirname "$0")/run-test.sh" closerequest "$@"
wineserver=${VERDALMONT_WINESERVER:-/usr/lib/wine/wineserver}
group=""
trap 'end_groups INT "$group"
      WINEPREFIX=$VERDALMONT_WINEPREFIX "$wineserver" -k 2>/dev/null; rm -rf "$work"' EXIT
log="$VERDALMONT_WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Halcyra/Verdalmont 3D Screensaver/Verdalmont.log"

said() { grep -q -- "$1" "$out"; }
started() { [ "$log" -nt "$mark" ]; } 2>/dev/null
has_device() { grep -q -a -- "- Using device: " "$log"; } 2>/dev/null
ended() { ! kill -0 "$group" 2>/dev/null; }

placed=0
attempt=0
while [ "$placed" = 0 ] && [ "$attempt" -lt 6 ]; do
    attempt=$((attempt + 1))
    out=$work/$attempt.out
    mark=$work/$attempt.start
    touch "$mark"
    set -m
    "$run_renderer" "$renderer" "$work/pictures" >"$out" 2>&1 &
    group=$!
    set +m
    wait_until eval "started || ended"
    if ! started; then
        fail "run $attempt: the renderer wrote no log before the run ended or the entry's limit: $(tail -n 3 "$out")"
        break
    fi
    signal_group INT "$group"
    wait_until eval "said '^run: stopping the renderer' || ended"
    # The stop came before the device when the log still lacks it now.
    said '^run: stopping the renderer' && ! has_device && placed=1
    wait "$group"
    status=$?
    group=""
done
if [ "$placed" = 0 ]; then
    fail "in $attempt runs, no stop came between the renderer's start and its device"
else
    echo "ok: run $attempt was stopped after the renderer started and before it had its device"
    account=$(grep '^run: the renderer ' "$out")
    if [ "$status" = 0 ] && [ "$account" = "run: the renderer ended with exit code 0 (closed by the stop)" ]; then
        echo "ok: the run ends with 0, the renderer closed by the stop"
    else
        fail "the run ended with $status; its account: ${account:-(none)}"
    fi
    if tail -n 1 "$work/pictures/$attempt/Verdalmont.log" 2>/dev/null | grep -q -a -- "- Exit code: "; then
        echo "ok: the renderer's log ends with its \"Exit code\" line"
    else
        fail "the renderer's log does not end with its \"Exit code\" line: $(tail -n 1 "$work/pictures/$attempt/Verdalmont.log" 2>&1)"
    fi
fi
[ "$failures" = 0 ] || for number in $(seq 1 "$attempt"); do
    echo "--- run $number:"
    grep -v "^Status: Request" "$work/$number.out" | tail -n 30
done
exit "$failures"
