#!/usr/bin/env bash
# Runs the built renderer under Wine for run.sh, and stops it as a user would:
#   scripts/run-renderer.sh RENDERER.exe PICTURES_FOLDER [RENDERER SWITCHES...]
# Each run keeps its pictures and its renderer's log in a folder of its own,
# PICTURES_FOLDER/N (N counts the runs up); it removes the folders of ended runs but
# that of the run that ended last, leaves those of runs still going alone, and says so.
# In a window when DISPLAY is set; else on a virtual display, saving a picture of the
# shore every 5 seconds. Ctrl+C (or TERM) closes the renderer either way (it gives the
# desktop back) before the display and sound server end; so does a pictures folder
# that can take no more pictures, which it says in one line.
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

# A folder this run cannot write into ends it before anything starts, with one line
# from the system's MESSAGE: what is wrong with FOLDER and what to do.
cannot_write()
{
    local folder=$1 message=$2
    case "$message" in
        *"Read-only file system"*)
            echo "run: cannot save pictures in $folder: it is on a read-only file system; make it writable, or run from a clone on a writable disk" ;;
        *"No space left on device"*)
            echo "run: cannot save pictures in $folder: its file system is full; free some space there and run again" ;;
        *)
            echo "run: cannot save pictures in $folder: ${message##*: }; fix that and run again" ;;
    esac
    exit 1
}

# This run's folder: the next number, made under the folder's lock so that two runs
# starting together neither take one number nor remove each other's folder. A run holds
# the lock file in its folder for its whole time (fd 6); a folder whose lock nobody
# holds is an ended run's, and its lock file's time is when it ended (a run touches it
# last; a run that was killed leaves the time of its last picture).
message=$({ mkdir -p "$pictures_root" && : >>"$pictures_root/.lock"; } 2>&1) || cannot_write "$pictures_root" "$message"
pictures_root=$(cd "$pictures_root" && pwd)
exec 7>>"$pictures_root/.lock"
flock 7
last=0
for folder in "$pictures_root"/*/; do
    name=$(basename "$folder")
    case "$name" in '' | *[!0-9]*) continue ;; esac
    if [ "$name" -gt "$last" ]; then last=$name; fi
done
run_number=$((last + 1))
pictures=$pictures_root/$run_number
message=$({ mkdir "$pictures" && : >"$pictures/.run-lock"; } 2>&1) || cannot_write "$pictures_root" "$message"
exec 6>>"$pictures/.run-lock"
flock 6
count_pictures() { find "$1" -maxdepth 1 -name 'shore-*.jpg' | wc -l; }
# The time of the last thing written in a folder, in seconds.
ended_at() { find "$1" -maxdepth 1 -printf '%T@\n' | sort -n | tail -n 1; }
# The ended runs' folders, the one that ended last first.
ended=()
for number in $(seq "$last" -1 1); do
    folder=$pictures_root/$number
    [ -d "$folder" ] || continue
    if ! (flock -n 5) 5>>"$folder/.run-lock"; then
        echo "run: $folder belongs to a run that is still going; it stays"
    else
        ended+=("$(ended_at "$folder") $folder")
    fi
done
kept=""
while read -r _ folder; do
    [ -n "$folder" ] || continue
    if [ -z "$kept" ]; then
        kept=$folder
        echo "run: the $(count_pictures "$folder") pictures and log of the run that ended last stay in $folder"
        echo "run: (the run after this one removes them)"
    else
        echo "run: removing the $(count_pictures "$folder") pictures and log of an earlier run, $folder"
        rm -rf "$folder"
    fi
done < <(printf '%s\n' "${ended[@]}" | sort -r -n)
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
# kept to tell why the renderer ended; the whole Windows exit code too. Both are kept
# outside the pictures folder, which may fill up; the complaints are copied into it at
# the end.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/verdalmont-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
errors=$scratch/errors.txt
: >"$errors"
export VERDALMONT_WINDOWS_EXIT_FILE=$scratch/exit-code

# The log line of a picture of this run that could not be saved, when there is one.
failed_picture()
{
    [ -f "$log" ] && [ "$log" -nt "$pictures/.run-lock" ] || return 0
    grep -a -F "Z:$pictures/shore-" "$log" 2>/dev/null | grep -a -m 1 "could not be created" | tr -d '\r' || true
}

status=0
stopping=0
full=""
if [ -n "${DISPLAY:-}" ]; then
    # With a real display the user can answer message boxes.
    export VERDALMONT_INTERACTIVE=1
    echo "run: the shore runs in a window on your display ($DISPLAY). Press Ctrl+C here to stop."
else
    # The renderer saves what it shows into this folder every few seconds.
    export VERDALMONT_SNAPSHOTS="Z:$pictures"
    echo "run: there is no display here (DISPLAY is not set), so the shore runs on a virtual"
    echo "run: display (Xvfb) that nobody sees. Every 5 seconds a picture of it is saved as"
    echo "run:   $pictures/shore-NNN.jpg"
    echo "run: (the first after loading, in about half a minute). Press Ctrl+C to stop."
fi
# In the background, where a terminal's Ctrl+C does not reach it (a shell without job
# control starts its background commands with INT ignored): the stop below closes the
# renderer in order instead, with a display of the user's as on the virtual one.
"$root/scripts/wine-run.sh" "$renderer" "$@" 2>"$errors" 6>&- 9>&- &
runner=$!
tail -s 0.2 -n +1 --pid="$runner" -f "$errors" >&2 6>&- 9>&- &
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
# A picture that could not be saved (the folder is full, say) ends the run: it would
# save nothing more. Told by a watcher of the renderer's log (USR1).
picture_failed()
{
    [ "$stopping" = 1 ] && return
    local line
    line=$(failed_picture)
    case "$line" in
        *0x80070070* | *0x80070027* | *ERROR_DISK_FULL* | *ERROR_HANDLE_DISK_FULL*)
            full="the pictures folder $pictures_root is full (no space left on its file system)"
            echo "run: $full: no more pictures can be saved, so the run stops; free some space there and run again" ;;
        *)
            full="the renderer could not save a picture into $pictures"
            echo "run: $full (its log: \"${line#*- }\"), so the run stops; see that the folder can be written and run again" ;;
    esac
    stop
}
trap stop INT TERM
if [ -z "${DISPLAY:-}" ]; then
    trap picture_failed USR1
    (
        while kill -0 "$runner" 2>/dev/null; do
            if [ -n "$(failed_picture)" ]; then
                kill -USR1 $$
                exit 0
            fi
            sleep 0.5 # how soon a failed picture is told
        done
    ) 6>&- 9>&- &
fi
while kill -0 "$runner" 2>/dev/null; do
    wait "$runner" && status=0 || status=$?
done
trap - INT TERM USR1
wait "$errors_shown" 2>/dev/null || true
if [ -z "${DISPLAY:-}" ]; then
    # A picture counts when it is whole: a JPEG file ends with its end-of-image marker.
    # Those left empty or cut off by a full folder are removed.
    whole=0
    broken=0
    for picture in "$pictures"/shore-*.jpg; do
        [ -f "$picture" ] || continue
        if [ "$(tail -c 2 "$picture" | od -An -tx1 | tr -d ' \n')" = ffd9 ]; then
            whole=$((whole + 1))
        else
            broken=$((broken + 1))
            rm -f "$picture"
        fi
    done
    if [ "$broken" = 0 ]; then
        echo "run: $whole pictures of the shore are in $pictures"
    else
        echo "run: $whole whole pictures of the shore are in $pictures ($broken more were left empty or cut off, and are removed)"
    fi
fi

windows_code=$(cat "$VERDALMONT_WINDOWS_EXIT_FILE" 2>/dev/null || true)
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
if [ -n "$full" ]; then
    echo "run: the renderer $how$why; the run failed: $full"
else
    echo "run: the renderer $how$why"
fi
# A stop that Ctrl+C asked for is no failure of the run; a renderer that did not end in
# order is one, whatever code Wine gave it, and so is a run that could not save its
# pictures.
if [ -n "$why" ]; then
    [ "$status" != 0 ] || status=1
elif [ "$stopping" = 1 ]; then
    case "$how" in "was stopped"* | "ended with exit code 0"*) status=0 ;; esac
fi
[ -z "$full" ] || [ "$status" != 0 ] || status=1
if [ -s "$errors" ]; then
    cp "$errors" "$pictures/errors.txt" 2>/dev/null || rm -f "$pictures/errors.txt"
fi
if [ -n "$log" ]; then
    if cp "$log" "$pictures/Verdalmont.log" 2>/dev/null; then
        echo "run: its log, kept as $pictures/Verdalmont.log, ends:"
    else
        # A full folder takes no copy: the log stays where the renderer wrote it.
        rm -f "$pictures/Verdalmont.log"
        echo "run: its log (no copy in $pictures, which cannot take it) is \"$log\"; it ends:"
    fi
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
# The time this run ended, by which the next run tells which run ended last.
touch "$pictures/.run-lock" 2>/dev/null || true
exit "$status"
