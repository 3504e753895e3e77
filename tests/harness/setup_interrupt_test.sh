#!/usr/bin/env bash
# scripts/setup.sh's interrupt (its function `interrupted`, as the script has it, run in
# this shell with library jobs of this shell's own: a whole set-up installs packages and
# builds the libraries) ends the process group of a build that still runs, and no other:
# the number of a build that was already waited for is free, and here it goes to another
# process that leads a group of its own, which the interrupt must not reach. That case
# runs where the test's process numbers are its own (own-numbers.sh).
#   setup_interrupt_test.sh SETUP.sh
set -u
setup=$1
. "$(dirname "$0")/../support/entry_limit.sh"
. "$(dirname "$0")/take-number.sh"
. "$(dirname "$0")/own-numbers.sh"
own_numbers_test "$0" "$@"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

eval "$(sed -n '/^interrupted()$/,/^}$/p' "$setup")"
if ! declare -F interrupted >/dev/null; then
    fail "no function interrupted() in $setup"
    exit "$failures"
fi
said=""
say() { said=$*; }
# Its last word, in place of the script's end.
exit() { ended_with=$1; }

declare -A job_pid=()
set -m
sleep 600000 &
job_pid[running]=$!
true &
job_pid[done]=$!
set +m
wait "${job_pid[done]}"
# Given by a shell of its own: a child of this one would be among its running jobs.
taken="" taken_start=""
numbers_here &&
    read -r taken taken_start < <(take_number "${job_pid[done]}" >&2 && echo "$taken $taken_start")
ended_with=""
interrupted
unset -f exit

# The running build's group gets TERM; had it not, this shell ends it below.
build_ended() { ! running_child "${job_pid[running]}"; }
if wait_until build_ended; then
    wait "${job_pid[running]}"
    status=$?
else
    status="none (still running)"
    running_child "${job_pid[running]}" && kill -KILL "${job_pid[running]}"
fi
if [ "$status" = 143 ] && [ "$said" = interrupted ] && [ "$ended_with" = 130 ]; then
    echo "ok: an interrupted set-up ends the group of a library build that still runs, and says so"
else
    fail "the running build ended with $status; the set-up said \"$said\" and ended with \"$ended_with\""
fi
judge_taken "$taken" "a library build that was waited for"
end_taken "$taken" "$taken_start"
exit "$failures"
