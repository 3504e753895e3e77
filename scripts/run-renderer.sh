#!/usr/bin/env bash
# Runs the built renderer under Wine for run.sh, and stops it as a user would:
#   scripts/run-renderer.sh RENDERER.exe PICTURES_FOLDER [RENDERER SWITCHES...]
# Each run keeps its pictures and its renderer's log in a folder of its own,
# PICTURES_FOLDER/N (N counts the runs up); it removes the folders of ended runs but
# the last one, leaves those of runs still going alone, and says so.
# In a window when DISPLAY is set; else on a virtual display, saving a picture of the
# shore every 5 seconds until Ctrl+C (or TERM), which closes the renderer (it gives the
# desktop back) before the display and sound server end.
# A Wine prefix is one Windows session, where the renderer runs once: a run that finds
# another run in its prefix runs in a fresh prefix of its own, removed at its end.
# Says at the end how the renderer ended and why, and exits with its status (0 after a
# stop that was asked for).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/exit-status.sh"
renderer=$1
pictures_root=$2
shift 2

export VERDALMONT_CACHE=${VERDALMONT_CACHE:-/var/cache/verdalmont}
export VERDALMONT_WINEPREFIX=${VERDALMONT_WINEPREFIX:-$VERDALMONT_CACHE/wineprefix}
wine=${VERDALMONT_WINE:-/usr/lib/wine/wine64}

# This run's folder: the next number, made under the folder's lock so that two runs
# starting together neither take one number nor remove each other's folder. A run holds
# the lock file in its folder for its whole time (fd 6); a folder whose lock nobody
# holds is an ended run's.
mkdir -p "$pictures_root"
pictures_root=$(cd "$pictures_root" && pwd)
exec 7>"$pictures_root/.lock"
flock 7
last=0
for folder in "$pictures_root"/*/; do
    name=$(basename "$folder")
    case "$name" in '' | *[!0-9]*) continue ;; esac
    if [ "$name" -gt "$last" ]; then last=$name; fi
done
run_number=$((last + 1))
pictures=$pictures_root/$run_number
mkdir "$pictures"
exec 6>"$pictures/.run-lock"
flock 6
count_pictures() { find "$1" -maxdepth 1 -name 'shore-*.jpg' | wc -l; }
kept=""
for number in $(seq "$last" -1 1); do
    folder=$pictures_root/$number
    [ -d "$folder" ] || continue
    if ! (flock -n 5) 5>>"$folder/.run-lock"; then
        echo "run: $folder belongs to a run that is still going; it stays"
    elif [ -z "$kept" ]; then
        kept=$folder
        echo "run: the last run's $(count_pictures "$folder") pictures and log stay in $folder"
        echo "run: (the run after this one removes them)"
    else
        echo "run: removing the $(count_pictures "$folder") pictures and log of an earlier run, $folder"
        rm -rf "$folder"
    fi
done
loose=$(count_pictures "$pictures_root")
if [ "$loose" != 0 ]; then
    echo "run: removing $loose pictures of an older run from $pictures_root"
    rm -f "$pictures_root"/shore-*.jpg
fi
exec 7>&-
echo "run: this run's pictures and log go to $pictures"

# The prefix is this run's while it holds its lock (fd 9).
own_prefix=""
mkdir -p "$(dirname "$VERDALMONT_WINEPREFIX")"
exec 9>>"$VERDALMONT_WINEPREFIX.run-lock"
if ! flock -n 9; then
    exec 9>&-
    echo "run: another run is using the Wine prefix $VERDALMONT_WINEPREFIX, one Windows session, where"
    echo "run: the renderer runs once (a second start would end the first); this run gets a fresh"
    echo "run: prefix of its own (the settings there are the defaults), removed when it ends"
    own_prefix=$(mktemp -d "$(dirname "$VERDALMONT_WINEPREFIX")/run-prefix.XXXXXX")
    export VERDALMONT_WINEPREFIX=$own_prefix/prefix
fi
log_folder="$VERDALMONT_WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Halcyra/Verdalmont 3D Screensaver"
log="$log_folder/Verdalmont.log"
# What the runner says on its error stream (Wine's and the X library's complaints) is
# kept to tell why the renderer ended; the whole Windows exit code too.
errors=$pictures/errors.txt
: >"$errors"
export VERDALMONT_WINDOWS_EXIT_FILE=$pictures/.exit-code
rm -f "$VERDALMONT_WINDOWS_EXIT_FILE"

status=0
stopping=0
if [ -n "${DISPLAY:-}" ]; then
    # With a real display the user can answer message boxes.
    export VERDALMONT_INTERACTIVE=1
    tail -s 0.2 -n +1 -f "$errors" >&2 6>&- 9>&- &
    errors_shown=$!
    "$root/scripts/wine-run.sh" "$renderer" "$@" 2>"$errors" 6>&- 9>&- || status=$?
    # The last lines are shown before the account.
    sleep 0.5
    kill "$errors_shown" 2>/dev/null || true
else
    # The renderer saves what it shows into this folder every few seconds.
    export VERDALMONT_SNAPSHOTS="Z:$pictures"
    echo "run: there is no display here (DISPLAY is not set), so the shore runs on a virtual"
    echo "run: display (Xvfb) that nobody sees. Every 5 seconds a picture of it is saved as"
    echo "run:   $pictures/shore-NNN.jpg"
    echo "run: (the first after loading, in about half a minute). Press Ctrl+C to stop."
    "$root/scripts/wine-run.sh" "$renderer" "$@" 2>"$errors" 6>&- 9>&- &
    runner=$!
    tail -s 0.2 -n +1 --pid="$runner" -f "$errors" >&2 &
    errors_shown=$!
    stop()
    {
        [ "$stopping" = 1 ] && return
        stopping=1
        echo
        echo "run: stopping the renderer"
        # Closed as a user closes it (its windows get WM_CLOSE), the renderer ends in
        # order and gives the desktop back; then the runner ends its virtual display
        # and sound server. Only a renderer still running after 20 s is ended by force,
        # its launcher first: the display must outlive it. The prefix is this run's, so
        # only this run's renderer is asked.
        WINEPREFIX=$VERDALMONT_WINEPREFIX "$wine" taskkill \
            /IM "Verdalmont 3D Screensaver.exe" >/dev/null 2>&1 6>&- 9>&- &
        (
            for _ in $(seq 1 200); do
                kill -0 "$runner" 2>/dev/null || exit 0
                sleep 0.1
            done
            pkill -TERM -P "$runner" -f 'wine-run-exit' 2>/dev/null
            sleep 5
            kill -TERM "$runner" 2>/dev/null
        ) 6>&- 9>&- &
    }
    trap stop INT TERM
    while kill -0 "$runner" 2>/dev/null; do
        wait "$runner" && status=0 || status=$?
    done
    trap - INT TERM
    wait "$errors_shown" 2>/dev/null || true
    echo "run: $(count_pictures "$pictures") pictures of the shore are in $pictures"
fi

windows_code=$(cat "$VERDALMONT_WINDOWS_EXIT_FILE" 2>/dev/null || true)
rm -f "$VERDALMONT_WINDOWS_EXIT_FILE"
how=$(describe_exit "$status" "$stopping" "$windows_code")
# A program whose Unix side died (its X display gone, an X error that the X library
# ends it for) gets exit code 0 from Wine: its log, which ends with "Exit code: N"
# after an orderly end, and the X library's complaint tell.
why=""
# A log from before this run (a renderer that ended before opening its own) is not its.
[ -f "$log" ] && [ "$log" -nt "$pictures/.run-lock" ] || log=""
if [ -n "$log" ] && ! grep -q -- "- Exit code: " "$log"; then
    why="; its log stops at \"$(tail -n 1 "$log" | tr -d '\r')\" without its closing \"Exit code\" line,"
    why="$why so it did not end in order"
fi
x_error=$(grep -m 1 -E "X Error of failed request|X connection to .* broken|XIO: +fatal IO error" "$errors" ||
    true)
if [ -n "$x_error" ]; then
    why="$why; its X display failed it: $x_error"
fi
echo "run: the renderer $how$why"
# A stop that Ctrl+C asked for is no failure of the run; a renderer that did not end in
# order is one, whatever code Wine gave it.
if [ -n "$why" ]; then
    [ "$status" != 0 ] || status=1
elif [ "$stopping" = 1 ]; then
    case "$how" in "was stopped"* | "ended with exit code 0"*) status=0 ;; esac
fi
if [ -n "$log" ]; then
    cp "$log" "$pictures/Verdalmont.log"
    echo "run: its log, kept as $pictures/Verdalmont.log, ends:"
    tail -n 20 "$log"
else
    echo "run: the renderer wrote no log in \"$log_folder\""
fi
# Another program of the prefix that wrote a log beside ours meanwhile is named.
if [ -d "$log_folder" ]; then
    find "$log_folder" -maxdepth 1 -name '*.log' -newer "$pictures/.run-lock" ! -name 'Verdalmont.log' \
        ! -name '* (previous).log' -printf '%f\n' | while read -r other; do
        echo "run: another program of the prefix wrote \"$other\" during this run (a second renderer?)"
    done
fi
if [ -n "$own_prefix" ]; then
    # Nothing but this run used the prefix: what still runs in it ends with it.
    wineserver=${VERDALMONT_WINESERVER:-/usr/lib/wine/wineserver}
    WINEPREFIX=$VERDALMONT_WINEPREFIX "$wineserver" -k 2>/dev/null || true
    WINEPREFIX=$VERDALMONT_WINEPREFIX "$wineserver" -w 2>/dev/null || true
    rm -rf "$own_prefix"
fi
exit "$status"
