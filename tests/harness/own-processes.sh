# Sourced by the harness tests that signal what they started: a process, or a run in a
# process group of its own (set -m), is the test's while it runs as the test's child.
# Once it has ended and bash has taken it up (at `wait`, or as soon as it ended), its
# number is free for any process of the machine, and with it a group's: what is left of
# a run after that is found another way (its prefix's processes, each signalled only
# while it is still the one found: prefix-processes.sh).
#   signal_child SIGNAL PID     SIGNAL (INT, TERM, KILL...) to the child PID if it still
#                               runs; false, sending nothing, if not
#   signal_group SIGNAL GROUP   SIGNAL to the process group whose leader is the child
#                               GROUP, if that still runs; false, sending nothing, if not
#   end_groups SIGNAL GROUP...  signal_group to each GROUP, then a wait for every child
#                               of the test: the end of its runs at its exit
#   marked NAME=VALUE           the processes that carry NAME=VALUE in their environment
#                               (a run's mark, its prefix), one number a line
#   signal_if_marked SIGNAL PID NAME=VALUE
#                               SIGNAL to PID if it still carries the mark: its start is
#                               taken, and the mark read again, just before
#   signal_marked SIGNAL NAME=VALUE
#                               signal_if_marked to each of the processes marked so
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/process-start.sh"

signal_child() { running_child "$2" && kill "-$1" "$2" 2>/dev/null; }
signal_group() { running_child "$2" && kill "-$1" -- "-$2" 2>/dev/null; }

end_groups()
{
    local signal=$1 group
    shift
    for group in "$@"; do signal_group "$signal" "$group"; done
    wait
}

marked()
{
    local file pid
    for file in $(grep -l -s -z -x -F -- "$1" /proc/[0-9]*/environ); do
        pid=${file#/proc/}
        echo "${pid%/environ}"
    done
}

signal_if_marked()
{
    local start
    start=$(process_start "$2") || return 1
    grep -q -s -z -x -F -- "$3" "/proc/$2/environ" && same_process "$2" "$start" && kill "-$1" "$2" 2>/dev/null
}

signal_marked()
{
    local pid
    for pid in $(marked "$2"); do signal_if_marked "$1" "$pid" "$2"; done
    return 0
}
