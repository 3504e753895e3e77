#!/usr/bin/env bash
# Runs the built renderer under Wine for run.sh, and stops it as a user would:
#   scripts/run-renderer.sh RENDERER.exe PICTURES_FOLDER [RENDERER SWITCHES...]
# In a window when DISPLAY is set; else on a virtual display, saving a picture of the
# shore into PICTURES_FOLDER every 5 seconds until Ctrl+C (or TERM), which closes the
# renderer (it gives the desktop back) before the display and sound server end.
# Says at the end how the renderer ended, and exits with its status (0 after a stop
# that was asked for).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/exit-status.sh"
renderer=$1
pictures=$2
shift 2

export VERDALMONT_CACHE=${VERDALMONT_CACHE:-/var/cache/verdalmont}
export VERDALMONT_WINEPREFIX=${VERDALMONT_WINEPREFIX:-$VERDALMONT_CACHE/wineprefix}
log="$VERDALMONT_WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Halcyra/Verdalmont 3D Screensaver/Verdalmont.log"

status=0
if [ -n "${DISPLAY:-}" ]; then
    # With a real display the user can answer message boxes.
    export VERDALMONT_INTERACTIVE=1
    "$root/scripts/wine-run.sh" "$renderer" "$@" || status=$?
else
    mkdir -p "$pictures"
    rm -f "$pictures"/shore-*.jpg
    # The renderer saves what it shows into this folder every few seconds.
    export VERDALMONT_SNAPSHOTS="Z:$pictures"
    echo "run: there is no display here (DISPLAY is not set), so the shore runs on a virtual"
    echo "run: display (Xvfb) that nobody sees. Every 5 seconds a picture of it is saved as"
    echo "run:   $pictures/shore-NNN.jpg"
    echo "run: (the first after loading, in about half a minute). Press Ctrl+C to stop."
    "$root/scripts/wine-run.sh" "$renderer" "$@" &
    runner=$!
    stopping=0
    stop()
    {
        [ "$stopping" = 1 ] && return
        stopping=1
        echo
        echo "run: stopping the renderer"
        # Closed as a user closes it (its windows get WM_CLOSE), the renderer ends in
        # order and gives the desktop back; then the runner ends its virtual display
        # and sound server. Only a renderer still running after 20 s is ended by force,
        # its launcher first: the display must outlive it.
        WINEPREFIX=$VERDALMONT_WINEPREFIX "${VERDALMONT_WINE:-/usr/lib/wine/wine64}" taskkill \
            /IM "Verdalmont 3D Screensaver.exe" >/dev/null 2>&1 &
        (
            for _ in $(seq 1 200); do
                kill -0 "$runner" 2>/dev/null || exit 0
                sleep 0.1
            done
            pkill -TERM -P "$runner" -f 'wine-run-exit' 2>/dev/null
            sleep 5
            kill -TERM "$runner" 2>/dev/null
        ) &
    }
    trap stop INT TERM
    while kill -0 "$runner" 2>/dev/null; do
        wait "$runner" && status=0 || status=$?
    done
    trap - INT TERM
    count=$(find "$pictures" -name 'shore-*.jpg' | wc -l)
    echo "run: $count pictures of the shore are in $pictures"
fi

echo "run: the renderer $(describe_exit "$status" "${stopping:-0}")"
# A stop that Ctrl+C asked for is no failure of the run.
if [ "${stopping:-0}" = 1 ]; then
    case "$(describe_exit "$status" 1)" in "was stopped"*) status=0 ;; esac
fi
if [ -f "$log" ]; then
    echo "run: its log, $log:"
    tail -n 20 "$log"
fi
exit "$status"
