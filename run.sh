#!/usr/bin/env bash
# Sets everything up, builds the programs, and starts the renderer under Wine: in a window on
# your display when DISPLAY is set, else on a virtual display (Xvfb), where nobody
# can see it: then a picture of the running shore is saved every few seconds into
# build/run-pictures/N (N counting the runs) until you press Ctrl+C, which ends the
# renderer and everything this script started.
# Arguments are passed to the renderer, e.g. ./run.sh /w for the wallpaper mode.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"

# The forms people type for help, Unix and Windows alike and in any case: none of them
# starts anything. "/?" and "-?" are quoted: a bare "?" matches any one character, and
# every two-letter switch (/w, /s, -w) would be taken for help.
first=${1:-}
case "${first,,}" in
    -h | --help | -help | help | /h | /help | '/?' | '-?')
        cat <<'USAGE'
Usage: ./run.sh [RENDERER SWITCHES]

Sets everything up, builds, and starts the renderer under Wine: in a window when
DISPLAY is set, else on a virtual display, saving a picture of the shore every 5
seconds into build/run-pictures/N (this run's folder, with its log) until Ctrl+C.
Says at the end how the renderer ended, and why.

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
# Only what runs: the two programs and the content the host tools make for them, not
# the tests and benchmarks (./test.sh builds those in the same build folder).
scripts/build.sh "$deps" renderer screensaver

build=${BUILD_DIR:-$root/build}
exec scripts/run-renderer.sh "$build/bin/Verdalmont 3D Screensaver.exe" "$build/run-pictures" "$@"
