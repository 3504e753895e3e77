# Sourced by the tests of who gets a signal: a process that the system gives the number
# of one that has ended, as it does once its numbers wrap around (32768 of them on
# many machines), must get none of the signals meant for the ended one. The next number
# the system gives is the one after /proc/sys/kernel/ns_last_pid, which root may set: the
# tests set it only in a process-number namespace of their own (own-numbers.sh), which
# numbers_here checks.
#   numbers_here    whether numbers can be chosen here; if not, $numbers_why says why
#   take_number N   starts a process under the free number N (its number is then
#                   $taken, its start $taken_start); false when N stays another
#                   process's until the entry's time is up, or the number cannot be
#                   chosen here
#   untouched PID   whether the process taken runs and no signal has reached it
#   end_taken PID [START]  kills the process taken, while it is still the one taken:
#                   a child of this shell that runs, or the process started at START
# The process taken blocks every signal it can, so that one sent to it stays pending,
# to be seen at any time after, and leads a process group of its own, which a signal to
# the group that the number names reaches too.
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/process-start.sh"

numbers_here()
{
    if [ "${VERDALMONT_OWN_NUMBERS:-}" != yes ]; then
        numbers_why=${VERDALMONT_OWN_NUMBERS:-no process-number namespace of its own}
        return 1
    fi
    # The namespace is the test's own when its first process is own-numbers.sh's, which
    # alone carries the word that the test was given with it: anywhere else (the
    # machine's own namespace, another's) the counter would hand out numbers that others
    # keep.
    if [ -z "${VERDALMONT_NUMBERS_FIRST:-}" ] ||
        ! grep -q -s -z -x -F -- "VERDALMONT_NUMBERS_FIRST=$VERDALMONT_NUMBERS_FIRST" /proc/1/environ; then
        numbers_why="the process-number namespace here is not the test's own (its first process is not own-numbers.sh's)"
        return 1
    fi
    local counter=/proc/sys/kernel/ns_last_pid said last
    # Set to what it holds: in the namespace nothing but the test starts processes.
    if ! said=$({ read -r last <"$counter" && echo "$last" >"$counter"; } 2>&1); then
        numbers_why="$counter cannot be set: ${said##*: }"
        return 1
    fi
}

# skip_taken WHAT: the line of a case that gives the number of WHAT to another process,
# where numbers cannot be chosen.
skip_taken()
{
    echo "skip: the process given the number of $1: process numbers cannot be chosen here ($numbers_why)"
}

take_number()
{
    local number=$1
    taken="" taken_start=""
    numbers_here || { echo "take_number: $numbers_why"; return 1; }
    local until=$(( $(date +%s) + $(entry_remaining) ))
    while [ "$(date +%s)" -lt "$until" ]; do
        # Another process of the namespace may start between the two and take the number.
        echo $((number - 1)) >/proc/sys/kernel/ns_last_pid || return 1
        perl -MPOSIX -e 'setpgid(0, 0); sigprocmask(SIG_BLOCK, POSIX::SigSet->new(1 .. 31)); sleep 600000' \
            </dev/null >/dev/null 2>&1 &
        if [ "$!" = "$number" ]; then
            taken=$!
            taken_start=$(process_start "$taken")
            # Taken once it leads its group and blocks the signals, before any is sent.
            wait_until taken_ready
            return
        fi
        running_child "$!" && kill -KILL "$!" 2>/dev/null
        wait "$!" 2>/dev/null
        # Another process holds it meanwhile.
        [ -d "/proc/$number" ] && sleep 0.1 # how often it tries again
    done
    return 1
}

taken_ready()
{
    # The group is the third field after the name in brackets.
    read_stat "$taken" && [ "${stat_fields[2]:-}" = "$taken" ] && grep -q '^SigBlk:[[:space:]]*0*[1-9a-f]' "/proc/$taken/status"
}

untouched()
{
    local status
    status=$(cat "/proc/$1/status" 2>/dev/null) || return 1
    grep -q '^State:[[:space:]]*[RS]' <<<"$status" && grep -q '^SigPnd:[[:space:]]*0*$' <<<"$status" &&
        grep -q '^ShdPnd:[[:space:]]*0*$' <<<"$status"
}

end_taken()
{
    local pid=$1 start=${2:-}
    [ -n "$pid" ] || return 0
    still_ours "$pid" "$start" || return 0
    # Quietly: bash would tell here that its child was killed.
    { kill -KILL "$pid"; [ -n "$start" ] || wait "$pid"; } 2>/dev/null
    return 0
}

# judge_taken PID WHAT: the test's word on the process PID that was given the number of
# WHAT, which had ended ("the run's killed display"): ok while untouched, else a failure
# (the caller's `fail`), as is a number given to no process (PID empty); where numbers
# cannot be chosen, the case is skipped and says why.
judge_taken()
{
    local pid=$1 what=$2
    if ! numbers_here; then
        skip_taken "$what"
    elif [ -z "$pid" ]; then
        fail "the number of $what was given to no process"
    elif untouched "$pid"; then
        echo "ok: the process given the number of $what, which had ended, gets no signal meant for it"
    else
        fail "the process given the number of $what, which had ended, was signalled:" \
            "$( { grep -E '^(State|SigPnd|ShdPnd):' "/proc/$pid/status" 2>/dev/null || echo "it is gone"; } |
                tr -s '\t\n' '  ')"
    fi
}
