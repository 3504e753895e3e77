#!/usr/bin/env bash
# Runs the built renderer under Wine for run.sh, and stops it as a user would:
#   scripts/run-renderer.sh RENDERER.exe PICTURES_FOLDER [RENDERER SWITCHES...]
# The run itself is scripts/run-renderer-body.sh (what it does, keeps and says is told
# there); this script holds its stop. A Ctrl+C reaches every process of the terminal's
# group, and so do a TERM or a HUP sent to the group: each command that a script runs
# while it handles a stop of its own ends of it, a command substitution's subshell too,
# and the script then fails at that command. So the run runs in a process of its own
# that ignores these signals, and every command it runs ignores them with it; this
# process only hears them (a stop sent to it alone too) and passes each on to the run,
# which stops in order whatever it was doing. Nothing runs here but builtins once the
# run is under way. A stop that comes before the run can take one is kept for then,
# and a run that a stop ended before it could is told as the stop it was.
set -euo pipefail
# run.sh reads this script into its own process (its stop is in force until the one
# below takes over): the scripts are found from this file, not from $0.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
trap - EXIT
. "$root/scripts/process-start.sh"

run=""
run_ready=0
stops=0
passed=0
heard=0
# Whether the run is still this process's child that has not ended: its number is not
# given again before it has been taken up, and this process starts no other.
run_is_ours() { read_stat "$run" && [ "${stat_fields[0]}" != Z ] && [ "${stat_fields[1]}" = "$$" ]; }
# The run takes a stop as URG, which no terminal sends and nothing else here uses, and
# which a process that does not handle it ignores: one that came too early is not lost
# for that, it is kept here until the run says it takes stops (USR2).
pass_stops()
{
    [ "$run_ready" = 1 ] && [ -n "$run" ] || return 0
    while [ "$passed" -lt "$stops" ]; do
        passed=$((passed + 1))
        ! run_is_ours || kill -URG "$run" 2>/dev/null || true
    done
}
hear_stop() { heard=1; stops=$((stops + 1)); pass_stops; }
run_takes_stops() { heard=1; run_ready=1; pass_stops; }
trap hear_stop INT TERM HUP
trap run_takes_stops USR2
# The run ends in order when this process is killed (URG, its stop; not TERM, which it
# ignores).
tie=()
command -v setpriv >/dev/null && tie=(setpriv --pdeathsig URG --)
(
    trap '' INT TERM HUP
    VERDALMONT_RUN_RELAY=$$ exec "${tie[@]}" bash "$root/scripts/run-renderer-body.sh" "$@"
) &
run=$!
# The run may have said that it takes stops, and a stop come, before its number was
# known here: a fork that a loaded machine holds lets the new process run meanwhile.
pass_stops
# A wait that a stop (or the run's word that it takes stops) cut short is made again: bash keeps the run's status once it has
# ended, for a wait that comes later.
while :; do
    heard=0
    wait "$run" && status=0 || status=$?
    [ "$heard" = 1 ] || break
done
# A stop that came as the run started, before it ignored it, ended it before it did
# anything.
if [ "$run_ready" = 0 ] && [ "$stops" -gt 0 ] && [ "$status" -gt 128 ]; then
    echo "run: the run was stopped before the renderer started"
    exit 0
fi
exit "$status"
