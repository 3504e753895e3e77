#!/usr/bin/env bash
# scripts/end-leftovers.sh, which every run and the suite call first: a process marked
# as a run's (VERDALMONT_OWNER) is ended when its owner is gone, also when the owner's
# number now names another process (one started later), and is left alone while its
# owner runs; a mark with a scope is looked at only by a call with that scope. What is
# ended is named in one line; a call that finds nothing says nothing. A leftover that
# ends at the first signal gets no more: the process that gets its number meanwhile is
# left alone, while one that outlasts the first signal is killed: that case runs where
# its process numbers are its own (own-numbers.sh), as this test again with --reuse.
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
# This shell's number with another start time: a process that the number named before.
stale=$$:1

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

# The table: the owner's mark in the process, the scope of the call (and its mark's),
# and whether the call ends it.
#   name               owner    mark scope  call scope  ended
cases=(
    "owner-gone        $gone    -           -           yes"
    "owner-running     $mine    -           -           no"
    "number-reused     $stale   -           -           yes"
    "scoped-unscoped   $gone    $work/a     -           no"
    "scoped-other      $gone    $work/a     $work/b     no"
    "scoped-same       $gone    $work/a     $work/a     yes"
)
for row in "${cases[@]}"; do
    read -r name owner mark_scope call_scope ended <<<"$row"
    mark=$owner
    [ "$mark_scope" = - ] || mark=$owner:$mark_scope
    VERDALMONT_OWNER=$mark "$work/leftover" 600 &
    pid=$!
    # The process has its environment once it runs the program.
    wait_until eval '[ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$work/leftover" ]' ||
        fail "$name: the marked process did not start"
    if [ "$call_scope" = - ]; then
        said=$("$end_leftovers" test)
    else
        said=$(VERDALMONT_RUN_SCOPE=$call_scope "$end_leftovers" test)
    fi
    if running_child "$pid"; then now=no; else now=yes; fi
    named=no
    case "$said" in "test: ended what runs that were killed left running: "*leftover*) named=yes ;; esac
    if [ "$now" = "$ended" ] && [ "$named" = "$ended" ]; then
        echo "ok: $name: ended $ended"
    else
        fail "$name: ended $now, not $ended; the call said: ${said:-(nothing)}"
    fi
    # The call may have ended it, and its number may be another's by now.
    running_child "$pid" && kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
done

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
