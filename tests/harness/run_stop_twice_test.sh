#!/usr/bin/env bash
# run.sh stopped with Ctrl+C pressed twice, in each phase of a run: while it sets up
# (the prefix, the virtual display, Wine's session), while the renderer loads, while it
# draws, and (the second press) while the renderer closes; and once more while it
# draws, after a Wine program of its session was killed (SIGKILL, as Wine's server ends
# one that is slow to exit), the second press as it gives its account. Every run ends
# with 0 and its account, and everything it says is its own. The rule, for each line of its
# output:
#   - a line of the scripts: "run: ..." or "wine-run: ...", or the blank line before
#     "run: stopping the renderer";
#   - after "run: its log ... ends:", the renderer's log as it ends (the kept log's
#     last lines, in order);
#   - the renderer's own output ("Status: Request ...");
# and each line of the run's errors.txt (what the runner said on its error stream) is
# one of wine-run's. Nothing of bash ("line 266: 4711 Killed ...", "No such file or
# directory") and nothing of a command that the scripts ran. Nothing the run started
# still holds its output when the script has ended (a terminal would show what it
# wrote later under the next prompt): what such a process writes is judged too.
#   run_stop_twice_test.sh RUN-RENDERER.sh RENDERER.exe
set -u
. "$(dirname "$0")/run-test.sh" stoptwice "$@"
wineserver=${VERDALMONT_WINESERVER:-/usr/lib/wine/wineserver}
group=""
trap '[ -z "$group" ] || signal_group INT "$group"; wait
      WINEPREFIX=$VERDALMONT_WINEPREFIX "$wineserver" -k 2>/dev/null; rm -rf "$work"' EXIT
log="$VERDALMONT_WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Halcyra/Verdalmont 3D Screensaver/Verdalmont.log"

# What tells that a run has reached a phase, as test commands of the run's output
# $out, the renderer's log of this run (newer than $mark) and the pictures of this
# run ($pictures).
said() { grep -q -- "$1" "$out"; }
logged() { [ "$log" -nt "$mark" ] && grep -q -a -- "$1" "$log"; } 2>/dev/null
pictured() { [ -f "$pictures/shore-001.jpg" ]; }

# The processes that hold FILE open, one "PID PROGRAM" a line.
holders()
{
    local pid
    for pid in $(find /proc/[0-9]*/fd -maxdepth 1 -lname "$1" 2>/dev/null | cut -d / -f 3 | sort -u); do
        echo "$pid $({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null | cut -c 1-80)"
    done
}
no_holders() { [ -z "$(holders "$1")" ]; }
# Ends the processes that hold FILE: each one's start is taken, and it is signalled only
# while it still holds the file and is still the process that started then.
end_holders()
{
    local pid start
    for pid in $(holders "$1" | cut -d ' ' -f 1); do
        start=$(process_start "$pid") || continue
        find "/proc/$pid/fd" -maxdepth 1 -lname "$1" 2>/dev/null | grep -q . &&
            same_process "$pid" "$start" && kill -TERM "$pid" 2>/dev/null
    done
    return 0
}

# The lines of the run's output OUT that break the rule, KEPT being the log it kept.
foreign_lines()
{
    local out=$1 kept=$2 line previous="" in_tail=0
    local tail_lines=()
    while IFS= read -r line; do
        if [ -n "$previous" ]; then
            [ "$line" = "run: stopping the renderer" ] || echo "$previous"
            previous=""
        fi
        if [ "$in_tail" = 1 ]; then
            case "$line" in "run: "*) ;; *) tail_lines+=("$line"); continue ;; esac
        fi
        case "$line" in
            "run: its log"*" ends:") in_tail=1 ;;
            "run: "* | "wine-run: "* | "Status: Request "*) ;;
            "") previous="(a blank line)" ;;
            *) echo "$line" ;;
        esac
    done <"$out"
    [ -z "$previous" ] || echo "$previous"
    if [ "${#tail_lines[@]}" -gt 0 ] &&
        [ "$(printf '%s\n' "${tail_lines[@]}")" != "$(tail -n "${#tail_lines[@]}" "$kept" 2>/dev/null)" ]; then
        echo "(the log's tail, which is not the kept log's:)"
        printf '%s\n' "${tail_lines[@]}"
    fi
}

# Wine's server ends a program's Unix side with SIGKILL when it is slow to exit, and a
# stop may end one too: here the idle console program that keeps the run's Wine session
# up (Wine starts it through start.exe) is ended so while the run draws.
kill_session_program()
{
    local file pid killed=0
    for file in $(grep -l -s -z -x -F "WINEPREFIX=$VERDALMONT_WINEPREFIX" /proc/[0-9]*/environ); do
        pid=${file#/proc/}
        pid=${pid%/environ}
        { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null | grep -q "^start\.exe /exec cmd\.exe" || continue
        kill -KILL "$pid" 2>/dev/null && killed=1
    done
    [ "$killed" = 1 ] || fail "killed: the run's Wine session has no idle console program to end"
}

# phase | test that tells the first Ctrl+C it is time | what befalls the run then | the
# test that tells the second Ctrl+C it is time
cases=(
    "set-up|said 'Press Ctrl+C'|:|said '^run: stopping the renderer'"
    "loading|logged 'Loading scene'|:|said '^run: stopping the renderer'"
    "drawing|pictured|:|said '^run: stopping the renderer'"
    "close|pictured|:|logged 'Deleting resources'"
    "drawing, a program of its session killed|pictured|kill_session_program|said '^run: the renderer '"
)
number=0
for entry in "${cases[@]}"; do
    IFS='|' read -r phase first befall second <<<"$entry"
    number=$((number + 1))
    out=$work/$number.out
    pictures=$work/pictures/$number
    mark=$work/$number.start
    touch "$mark"
    set -m
    "$run_renderer" "$renderer" "$work/pictures" >"$out" 2>&1 &
    group=$!
    set +m
    ended() { ! running_child "$group"; }
    wait_until eval "$first || ended"
    eval "$first" || ended || fail "$phase: not seen before the entry's limit: $first"
    ended || $befall
    signal_group INT "$group"
    wait_until eval "$second || ended"
    eval "$second" || ended || fail "$phase: not seen before the entry's limit: $second"
    signal_group INT "$group"
    wait "$group"
    status=$?
    held=$(holders "$out")
    if [ -n "$held" ]; then
        fail "$phase: the script has ended, and processes of the run still hold its output:"$'\n'"$held"
        # They are ended (what is left of the run: its group is no longer the test's to
        # signal once its leader was waited for), and what they wrote until then is
        # judged below.
        end_holders "$out"
        wait_until no_holders "$out"
    fi
    group=""
    # Its account: the renderer closed by the stop, or never started (stopped in set-up).
    if [ "$status" = 0 ] && grep -q -x -e "run: the renderer ended with exit code 0 (closed by the stop)" \
        -e "run: the run was stopped before the renderer started" "$out"; then
        echo "ok: $phase: the run ends with 0 and its account"
    else
        fail "$phase: the run ended with $status; its account: $(grep '^run: the r' "$out")"
    fi
    foreign=$(foreign_lines "$out" "$pictures/Verdalmont.log")
    if [ -z "$foreign" ]; then
        echo "ok: $phase: every line of its output is the scripts' own, the log's or the renderer's"
    else
        fail "$phase: lines that the scripts did not write:"$'\n'"$foreign"
    fi
    if [ -f "$pictures/errors.txt" ] && grep -v -q "^wine-run: " "$pictures/errors.txt"; then
        fail "$phase: errors.txt holds lines that are not wine-run's:"$'\n'"$(grep -v "^wine-run: " "$pictures/errors.txt")"
    fi
done
[ "$failures" = 0 ] || for number in $(seq 1 "${#cases[@]}"); do
    echo "--- run $number (${cases[number - 1]%%|*}):"
    grep -v "^Status: Request" "$work/$number.out" | tail -n 30
done
exit "$failures"
