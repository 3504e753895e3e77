#!/usr/bin/env bash
# scripts/end-leftovers.sh, which every run and the suite call first: a process marked
# as a run's (VERDALMONT_OWNER) is ended when its owner is gone, also when the owner's
# number now names another process (one started later), and is left alone while its
# owner runs; a mark with a scope is looked at only by a call with that scope. What is
# ended is named in one line; a call that finds nothing says nothing. A leftover that
# ends at the first signal gets no more: the process that gets its number meanwhile is
# left alone, while one that outlasts the first signal is killed: that case runs where
# its process numbers are its own (own-numbers.sh), as this test again with --reuse, and
# so do the cases of leftovers without a scope (--unscoped), which any other call of the
# machine would end otherwise.
#   end_leftovers_test.sh END-LEFTOVERS.sh
set -u
end_leftovers=$1
unset VERDALMONT_RUN_SCOPE
. "$(dirname "$0")/../support/entry_limit.sh"
. "$(dirname "$0")/take-number.sh"
. "$(dirname "$0")/own-numbers.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/verdalmont-leftovers.XXXXXX")
# What it started and what still runs of it is ended at its exit: its running children
# alone, as the numbers of those that ended may be other processes' by then.
trap '{ kill -KILL $(jobs -rp); wait; } 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# A program of its own name, by which the line names it.
cp "$(command -v sleep)" "$work/leftover"

# A mark whose owner is gone: that of a process that has ended. It runs until its mark
# is taken: a busy machine may be slower than any short life it was given.
sleep 600000 &
gone=$("$end_leftovers" --mark $!)
running_child $! && kill $!
wait
[ -n "$gone" ] || { echo "FAIL: no mark of a running process"; exit 1; }
mine=$("$end_leftovers" --mark $$)

# Two leftovers: one ends at the first signal (TERM), one ignores it and is killed after
# the call's wait. The number of the first is given meanwhile to another process, which
# the kill must not reach. They have a scope of their own: the calls of runs beside the
# test leave them alone.
reuse()
{
    scope=$work/reuse
    VERDALMONT_OWNER=$gone:$scope "$work/leftover" 600 &
    quick=$!
    VERDALMONT_OWNER=$gone:$scope bash -c 'trap "" TERM; exec "$0" 600' "$work/leftover" &
    stubborn=$!
    wait_until eval '[ "$(readlink "/proc/$quick/exe")" = "$work/leftover" ] && [ "$(readlink "/proc/$stubborn/exe")" = "$work/leftover" ]' 2>/dev/null ||
        fail "the two leftovers did not start"
    VERDALMONT_RUN_SCOPE=$scope "$end_leftovers" test >"$work/said" &
    call=$!
    # The first is gone once this shell has taken its end.
    quick_gone() { ! running_child "$quick"; }
    if ! wait_until quick_gone; then
        fail "the leftover that ends at the first signal still runs"
    elif ! numbers_here; then
        skip_taken "a leftover that had ended"
    elif ! take_number "$quick"; then
        fail "no process could be given the number $quick of the ended leftover"
    elif ! running_child "$call"; then
        fail "the call ended before the number of the ended leftover was given again; nothing was seen"
    else
        # Quietly: bash would tell here of the leftover that was killed ("Killed").
        { wait "$call"; wait "$stubborn"; } 2>/dev/null
        stubborn_status=$?
        said=$(cat "$work/said")
        if untouched "$taken"; then
            echo "ok: the process that got the number of a leftover that had ended is left alone"
        else
            fail "the process that got the number of a leftover that had ended was killed"
        fi
        if [ "$stubborn_status" = 137 ] && [ "$said" = "test: ended what runs that were killed left running: leftover, leftover" ]; then
            echo "ok: the leftover that outlasted the first signal is killed, and both are named"
        else
            fail "the leftover that ignores TERM ended with status $stubborn_status; the call said: ${said:-(nothing)}"
        fi
    fi
}
if [ "${2:-}" = --reuse ]; then
    reuse
    exit "$failures"
fi

# case NAME MARK CALL-SCOPE ENDED: a leftover marked MARK, and a call with CALL-SCOPE
# (- for none), which must end it and name it (ENDED yes) or leave it alone and say
# nothing of it (no).
case_of()
{
    local name=$1 mark=$2 call_scope=$3 ended=$4 pid said now named
    VERDALMONT_OWNER=$mark "$work/leftover" 600 &
    pid=$!
    # The process has its environment once it runs the program.
    wait_until eval '[ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$work/leftover" ]' ||
        fail "$name: the marked process did not start"
    # A call of the machine's own first, where the case asks for one (machine_call).
    if [ -n "$before_call" ] && ! "$before_call"; then
        fail "$name: the call of the machine beside the test did not answer"
    elif [ -n "$before_call" ] && ! running_child "$pid"; then
        fail "$name: a call of the machine beside the test ended the test's own leftover before the test's call"
    fi
    if [ "$call_scope" = - ]; then
        said=$("$end_leftovers" test)
    else
        said=$(VERDALMONT_RUN_SCOPE=$call_scope "$end_leftovers" test)
    fi
    if running_child "$pid"; then now=no; else now=yes; fi
    named=no
    case "$said" in "test: ended what runs that were killed left running: "*leftover*) named=yes ;; esac
    if [ "$now" = "$ended" ] && [ "$named" = "$ended" ]; then
        echo "ok: $name: $([ "$ended" = yes ] && echo "ended and named" || echo "left alone")"
    else
        fail "$name: the call should have $([ "$ended" = yes ] && echo "ended the leftover and named it" ||
            echo "left the leftover alone"); the leftover $([ "$now" = yes ] && echo "was ended" ||
            echo "still runs"), and the call said: ${said:-(nothing)}"
    fi
    # The call may have ended it, and its number may be another's by now.
    running_child "$pid" && kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
}

# The leftovers whose mark has no scope, as a real run's: any call of the machine without
# a scope (every run's and suite's first) would end them too, before the test's own call.
# They run where the numbers are the test's own, marked with this test's own number and
# start outside (OWNER): to the calls of the machine their owner runs; inside, that number
# names no process (owner-gone), or another one (number-reused, given to it there). Each
# case has the machine make a call without a scope (machine_calls, outside) while its
# leftover runs, just before the test's own call.
before_call=""
unscoped()
{
    local owner=$1 number=${1%%:*} calls=$2
    exec 23<>"$calls/to-machine" 24<>"$calls/from-machine"
    machine_call()
    {
        local answer
        echo call >&23 && read -r -t "$(entry_remaining)" -u 24 answer && [ "$answer" = called ]
    }
    before_call=machine_call
    if [ -e "/proc/$number" ]; then
        fail "owner-gone: the number $number of the test's own process outside names a process inside too"
    else
        case_of owner-gone "$owner" - yes
    fi
    if ! numbers_here; then
        skip_taken "a run's owner, for a leftover of an owner whose number names another process"
    elif ! take_number "$number"; then
        fail "number-reused: no process could be given the number $number inside"
    else
        case_of number-reused "$owner" - yes
        end_taken "$taken"
    fi
    echo done >&23
}
if [ "${2:-}" = --unscoped ]; then
    unscoped "$3" "$4"
    exit "$failures"
fi

# Outside: the calls of the machine that the cases inside ask for, as a run's or a
# suite's start beside the test makes them, until the cases are done.
machine_calls()
{
    local request
    exec 23<>"$work/to-machine" 24<>"$work/from-machine"
    while read -r -t "$(entry_remaining)" -u 23 request && [ "$request" = call ]; do
        "$end_leftovers" test >/dev/null
        echo called >&24
    done
}

# The table: the owner's mark in the process, the scope of the call (and its mark's),
# and whether the call ends it.
#   name               owner    mark scope  call scope  ended
cases=(
    "owner-running     $mine    -           -           no"
    "scoped-unscoped   $gone    $work/a     -           no"
    "scoped-other      $gone    $work/a     $work/b     no"
    "scoped-same       $gone    $work/a     $work/a     yes"
)
for row in "${cases[@]}"; do
    read -r name owner mark_scope call_scope ended <<<"$row"
    mark=$owner
    [ "$mark_scope" = - ] || mark=$owner:$mark_scope
    case_of "$name" "$mark" "$call_scope" "$ended"
done

mkfifo "$work/to-machine" "$work/from-machine"
machine_calls &
own_numbers bash "$0" "$end_leftovers" --unscoped "$mine" "$work"
status=$?
running_child $! && kill $!
if [ -n "$numbers_why" ]; then
    echo "skip: owner-gone, number-reused: their leftovers would be any call's of the machine ($numbers_why)"
else
    failures=$((failures + status))
fi

own_numbers bash "$0" "$end_leftovers" --reuse
status=$?
if [ -n "$numbers_why" ]; then
    skip_taken "a leftover that had ended"
else
    failures=$((failures + status))
fi

# A scoped call where nothing of its scope is left says nothing.
said=$(VERDALMONT_RUN_SCOPE=$work/none "$end_leftovers" test)
if [ -z "$said" ]; then echo "ok: nothing to end, nothing said"; else fail "with nothing to end it said: $said"; fi
exit "$failures"
