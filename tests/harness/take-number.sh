# Sourced by the tests of who gets a signal: a process that the system gives the number
# of one that has ended, as it does once its numbers wrap around (32768 of them on
# many machines), must get none of the signals meant for the ended one. The next number
# the system gives is the one after /proc/sys/kernel/ns_last_pid, which root may set.
#   take_number N   starts a process under the free number N (its number is then
#                   $taken); false when N stays another process's until the entry's
#                   time is up, or the number cannot be chosen here
#   untouched PID   whether the process taken runs and no signal has reached it
# The process taken blocks every signal it can, so that one sent to it stays pending,
# to be seen at any time after; the caller ends it with SIGKILL.
take_number()
{
    local number=$1
    taken=""
    [ -w /proc/sys/kernel/ns_last_pid ] || { echo "take_number: /proc/sys/kernel/ns_last_pid cannot be written (not root?)"; return 1; }
    local until=$(( $(date +%s) + $(entry_remaining) ))
    while [ "$(date +%s)" -lt "$until" ]; do
        # Another process of the machine may start between the two and take the number.
        echo $((number - 1)) >/proc/sys/kernel/ns_last_pid || return 1
        perl -MPOSIX -e 'sigprocmask(SIG_BLOCK, POSIX::SigSet->new(1 .. 31)); sleep 600000' \
            </dev/null >/dev/null 2>&1 &
        if [ "$!" = "$number" ]; then
            taken=$!
            return 0
        fi
        kill -KILL "$!" 2>/dev/null
        wait "$!" 2>/dev/null
        # Another process holds it meanwhile.
        kill -0 "$number" 2>/dev/null && sleep 0.1 # how often it tries again
    done
    return 1
}

untouched()
{
    local status
    status=$(cat "/proc/$1/status" 2>/dev/null) || return 1
    grep -q '^State:[[:space:]]*[RS]' <<<"$status" && grep -q '^SigPnd:[[:space:]]*0*$' <<<"$status" &&
        grep -q '^ShdPnd:[[:space:]]*0*$' <<<"$status"
}

# judge_taken PID WHAT: the test's word on the process PID that was given the number of
# WHAT, which had ended ("the run's killed display"): ok while untouched, else a failure
# (the caller's `fail`), as is a number given to no process (PID empty).
judge_taken()
{
    local pid=$1 what=$2
    if [ -z "$pid" ]; then
        fail "the number of $what was given to no process"
    elif untouched "$pid"; then
        echo "ok: the process given the number of $what, which had ended, gets no signal meant for it"
    else
        fail "the process given the number of $what, which had ended, was signalled"
    fi
}
