#!/usr/bin/env bash
# The run of the built renderer under Wine that scripts/run-renderer.sh starts, with the
# same arguments, and passes its stops on to (URG):
#   run-renderer-body.sh RENDERER.exe PICTURES_FOLDER [RENDERER SWITCHES...]
# Each run keeps its pictures, what it says (account.txt) and its renderer's log in a
# folder of its own, PICTURES_FOLDER/N (N counts the runs up); it removes the folders of
# ended runs but that of the run that ended last, leaves those of runs still going
# alone, and says so. In a window when DISPLAY is set; else on a virtual display, saving
# a picture of the shore every 5 seconds. Ctrl+C (or TERM, or HUP: a terminal that has
# gone) closes the renderer either way (it gives the desktop back) before the display
# and sound server end; so does a pictures folder that can take no more pictures, which
# it says in one line. What killed runs left (their displays and sound servers, their
# fresh prefixes) is ended first, in a line.
# A Wine prefix is one Windows session, where the renderer runs once: a run that finds
# another run in its prefix runs in a fresh prefix of its own, removed at its end. A run
# ends the prefix's Wine session that it started (Wine's server and resident programs,
# whose desktop would stay on the display) before its account; one that it finds up
# with no run holding the prefix it ends first when runs left it there, and otherwise
# leaves alone, running in a fresh prefix. A second Ctrl+C changes nothing.
# Says at the end how the renderer ended and why, and which switches it ignored, and
# exits with its status (0 after a stop that was asked for).
# It runs with INT, TERM and HUP ignored, and so does every command it runs: a Ctrl+C
# at the terminal ends none of them. Only the runner takes TERM, from this script.
set -Eeuo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/scripts/exit-status.sh"
. "$root/scripts/process-start.sh"
# A command of this script that fails ends the run: it says which, in one line, and
# the run still ends in order (see on_exit). Only this script's own process tells: a
# subshell's or a helper's failure is told, where it counts, by the command that ran it.
script_failed()
{
    local status=$1 line=$2 command=$3
    [ "$BASHPID" = "$$" ] && [ "$failed" = 0 ] || return 0
    failed=1
    echo "run: the run failed: its script's command at line $line of ${BASH_SOURCE[0]##*/} ended with status $status: $command"
}
failed=0
trap 'script_failed $? $LINENO "$BASH_COMMAND"' ERR
# A stop (Ctrl+C, TERM, or HUP: a closed terminal, a dropped ssh session) before the
# renderer's start is under way is kept for then: the run starts nothing more and
# says so in one line.
stopping=0
trap 'stopping=1' URG
# From now on the stop reaches this script: it says so to the script that passes it on
# (a stop kept there comes now), while that is still its parent.
relay=${VERDALMONT_RUN_RELAY:-}
unset VERDALMONT_RUN_RELAY
if [ -n "$relay" ] && [ "$(process_parent "$$" || true)" = "$relay" ]; then
    kill -USR2 "$relay" 2>/dev/null || true
fi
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
# What the run says goes to the terminal and into its folder ("account.txt"), so that
# a run whose terminal has gone (SIGHUP) still leaves its account. The copier outlives
# the stop's signals, and a terminal that has gone, or a folder that is full, is left
# out of its outputs without a word. A run that ends before its runner (a command that
# failed) ends the runner first, whose files these are; the scratch folder keeps what
# must outlive a full pictures folder.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/verdalmont-run.XXXXXX")
runner=""
runner_start=""
teller=""
teller_start=""
# Whether the runner is still this script's child, running or ended but not yet taken up.
runner_unreaped() { read_stat "$runner" && [ "${stat_fields[1]}" = "$$" ]; }
on_exit()
{
    if [ -n "$runner" ] && running_child "$runner" && runner_unreaped; then
        kill -TERM "$runner" 2>/dev/null || true
        wait "$runner" 2>/dev/null || true
    fi
    if [ -n "$teller" ]; then
        # The copier ends once nothing writes to it: a while at most, if a program
        # that the run started still holds its pipe. It is not this script's child: it
        # is told by its number and start.
        exec >&-
        for _ in $(seq 1 50); do
            same_process "$teller" "$teller_start" || break
            sleep 0.1 # how often it looks again
        done
        # KILL: it ignores the stop's signals, TERM among them, and PIPE (tee -p).
        ! same_process "$teller" "$teller_start" || kill -KILL "$teller" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap on_exit EXIT
mkfifo "$scratch/said"
# It holds none of the run's locks (the folders' lock is free for other runs' starts),
# and it is not this script's child: bash's `wait` for a helper that has ended could
# otherwise wait on it for ever. Its number comes through the scratch folder.
(
    tee -p -a "$pictures/account.txt" <"$scratch/said" 2>/dev/null 6>&- 7>&- &
    echo "$!" >"$scratch/teller"
) 6>&- 7>&-
exec >"$scratch/said"
teller=$(cat "$scratch/teller")
teller_start=$(process_start "$teller" || true)
count_pictures() { find "$1" -maxdepth 1 -name 'shore-*.jpg' | wc -l; }
# "1 picture", "3 pictures": COUNT and, when given, the word before "picture".
pictures_of() { local count=$1 word=${2:+$2 }; [ "$count" = 1 ] && echo "1 ${word}picture" || echo "$count ${word}pictures"; }
# "is" for one, "are" for any other COUNT (or the two words given).
is_are() { [ "$1" = 1 ] && echo "${2:-is}" || echo "${3:-are}"; }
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
        echo "run: the $(pictures_of "$(count_pictures "$folder")") and log of the run that ended last stay in $folder"
        echo "run: (the run after this one removes them)"
    else
        echo "run: removing the $(pictures_of "$(count_pictures "$folder")") and log of an earlier run, $folder"
        rm -rf "$folder"
    fi
done < <(printf '%s\n' "${ended[@]}" | sort -r -n)
loose=$(count_pictures "$pictures_root")
if [ "$loose" != 0 ]; then
    echo "run: removing $(pictures_of "$loose") of an older run from $pictures_root"
    rm -f "$pictures_root"/shore-*.jpg
fi
exec 7>&-
echo "run: this run's pictures and log go to $pictures"
# What killed runs left running (their displays and sound servers) ends now.
"$root/scripts/end-leftovers.sh" run

# The Wine session of a prefix: its wineserver and the Wine programs that run in it.
# A run ends the session it started when it ends, so that nothing of it stays (on the
# user's display, the desktop's tray window): a session left up holds its desktop on
# the display of the run that started it, and the next run in the prefix on another
# display (a virtual one) died at its first window with an X error (BadWindow).
# The programs of a session are the processes of Wine's loader and server whose
# WINEPREFIX names the prefix; those of this run carry its mark in their environment
# (VERDALMONT_RUN_ID, passed on to every program they start).
wineserver=${VERDALMONT_WINESERVER:-/usr/lib/wine/wineserver}
export VERDALMONT_RUN_ID="$$.$(date +%s%N)"
# What wine-run.sh gives every program it starts, a run's or not, and of any version.
wine_run_mark="XDG_CACHE_HOME=$VERDALMONT_CACHE/home/cache"

# The Wine processes of PREFIX's session, one number a line.
session_processes()
{
    local prefix=$1 real pid
    real=$(cd "$prefix" 2>/dev/null && pwd -P) || return 0
    { grep -l -s -z -x -F -e "WINEPREFIX=$prefix" -e "WINEPREFIX=$prefix/" -e "WINEPREFIX=$real" \
        -e "WINEPREFIX=$real/" /proc/[0-9]*/environ || true; } | while IFS=/ read -r _ _ pid _; do
        case "$(readlink "/proc/$pid/exe" 2>/dev/null)" in */wine*) echo "$pid" ;; esac
    done
}

# The processes among those on standard input whose environment lacks MARK (NAME=VALUE)
# (one that has ended meanwhile has no environment to tell, and is left out).
lacking()
{
    local mark=$1 pid environment
    while read -r pid; do
        environment=$({ tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null) || continue
        [ -z "$environment" ] || grep -q -x -F -- "$mark" <<<"$environment" || echo "$pid"
    done
    return 0
}

# The programs' names (their file names, as Windows names them) of the processes on
# standard input, each once: "notepad.exe, winecfg.exe".
program_names()
{
    local pid name
    while read -r pid; do
        name=$({ tr '\0' '\n' <"/proc/$pid/cmdline"; } 2>/dev/null | head -n 1) || continue
        name=${name##*/}
        echo "${name##*\\}"
    done | sort -u | paste -s -d , | sed 's/,/, /g'
}

# Whether PREFIX's wineserver runs: Wine's server works in a folder named after the
# prefix's device and inode numbers ("server-DEV-INODE", in hexadecimal).
server_runs()
{
    local prefix=$1 folder pid
    [ -d "$prefix" ] || return 1
    folder="server-$(stat -c %D "$prefix")-$(printf %x "$(stat -c %i "$prefix")")"
    for pid in $(pgrep wineserver || true); do
        [ "$(basename "$(readlink "/proc/$pid/cwd" 2>/dev/null)")" = "$folder" ] && return 0
    done
    return 1
}

# Ends PREFIX's Wine session: every program in it, then its server, which saves the
# registry as it ends. Ended by force, the programs take a moment to go: it waits for
# them (ten seconds at most).
end_session()
{
    local prefix=$1
    WINEPREFIX=$prefix "$wineserver" -k >/dev/null 2>&1 || true
    WINEPREFIX=$prefix "$wineserver" -w >/dev/null 2>&1 || true
    for _ in $(seq 1 100); do
        [ -n "$(session_processes "$prefix")" ] || return 0
        sleep 0.1 # how often it looks again
    done
}

# The prefix is this run's while it holds its lock (fd 9). Its Wine session is this
# run's to end when the run started it (the session was down when the run took the
# prefix); a session that was up then is left alone, unless it is one that a run left
# behind. One that the caller keeps (VERDALMONT_WINESERVER_SHARED: a test pool's
# keeper holds it) is the caller's.
own_prefix=""
own_session=0
prefixes=$(dirname "$VERDALMONT_WINEPREFIX")
mkdir -p "$prefixes"
# A run in a fresh prefix of its own holds that prefix's lock instead (fd 9 again); the
# folders are made and looked over under one lock (fd 4), so that a fresh prefix is
# never seen before its run holds it. One whose lock nobody holds is a killed run's: its
# Wine session ends, and the folder goes.
exec 4>>"$prefixes/.run-prefixes.lock"
flock 4
left=()
for folder in "$prefixes"/run-prefix.*; do
    [ -f "$folder/.run-lock" ] || continue
    if (flock -n 5) 5>>"$folder/.run-lock"; then
        end_session "$folder/prefix"
        rm -rf "$folder"
        left+=("$folder")
    fi
done
exec 4>&-
case "${#left[@]}" in
    0) ;;
    1) echo "run: removed the fresh prefix that a killed run left, with its Wine session: ${left[*]}" ;;
    *) echo "run: removed the fresh prefixes that killed runs left, with their Wine sessions: ${left[*]}" ;;
esac
exec 9>>"$VERDALMONT_WINEPREFIX.run-lock"
fresh_prefix()
{
    exec 4>>"$prefixes/.run-prefixes.lock"
    flock 4
    own_prefix=$(mktemp -d "$prefixes/run-prefix.XXXXXX")
    exec 9>>"$own_prefix/.run-lock"
    flock 9
    exec 4>&-
    export VERDALMONT_WINEPREFIX=$own_prefix/prefix
    # The fresh prefix's session is this run's alone, whoever keeps the other one.
    unset VERDALMONT_WINESERVER_SHARED
    own_session=1
}
if ! flock -n 9; then
    exec 9>&-
    echo "run: another run is using the Wine prefix $VERDALMONT_WINEPREFIX, one Windows session, where"
    echo "run: the renderer runs once (a second start would end the first); this run gets a fresh"
    echo "run: prefix of its own (the settings there are the defaults), removed when it ends"
    fresh_prefix
elif [ -n "${VERDALMONT_WINESERVER_SHARED:-}" ]; then
    :
elif ! server_runs "$VERDALMONT_WINEPREFIX"; then
    own_session=1
else
    # Up while no run holds the prefix: left by a run that was killed or crashed, or by
    # an older version that did not end it; or the user's own Wine programs run in it.
    others=$(session_processes "$VERDALMONT_WINEPREFIX" | lacking "$wine_run_mark" | program_names)
    if [ -z "$others" ]; then
        echo "run: the Wine session of the prefix $VERDALMONT_WINEPREFIX was still up, left by an earlier run that did not end it; this run ends it first"
        end_session "$VERDALMONT_WINEPREFIX"
        own_session=1
    else
        exec 9>&-
        echo "run: Wine programs that no run started run in the prefix $VERDALMONT_WINEPREFIX ($others); this run leaves them alone and runs in a fresh prefix of its own (the settings there are the defaults), removed when it ends"
        fresh_prefix
    fi
fi
log_folder="$VERDALMONT_WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Halcyra/Verdalmont 3D Screensaver"
log="$log_folder/Verdalmont.log"
# What the runner says on its error stream (Wine's and the X library's complaints) is
# kept to tell why the renderer ended; the whole Windows exit code too. Both are kept
# in the scratch folder; the complaints are copied into the pictures folder at the end.
errors=$scratch/errors.txt
: >"$errors"
export VERDALMONT_WINDOWS_EXIT_FILE=$scratch/exit-code

# The runner's complaints go into the run's folder as "errors.txt", when there are any:
# wine-run's word that it makes a prefix (each first run) is none.
keep_errors()
{
    grep -v -e '^wine-run: creating Wine prefix ' -e '^wine-run: creating the Wine prefix template ' \
        "$errors" >"$scratch/kept-errors" || true
    if [ -s "$scratch/kept-errors" ]; then
        cp "$scratch/kept-errors" "$pictures/errors.txt" 2>/dev/null || rm -f "$pictures/errors.txt"
    fi
}

# Whether this run's renderer has started: it has written its log.
renderer_started() { [ -f "$log" ] && [ "$log" -nt "$pictures/.run-lock" ]; }

# The log line of a picture of this run that could not be saved, when there is one.
failed_picture()
{
    renderer_started || return 0
    grep -a -F "Z:$pictures/shore-" "$log" 2>/dev/null | grep -a -m 1 "could not be created" | tr -d '\r' || true
}

status=0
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

# Ctrl+C (or TERM, or HUP) stops the run; a second one changes nothing. The helpers
# below run in the background with their output on /dev/null: they have nothing to say,
# bash would say there how a program of theirs ended ("Killed"), which tells the user
# nothing, and a program of theirs that outlived the script would keep its output open.
asker=""
watcher=""
stop()
{
    if [ "$stopping" = 1 ]; then
        echo "run: already stopping (the renderer is ended by force if it has not closed 20 s after it was asked)"
        return 0
    fi
    stopping=1
    echo
    echo "run: stopping the renderer"
    [ -z "$runner" ] || ask_to_stop
    return 0
}
# Closed as a user closes it (its windows get WM_CLOSE), the renderer ends in order and
# gives the desktop back; then the runner ends its virtual display and sound server.
# Only a renderer still running after 20 s is ended by force, its launcher first: the
# display must outlive it. The prefix is this run's, so only this run's renderer is
# asked. Before the renderer has started (the runner sets up the prefix, the display
# and Wine's session), the runner is ended instead, with what it started: the
# renderer never starts.
ask_to_stop()
{
    # One asker a run: a stop that comes while the runner starts may ask twice.
    [ -z "$asker" ] || return 0
    note_runner_start
    (
        # Each step is tried whatever the one before gave (a taskkill that found nothing).
        set +e
        # The runner is told by its number and start: it is not this helper's child.
        runner_runs() { same_process "$runner" "$runner_start"; }
        if ! renderer_started; then
            runner_runs && kill -TERM "$runner"
            exit 0
        fi
        # A close request reaches the renderer once it has its window, which its log
        # tells by the device it draws with; one sent before is lost. Not more than a few
        # seconds, though: one that failed before may be showing a message to close.
        for _ in $(seq 1 50); do
            grep -a -q -- "- Using device: " "$log" && break
            runner_runs || exit 0
            sleep 0.1
        done
        # In a session of its own, where a second Ctrl+C at the terminal does not end it
        # before it has asked.
        WINEPREFIX=$VERDALMONT_WINEPREFIX setsid "$wine" taskkill /IM "$(basename "$renderer")" </dev/null >/dev/null 2>&1
        for _ in $(seq 1 200); do
            runner_runs || exit 0
            sleep 0.1
        done
        for pid in $(session_processes "$VERDALMONT_WINEPREFIX"); do
            grep -q -s -z -x -F "VERDALMONT_RUN_ID=$VERDALMONT_RUN_ID" "/proc/$pid/environ" &&
                grep -q -s -z 'wine-run-exit' "/proc/$pid/cmdline" && kill -TERM "$pid"
        done
        for _ in $(seq 1 50); do
            runner_runs || exit 0
            sleep 0.1
        done
        runner_runs && kill -TERM "$runner"
    ) >/dev/null 2>&1 6>&- 9>&- &
    asker=$!
}
# The runner's start, taken while it is this script's child that runs: the helpers,
# which are not its parent, tell it by that from a process given its number later.
note_runner_start()
{
    if [ -z "$runner_start" ] && running_child "$runner"; then
        runner_start=$(process_start "$runner" || true)
    fi
}
trap stop URG
# The runner keeps INT and HUP ignored, as do the Wine programs it starts: a terminal's
# Ctrl+C or hang-up does not reach them, and the stop above closes the renderer in order
# instead, with a display of the user's as on the virtual one. It takes TERM (this
# script's, the asker's), which it would ignore as this script does, and ends in order
# at it, ending what it started.
if [ "$stopping" = 0 ]; then
    # The runner ends in order (ending what it started) when this script is killed.
    tie=()
    command -v setpriv >/dev/null && tie=(setpriv --pdeathsig TERM --)
    "${tie[@]}" env --default-signal=TERM "$root/scripts/wine-run.sh" "$renderer" "$@" 2>"$errors" 6>&- 9>&- &
    runner=$!
    tail -s 0.2 -n +1 --pid="$runner" -f "$errors" >&2 6>&- 9>&- &
    errors_shown=$!
    note_runner_start
    # A stop that came as the runner started.
    [ "$stopping" = 0 ] || ask_to_stop
fi
# A picture that could not be saved (the folder is full, say) ends the run: it would
# save nothing more. Told by a watcher of the renderer's log (USR1).
picture_failed()
{
    [ "$stopping" = 0 ] || return 0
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
if [ -z "${DISPLAY:-}" ] && [ -n "$runner" ]; then
    trap picture_failed USR1
    (
        # The runner is told by its number and start, and this script as this helper's
        # parent: neither is its child, and either may have ended meanwhile.
        helper=$BASHPID
        while same_process "$runner" "$runner_start"; do
            if [ -n "$(failed_picture)" ]; then
                [ "$(process_parent "$helper" || true)" != "$$" ] || kill -USR1 $$
                exit 0
            fi
            sleep 0.5 # how soon a failed picture is told
        done
    ) >/dev/null 2>&1 6>&- 9>&- &
    watcher=$!
fi
# A wait that a stop or a failed picture cut short is made again while the runner is
# still this script's child to take up. Bash's list of its jobs alone does not tell: it
# has gone on listing as running a runner that bash had already taken up (as a trap cut
# a wait short), and each wait then returned at once, for ever. The system tells too, by
# the process's parent: a number given again since names another's child.
if [ -n "$runner" ]; then
    while :; do
        wait "$runner" && status=0 || status=$?
        running_child "$runner" && runner_unreaped || break
    done
fi
# From here the run ends in order whatever comes: a Ctrl+C more would cut short the end
# of its Wine session and its account. Nothing it started outlives it, to write on
# after it: its helpers are done or ended here.
trap '' URG USR1
[ -z "$asker" ] || wait "$asker" 2>/dev/null || true
# The copy of the runner's complaints ends by itself once the runner has ended (tail
# looks every 0.2 s), unless the runner's number has gone to another process meanwhile,
# which it would then follow for ever: it is ended after a second, by which it has
# copied all there was (PIPE, which ends it without a word of bash's).
if [ -n "$runner" ]; then
    for _ in $(seq 1 10); do
        running_child "$errors_shown" || break
        sleep 0.1 # how often it looks again
    done
    ! running_child "$errors_shown" || kill -PIPE "$errors_shown" 2>/dev/null || true
    wait "$errors_shown" 2>/dev/null || true
fi
if [ -n "$watcher" ]; then
    ! running_child "$watcher" || kill "$watcher" 2>/dev/null || true
    wait "$watcher" 2>/dev/null || true
fi

# This run's Wine session ends before its account, unless programs that it did not
# start run in it too (the user's own, in a prefix of the user's).
if [ "$own_session" = 1 ]; then
    others=$(session_processes "$VERDALMONT_WINEPREFIX" | lacking "VERDALMONT_RUN_ID=$VERDALMONT_RUN_ID" | program_names)
    if [ -z "$others" ]; then
        end_session "$VERDALMONT_WINEPREFIX"
    else
        echo "run: the Wine session of the prefix $VERDALMONT_WINEPREFIX stays up: programs that this run did not start run in it ($others); \"WINEPREFIX=$VERDALMONT_WINEPREFIX $wineserver -k\" ends it with them"
    fi
fi

# A log from before this run (a renderer that ended before opening its own) is not its.
renderer_started || log=""
if [ "$stopping" = 1 ] && [ -z "$log" ]; then
    # Stopped while the run set up (the prefix, the display, Wine's session): the
    # renderer never started, and the stop is no failure.
    echo "run: the run was stopped before the renderer started"
    keep_errors
    touch "$pictures/.run-lock" 2>/dev/null || true
    [ -z "$own_prefix" ] || rm -rf "$own_prefix"
    exit 0
fi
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
        echo "run: $(pictures_of "$whole") of the shore $(is_are "$whole") in $pictures"
    else
        echo "run: $(pictures_of "$whole" whole) of the shore $(is_are "$whole") in $pictures ($broken more $(is_are "$broken" was were) left empty or cut off, and removed)"
    fi
fi

windows_code=$(cat "$VERDALMONT_WINDOWS_EXIT_FILE" 2>/dev/null || true)
how=$(describe_exit "$status" "$stopping" "$windows_code")
# A program whose Unix side died (its X display gone, an X error that the X library
# ends it for) gets exit code 0 from Wine: its log, which ends with "Exit code: N"
# after an orderly end, and the X library's complaint tell.
why=""
if [ -n "$log" ] && ! grep -q -- "- Exit code: " "$log"; then
    why="; its log stops at \"$(tail -n 1 "$log" | tr -d '\r')\" without its closing \"Exit code\" line,"
    why="$why so it did not end in order"
fi
x_error=$(grep -m 1 -E "X Error of failed request|X connection to .* broken|XIO: +fatal IO error" "$errors" ||
    true)
if [ -n "$x_error" ]; then
    why="$why; its X display failed it: $x_error"
fi
# A screensaver closes by itself on a key, a moved mouse, or another window taking the
# activation: the first of these its log tells is named, with what took the activation.
closed=""
if [ "$status" = 0 ] && [ "$stopping" = 0 ] && [ -z "$why" ] && [ -n "$log" ]; then
    case "$(grep -a -m 1 -E -- "- (WM_ACTIVATE received\.|Key or button pressed: closing|Mouse moved: closing)" "$log" 2>/dev/null | tr -d '\r')" in
        *"WM_ACTIVATE received."*)
            taker=$(sed -n 's/^[0-9:]* - Activated: //p' "$log" | head -n 1 | tr -d '\r')
            closed="; it closed, as a screensaver does, when another window took the activation (${taker:-its log does not say which})" ;;
        *"Key or button pressed"*) closed="; it closed, as a screensaver does, on a key or a button" ;;
        *"Mouse moved"*) closed="; it closed, as a screensaver does, when the mouse moved" ;;
    esac
fi
if [ -n "$full" ]; then
    echo "run: the renderer $how$why$closed; the run failed: $full"
else
    echo "run: the renderer $how$why$closed"
fi
# The switches the renderer ignored, which its log names (and the log's tail below may
# no longer show), each with what was likely meant.
switch_hint()
{
    local word=${1,,}
    word=${word#--}
    word=${word#[-/]}
    case "$word" in
        w) echo "did you mean /w, the animated wallpaper?" ;;
        a) echo "did you mean /a, which with /w writes the wallpaper's start-up entry?" ;;
        s) echo "the renderer runs the screensaver without a switch" ;;
        shownores) echo "did you mean /SHOWNORES?" ;;
        testingmode*) echo "did you mean /TESTINGMODE${1:${#1}-${#word}+11}?" ;;
        *) echo "./run.sh --help lists its switches" ;;
    esac
}
if [ -n "$log" ]; then
    sed -n 's/^[0-9:]* - Unknown switch ignored: //p; s/^[0-9:]* - \(\.\.\. and [0-9]* more unknown switches\)/\1/p' "$log" |
        tr -d '\r' | while IFS= read -r switch; do
        case "$switch" in
            "... and "*) echo "run: the renderer ignored ${switch#... and }" ;;
            *) echo "run: the renderer ignored the switch \"$switch\" ($(switch_hint "$switch"))" ;;
        esac
    done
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
keep_errors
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
# Nothing but this run used a prefix of its own, whose session has ended.
[ -z "$own_prefix" ] || rm -rf "$own_prefix"
# The time this run ended, by which the next run tells which run ended last.
touch "$pictures/.run-lock" 2>/dev/null || true
exit "$status"
