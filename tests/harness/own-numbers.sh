# Sourced by the tests that give the number of a process that has ended to another
# (take-number.sh). The counter that take_number sets is the system's: set on the machine,
# it hands the numbers that the tests beside this one keep to new processes far sooner
# than the machine's 32768 numbers would. So those cases run where the numbers are
# their own: a process-number namespace (unshare; root may make one where the system lets
# it), with its own /proc, network and X display locks and sockets, so that the displays
# and Wine's server sockets of what runs there meet no others (a lock naming a process of
# another namespace would be read as a stale one). What runs there carries a scope of its
# own (VERDALMONT_RUN_SCOPE): the leftovers calls of the machine, which would read the
# numbers in its marks as their own processes', leave it alone. When the command ends,
# the system ends all that still runs there.
#   own_numbers [--apart] COMMAND [ARGS...]
#       runs COMMAND there (--apart: with a /tmp and a network of its own) and returns
#       its status; 125 and why not in $numbers_why when no namespace can be had
#   own_numbers_test "$0" "$@"
#       at a test's start: runs the whole test there and exits with its status; where
#       that cannot be, the test goes on here, and take-number.sh says why its cases
#       cannot be checked
# Inside, VERDALMONT_OWN_NUMBERS is "yes"; outside it holds why not. The namespace's first
# process carries VERDALMONT_NUMBERS_FIRST, a word of this call's own, by which
# take-number.sh knows the namespace it is in for the test's. A run with
# VERDALMONT_PID_NAMESPACE=no makes none, as a machine that allows none.
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/process-start.sh"

numbers_why=""
own_numbers()
{
    local apart=0
    [ "$1" = --apart ] && { apart=1; shift; }
    numbers_why=""
    if [ "${VERDALMONT_PID_NAMESPACE:-}" = no ]; then
        numbers_why="no process-number namespace of its own: VERDALMONT_PID_NAMESPACE=no"
        return 125
    fi
    local unshare=(unshare --pid --fork --mount-proc --kill-child=TERM) said
    [ "$apart" = 1 ] && unshare+=(--net)
    if ! said=$("${unshare[@]}" true 2>&1); then
        numbers_why="no process-number namespace of its own: ${said:-unshare failed}"
        return 125
    fi
    # Its /tmp is a folder outside /tmp, which its processes reach by that folder's own
    # path too (TMPDIR): a prefix there may be made of hard links to the template in the
    # cache, which no link may join across a mount (the /tmp that the folder is mounted as).
    local tmp=""
    if [ "$apart" = 1 ]; then
        if ! tmp=$(mktemp -d /var/tmp/verdalmont-numbers.XXXXXX) || ! chmod 1777 "$tmp"; then
            numbers_why="no folder for its /tmp in /var/tmp"
            return 125
        fi
    fi
    # Its first process: it makes the /tmp, passes a stop on to the command and takes up
    # the processes whose parents end; its end ends the namespace. The command starts as
    # a job of its own (set -m, then off again: no word on how it ended), with INT as the
    # caller had it: a background command of a shell without jobs ignores INT, and so
    # would a script that the command stops with INT.
    # shellcheck disable=SC2016 # expanded by that process
    local first='
        if [ -n "$1" ]; then
            . "$3"
            private_tmp "$1" || exit 125
            export TMPDIR=$1
            ip link set lo up 2>/dev/null
        fi
        . "$2"
        shift 3
        set -m
        "$@" &
        child=$!
        set +m
        trap "running_child $child && kill -TERM $child" INT TERM HUP
        until wait "$child"; status=$?; ! running_child "$child"; do :; done
        exit "$status"'
    local status=0 here
    here=$(dirname "${BASH_SOURCE[0]}")
    VERDALMONT_OWN_NUMBERS=yes VERDALMONT_NUMBERS_FIRST=$$.$RANDOM$RANDOM \
        VERDALMONT_RUN_SCOPE=${VERDALMONT_RUN_SCOPE:-own-numbers:$$.$RANDOM} \
        "${unshare[@]}" bash -c "$first" own-numbers "$tmp" \
        "$here/../../scripts/process-start.sh" "$here/private-tmp.sh" "$@" || status=$?
    # The binds were made in the namespace's own mounts, gone with it: what is left is
    # the folder's own. Were one still seen here, a removal would reach through it.
    if [ -n "$tmp" ] && ! grep -q -F " $tmp/" /proc/self/mountinfo; then
        rm -rf "$tmp"
    fi
    return "$status"
}

own_numbers_test()
{
    [ -z "${VERDALMONT_OWN_NUMBERS:-}" ] || return 0
    local status
    own_numbers --apart bash "$@"
    status=$?
    if [ -n "$numbers_why" ]; then
        export VERDALMONT_OWN_NUMBERS=$numbers_why
        return 0
    fi
    exit "$status"
}
