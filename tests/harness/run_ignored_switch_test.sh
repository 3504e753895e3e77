#!/usr/bin/env bash
# run.sh with switches the renderer does not know ("./run.sh -w" for its wallpaper /w,
# say): the renderer logs each one as ignored and runs the screensaver, and the run's
# account names each one, with what was likely meant, where the terminal shows it (the
# log's tail that the account ends with may no longer hold those lines). The run is
# stopped as soon as the renderer has logged them.
#   run_ignored_switch_test.sh RUN-RENDERER.sh RENDERER.exe
set -u
. "$(dirname "$0")/run-test.sh" ignoredswitch "$@"
log="$VERDALMONT_WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Halcyra/Verdalmont 3D Screensaver/Verdalmont.log"

# switch | the account's line for it
cases=(
    '-w|run: the renderer ignored the switch "-w" (did you mean /w, the animated wallpaper?)'
    '/W|run: the renderer ignored the switch "/W" (did you mean /w, the animated wallpaper?)'
    '/testingmode=3,10,5|run: the renderer ignored the switch "/testingmode=3,10,5" (did you mean /TESTINGMODE=3,10,5?)'
    '/x|run: the renderer ignored the switch "/x" (./run.sh --help lists its switches)'
)
switches=()
for entry in "${cases[@]}"; do switches+=("${entry%%|*}"); done

set -m
"$run_renderer" "$renderer" "$work/pictures" "${switches[@]}" >"$work/out" 2>&1 &
group=$!
set +m
wineserver=${VERDALMONT_WINESERVER:-/usr/lib/wine/wineserver}
trap 'end_groups INT "$group"
      WINEPREFIX=$VERDALMONT_WINEPREFIX "$wineserver" -k 2>/dev/null; rm -rf "$work"' EXIT
wait_until eval '{ [ -f "$log" ] && grep -q -a "Unknown switch ignored: ${switches[-1]}" "$log"; } 2>/dev/null ||
    ! kill -0 "$group" 2>/dev/null'
signal_group INT "$group"
wait "$group"
status=$?
if [ "$status" = 0 ]; then echo "ok: the run ends with 0 after its stop"; else fail "the run ended with $status"; fi
for entry in "${cases[@]}"; do
    if grep -q -x -F -- "${entry#*|}" "$work/out"; then
        echo "ok: ${entry%%|*}: $(grep -x -F -- "${entry#*|}" "$work/out")"
    else
        fail "${entry%%|*}: the account does not say: ${entry#*|}"
    fi
done
[ "$failures" = 0 ] || { echo "--- output:"; grep -v "^Status: Request" "$work/out" | tail -n 30; }
exit "$failures"
