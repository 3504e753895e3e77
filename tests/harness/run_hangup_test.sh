#!/usr/bin/env bash
# run.sh hung up while its renderer draws, as a closed terminal or a dropped ssh
# session does it:
#   - HUP to the run's process group (its output in a file);
#   - the run's terminal (a pseudo-terminal) closed under it: the system hangs up the
#     terminal's programs, and the run can no longer write to it.
# Either way the renderer closes in order, the run's folder keeps its account, and
# nothing of the run (Wine's programs and server, its virtual display and sound
# server) is left once the script has ended, nor in the 15 s after.
#   run_hangup_test.sh RUN-RENDERER.sh RENDERER.exe
set -u
. "$(dirname "$0")/run-test.sh" hangup "$@"
. "$here/prefix-processes.sh"
wineserver=${VERDALMONT_WINESERVER:-/usr/lib/wine/wineserver}
prefix=$VERDALMONT_WINEPREFIX
log="$prefix/drive_c/users/$(id -un)/AppData/Local/Halcyra/Verdalmont 3D Screensaver/Verdalmont.log"
# The runs' scratch folders, and a run that failed to end, go with the test's own.
export TMPDIR=$work/tmp
mkdir "$TMPDIR"
# The run: the test's child (group), or the session of the terminal that the test's
# child `script` holds (session, with its start).
group=""
terminal=""
session=""
session_start=""
trap 'signal_group KILL "$group"; signal_child KILL "$terminal"
      ! same_process "$session" "$session_start" || kill -KILL -- "-$session" 2>/dev/null
      wait; WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null
      end_run_processes KILL "$prefix"
      rm -rf "$work"' EXIT
run_goes_on() { running_child "$group" || same_process "$session" "$session_start"; }

# Waits for run NUMBER's first picture of the shore, while the run goes on.
wait_for_picture()
{
    local number=$1
    wait_until eval '[ -f "$work/pictures/$number/shore-001.jpg" ] || ! run_goes_on'
    [ -f "$work/pictures/$number/shore-001.jpg" ] || fail "run $number drew no picture of the shore"
}

# What run NUMBER, hung up by HOW, left: its account in its folder, the renderer's
# end, and its processes when the script has ended and for 15 s after.
check_run()
{
    local number=$1 how=$2 account="$work/pictures/$1/account.txt" left until
    if grep -q -x -F "run: the renderer ended with exit code 0 (closed by the stop)" "$account" 2>/dev/null; then
        echo "ok: $how: the run's folder keeps its account, the renderer closed by the stop"
    else
        fail "$how: the run's folder holds no account of a renderer closed by the stop:"$'\n'"$(tail -n 25 "$account" 2>&1)"
    fi
    if [ -f "$log" ] && [ "$(tail -n 1 "$log" | tr -d '\r' | sed 's/^[0-9:]* - //')" = "Exit code: 0" ]; then
        echo "ok: $how: the renderer ended in order"
    else
        fail "$how: the renderer did not end in order; its log ends: $(tail -n 3 "$log" 2>&1)"
    fi
    left=$(run_processes "$prefix")
    until=$(( $(date +%s) + 15 ))
    while [ -z "$left" ] && [ "$(date +%s)" -lt "$until" ]; do
        sleep 0.5 # how often it looks again
        left=$(run_processes "$prefix")
    done
    if [ -z "$left" ]; then
        echo "ok: $how: nothing of the run is left when the script has ended, nor 15 s after"
    else
        fail "$how: these of the run are left:"$'\n'"$left"
    fi
}

# 1. HUP to the run's process group, as a terminal's programs get it.
set -m
"$run_renderer" "$renderer" "$work/pictures" >"$work/1.out" 2>&1 &
group=$!
set +m
wait_for_picture 1
signal_group HUP "$group"
wait_until eval '! run_goes_on' || fail "HUP: the run did not end within the entry's limit"
wait "$group"
status=$?
group=""
if [ "$status" = 0 ]; then echo "ok: HUP: the run ends with 0"; else fail "HUP: the run ended with $status"; fi
check_run 1 HUP

# 2. The run's terminal closed under it: `script` holds the terminal's other side, and
# a KILL to it closes that. Its input is a pipe that stays open, as a user's keyboard.
mkfifo "$work/keyboard"
setsid script -q -e -c "exec \"$run_renderer\" \"$renderer\" \"$work/pictures\"" /dev/null \
    <>"$work/keyboard" >"$work/2.out" 2>&1 &
terminal=$!
# The run is the terminal's session, the first process `script` starts: its group is
# the one the system hangs up. Its start is taken while `script` still names it as its
# child: the number it had may go to another process once it has ended.
script_child() { cut -d " " -f 1 "/proc/$terminal/task/$terminal/children" 2>/dev/null; }
session_found()
{
    session=$(script_child)
    [ -n "$session" ] && session_start=$(process_start "$session") && [ "$(script_child)" = "$session" ]
}
wait_until eval 'session_found || ! running_child "$terminal"'
wait_for_picture 2
signal_child KILL "$terminal"
wait "$terminal" 2>/dev/null
terminal=""
wait_until eval '! run_goes_on' || fail "closed terminal: the run did not end within the entry's limit"
session=""
check_run 2 "closed terminal"
[ "$failures" = 0 ] || for number in 1 2; do
    echo "--- run $number's output:"
    grep -v "^Status: Request" "$work/$number.out" | tail -n 25
done
exit "$failures"
