# Sourced: process_start PID prints when the process PID started (clock ticks since
# the machine booted), and fails when no process has that number. The system gives a
# number again once its process is gone, to a later process with a later start: a
# number kept with its start names the one process it was taken from, and a signal
# goes to it only while the two still match.
process_start()
{
    read_stat "$1" && [ -n "${stat_fields[19]:-}" ] || return 1
    echo "${stat_fields[19]}"
}

# The number of the parent of the process PID; fails when no process has that number.
process_parent() { read_stat "$1" && echo "${stat_fields[1]}"; }

# Reads the status line of the process PID into stat_fields, the fields after its name
# (state, parent, group, ..., the start 20th); fails when no process has that number.
# Builtins only: it starts no process (run-renderer.sh reads it where it must not).
read_stat()
{
    local stat
    { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
    # The name in brackets may hold spaces.
    read -r -a stat_fields <<<"${stat##*) }"
}

# Whether the process PID is still the one that started at START.
same_process() { [ -n "$2" ] && [ "$(process_start "$1")" = "$2" ]; }

# Whether PID is still the process meant: the one started at START when that is given,
# else a running child of the calling shell.
still_ours()
{
    if [ -n "${2:-}" ]; then same_process "$1" "$2"; else running_child "$1"; fi
}

# Whether PID is a child of the calling shell that still runs: one that has ended is
# taken up by bash at once, and its number is then free for any process of the machine.
# (grep reads all that jobs says, so that no early end of its own cuts jobs off.)
running_child() { jobs -rp | grep -x -F -- "$1" >/dev/null; }
