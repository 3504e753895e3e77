#!/usr/bin/env bash
# Sets everything up, builds, and starts the renderer under Wine: in a window on
# your display when DISPLAY is set, else on a virtual display (Xvfb), where nobody
# can see it: then a picture of the running shore is saved every few seconds into
# build/run-pictures until you press Ctrl+C, which ends the renderer and everything
# this script started.
# Arguments are passed to the renderer, e.g. ./run.sh /w for the wallpaper mode.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
. scripts/exit-status.sh

case "${1:-}" in
    -h | --help | help)
        cat <<'USAGE'
Usage: ./run.sh [RENDERER SWITCHES]

Sets everything up, builds, and starts the renderer under Wine: in a window when
DISPLAY is set, else on a virtual display, saving a picture of the shore every 5
seconds into build/run-pictures until Ctrl+C. Says at the end how the renderer ended.

The renderer's switches (anything else is logged as unknown and ignored):
  (none)                         the screensaver
  /w                             the animated wallpaper behind the desktop icons
  /a                             with /w: write the wallpaper's start-up entry
  /TESTINGMODE=SHOTS,FIRST,EVERY save SHOTS pictures, the first after FIRST seconds,
                                 then every EVERY seconds, and end
  /SHOWNORES                     show the "please reinstall" message and end
USAGE
        exit 0
        ;;
esac

deps=$(scripts/setup.sh)
scripts/build.sh "$deps"

export VERDALMONT_CACHE=${VERDALMONT_CACHE:-/var/cache/verdalmont}
export VERDALMONT_WINEPREFIX=${VERDALMONT_WINEPREFIX:-$VERDALMONT_CACHE/wineprefix}
log="$VERDALMONT_WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Halcyra/Verdalmont 3D Screensaver/Verdalmont.log"
renderer="build/bin/Verdalmont 3D Screensaver.exe"

status=0
if [ -n "${DISPLAY:-}" ]; then
    # With a real display the user can answer message boxes.
    export VERDALMONT_INTERACTIVE=1
    scripts/wine-run.sh "$renderer" "$@" || status=$?
else
    pictures="$root/build/run-pictures"
    mkdir -p "$pictures"
    rm -f "$pictures"/shore-*.jpg
    # The renderer saves what it shows into this folder every few seconds.
    export VERDALMONT_SNAPSHOTS="Z:$pictures"
    echo "run: there is no display here (DISPLAY is not set), so the shore runs on a virtual"
    echo "run: display (Xvfb) that nobody sees. Every 5 seconds a picture of it is saved as"
    echo "run:   $pictures/shore-NNN.jpg"
    echo "run: (the first after loading, in about half a minute). Press Ctrl+C to stop."
    scripts/wine-run.sh "$renderer" "$@" &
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
