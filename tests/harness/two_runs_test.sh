#!/usr/bin/env bash
# Two runs of run.sh at once in one clone, as two terminals start them: the second
# starts once the first has saved two pictures, and each is stopped by its own Ctrl+C,
# the second first. Each must keep its own pictures and log, leave the other's
# renderer running, and say how its own renderer ended and why.
#   two_runs_test.sh RUN-RENDERER.sh RENDERER.exe
set -u
. "$(dirname "$0")/run-test.sh" tworuns "$@"
pictures=$work/pictures
groups=()
trap 'end_groups INT "${groups[@]}"; rm -rf "$work"' EXIT

# Starts a run as a terminal does (a process group of its own, INT at its default)
# with its output in $work/NAME.out; its group's number goes to `group`.
start_run()
{
    set -m
    "$run_renderer" "$renderer" "$pictures" >"$work/$1.out" 2>&1 &
    group=$!
    set +m
    groups+=("$group")
}

# Waits for PICTURE while the run GROUP goes on.
wait_picture()
{
    local picture=$1 group=$2
    wait_until eval '[ -f "$picture" ] || ! kill -0 "$group" 2>/dev/null'
    [ -f "$picture" ] && return 0
    fail "no $picture before the entry's limit"
    return 1
}

# A run's Ctrl+C, its status and its account: NAME FOLDER GROUP.
stop_and_check()
{
    local name=$1 folder=$2 group=$3
    signal_group INT "$group"
    wait "$group"
    local status=$?
    if [ "$status" = 0 ]; then echo "ok: run $name ends with 0 after its stop"; else fail "run $name ended with $status"; fi
    if grep -q "run: the renderer ended with exit code 0 (closed by the stop)$" "$work/$name.out"; then
        echo "ok: run $name says its renderer closed by its stop"
    else
        fail "run $name's account: $(grep 'run: the renderer [ecw]' "$work/$name.out")"
    fi
    if grep -q "Exit code: 0" "$folder/Verdalmont.log" 2>/dev/null && grep -q "its log, kept as $folder/Verdalmont.log" "$work/$name.out"; then
        echo "ok: run $name keeps and shows its renderer's log, which ends in order"
    else
        fail "run $name's log in $folder: $(tail -n 3 "$folder/Verdalmont.log" 2>&1)"
    fi
    if grep -q "X Error\|X connection" "$work/$name.out"; then fail "run $name's display failed its renderer"; fi
}

start_run a
a=$group
wait_picture "$pictures/1/shore-002.jpg" "$a"
start_run b
b=$group
wait_picture "$pictures/2/shore-002.jpg" "$b"
if grep -q "run: another run is using the Wine prefix" "$work/b.out"; then
    echo "ok: the second run says the prefix is in use and takes one of its own"
else
    fail "the second run ran in the first one's Windows session"
fi
if grep -q "run: $pictures/1 belongs to a run that is still going; it stays" "$work/b.out" &&
    [ -f "$pictures/1/shore-001.jpg" ]; then
    echo "ok: the second run leaves the first one's pictures alone, and says so"
else
    fail "the first run's pictures: $(ls "$pictures/1")"
fi
stop_and_check b "$pictures/2" "$b"
if kill -0 "$a" 2>/dev/null; then echo "ok: the first run goes on after the second one's stop"; else fail "the first run ended with the second"; fi
wait_picture "$pictures/1/shore-$(printf %03d $(( $(ls "$pictures/1" | grep -c shore-) + 1 ))).jpg" "$a" &&
    echo "ok: the first run's renderer still draws after the second one's stop"
stop_and_check a "$pictures/1" "$a"
if ! cmp -s "$pictures/1/Verdalmont.log" "$pictures/2/Verdalmont.log" &&
    [ "$(grep -c -- "- Command line: " "$pictures/1/Verdalmont.log")" = 1 ] &&
    [ "$(grep -c -- "- Command line: " "$pictures/2/Verdalmont.log")" = 1 ] &&
    ! grep -q "Ending another instance" "$pictures/1/Verdalmont.log" "$pictures/2/Verdalmont.log"; then
    echo "ok: each run's log holds its own renderer's one run, and neither ended the other"
else
    fail "the runs' logs are not each their own"
fi

# A third run keeps the pictures of the run that ended last (the first one, started
# first but stopped last), removes the other's, and says both.
"$run_renderer" "$renderer" "$pictures" /SHOWNORES >"$work/c.out" 2>&1
if grep -q "the [0-9]* pictures and log of the run that ended last stay in $pictures/1$" "$work/c.out" &&
    grep -q "removing the [0-9]* pictures and log of an earlier run, $pictures/2$" "$work/c.out" &&
    [ -f "$pictures/1/shore-001.jpg" ] && [ ! -e "$pictures/2" ]; then
    echo "ok: a later run keeps the pictures of the run that ended last, removes the other's, and says so"
else
    fail "a later run's account of earlier pictures: $(grep 'run: ' "$work/c.out" | head -n 4)"
fi
[ "$failures" = 0 ] || for name in a b c; do echo "--- run $name:"; grep -v "^Status: Request" "$work/$name.out" | tail -n 25; done
exit "$failures"
