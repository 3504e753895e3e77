#!/usr/bin/env bash
# run.sh in a prefix whose Wine session is up while no run holds the prefix:
#   - left by a run that was killed (SIGKILL to its process group while its renderer
#     draws: a script that alone is killed has its runner end the session): the next
#     run says so in one line, ends that session first and runs in the prefix;
#   - a Wine program of the user's runs in it (started without the scripts): the next
#     run says so in one line and runs in a fresh prefix of its own, leaving the
#     program and its session up, also when it has ended.
# Each run is stopped as soon as it draws.
#   run_leftover_session_test.sh RUN-RENDERER.sh RENDERER.exe
set -u
. "$(dirname "$0")/run-test.sh" leftover "$@"
wine=${VERDALMONT_WINE:-/usr/lib/wine/wine64}
wineserver=${VERDALMONT_WINESERVER:-/usr/lib/wine/wineserver}
prefix=$VERDALMONT_WINEPREFIX
# The killed run leaves its scratch folder behind: in the test's own, removed with it.
export TMPDIR=$work/tmp
mkdir "$TMPDIR"
groups=()
trap 'end_groups TERM "${groups[@]}"
      WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null; rm -rf "$work"' EXIT

. "$(dirname "$0")/prefix-processes.sh"
. "$(dirname "$0")/start-run.sh"

# Ctrl+C to run NUMBER, and its end.
stop_run()
{
    local number=$1 status
    signal_group INT "$group"
    wait "$group"
    status=$?
    if [ "$status" = 0 ] && grep -q "^run: the renderer ended with exit code 0 (closed by the stop)$" "$work/$number.out"; then
        echo "ok: run $number ends with 0, its renderer closed by the stop"
    else
        fail "run $number ended with $status; its account: $(grep '^run: the renderer' "$work/$number.out")"
    fi
}

# A run killed while it draws, its whole process group (the script, the runner and the
# renderer): its Wine session stays.
start_run 1
signal_group KILL "$group"
wait "$group" 2>/dev/null
left=$(prefix_processes "$prefix")
[ -n "$left" ] || fail "the killed run left no Wine session to find"

start_run 2
said="run: the Wine session of the prefix $prefix was still up, left by an earlier run that did not end it; this run ends it first"
if grep -q -x -F "$said" "$work/2.out"; then
    echo "ok: the next run says it ends the session that the killed run left"
else
    fail "the next run does not say: $said"
fi
still=$(while read -r pid program; do
    [ "$(prefix_processes "$prefix" | grep "^$pid ")" = "$pid $program" ] && echo "$pid $program"
done <<<"$left")
if [ -z "$still" ] && [ -f "$work/pictures/2/shore-001.jpg" ] && ! grep -q "fresh prefix" "$work/2.out"; then
    echo "ok: it ended that session and draws in the prefix"
else
    fail "the killed run's session: still running: ${still:-nothing}"
fi
stop_run 2

# A Wine program of the user's in the prefix: a console program that waits for its
# input, started as a user starts one (none of the scripts' environment).
mkfifo "$work/input"
env -u XDG_CACHE_HOME -u VERDALMONT_RUN_ID WINEPREFIX="$prefix" "$wine" cmd.exe /k <>"$work/input" >/dev/null 2>&1 &
users=$!
# Up once Wine runs it as the Windows program (its loader's own command line names it
# first).
users_program() { prefix_processes "$prefix" | grep -q '\\cmd\.exe /k'; }
wait_until users_program || fail "the user's program did not start"
start_run 3
if grep -q "^run: Wine programs that no run started run in the prefix $prefix (.*cmd\.exe.*); this run leaves them alone and runs in a fresh prefix of its own" "$work/3.out"; then
    echo "ok: the next run says it leaves the user's programs alone and runs in a fresh prefix"
else
    fail "the next run does not say that it leaves the user's programs alone: $(grep '^run: ' "$work/3.out" | head -n 8)"
fi
stop_run 3
if kill -0 "$users" 2>/dev/null && users_program; then
    echo "ok: the user's program still runs in its session after the run"
else
    fail "the user's program ended with the run"
fi
echo exit 1<>"$work/input"
[ "$failures" = 0 ] || for number in 1 2 3; do
    echo "--- run $number:"
    grep -v "^Status: Request" "$work/$number.out" | tail -n 25
done
exit "$failures"
