#!/usr/bin/env bash
# Sets everything up, builds, and starts the renderer under Wine: in a window on
# your display when DISPLAY is set, else on a virtual display (Xvfb).
# Arguments are passed to the renderer, e.g. ./run.sh /w for the wallpaper mode.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"

deps=$(scripts/setup.sh)
scripts/build.sh "$deps"

export VERDALMONT_CACHE=${VERDALMONT_CACHE:-/var/cache/verdalmont}
export VERDALMONT_WINEPREFIX=${VERDALMONT_WINEPREFIX:-$VERDALMONT_CACHE/wineprefix}
# With a real display the user can answer message boxes.
[ -n "${DISPLAY:-}" ] && export VERDALMONT_INTERACTIVE=1

status=0
scripts/wine-run.sh "build/bin/Verdalmont 3D Screensaver.exe" "$@" || status=$?

log="$VERDALMONT_WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Halcyra/Verdalmont 3D Screensaver/Verdalmont.log"
echo "run: the renderer ended with exit code $status"
if [ -f "$log" ]; then
    echo "run: its log, $log:"
    tail -n 20 "$log"
fi
exit "$status"
