#!/usr/bin/env bash
# What a run that was killed (SIGKILL, nothing of it able to clean up) leaves running:
#   - run.sh killed with its whole process group while its renderer draws: its virtual
#     display and sound server end with it (the system ends them with their script),
#     the display removing its lock;
#   - a wine-run.sh killed on a system that cannot tie them to it (no setpriv), in a
#     fresh prefix of a run's own: its display and sound server stay, marked as its, and
#     so does its Wine session; the next run ends them and removes the prefix, saying so
#     in a line each, and ends the Wine session that the first killed run left.
# After that run nothing of any of them is left.
#   run_killed_test.sh RUN-RENDERER.sh RENDERER.exe
set -u
. "$(dirname "$0")/run-test.sh" killed "$@"
. "$here/prefix-processes.sh"
. "$here/start-run.sh"
wineserver=${VERDALMONT_WINESERVER:-/usr/lib/wine/wineserver}
prefix=$VERDALMONT_WINEPREFIX
# A fresh prefix of a run's own, as a second run makes one beside the prefix.
fresh=$work/run-prefix.killed
# The test's runs end only each other's leftovers: what it leaves on purpose is not ended
# meanwhile by a run of another test.
export VERDALMONT_RUN_SCOPE=$work
export TMPDIR=$work/tmp
mkdir "$TMPDIR"
groups=()
trap 'end_groups KILL "${groups[@]}"
      for p in "$prefix" "$fresh/prefix"; do
          WINEPREFIX=$p "$wineserver" -k 2>/dev/null
          end_run_processes KILL "$p"
      done
      rm -rf "$work"' EXIT

# The virtual displays and sound servers of runs in PREFIX (the run's own by default),
# "PID PROGRAM ARGS".
servers() { run_processes "${1:-$prefix}" | grep -E '^[0-9]+ (Xvfb|pulseaudio) ' || true; }

# 1. run.sh and its whole process group killed while the renderer draws.
start_run 1
[ -n "$(servers)" ] || fail "run 1 has no display and sound server to look for"
# "PID NUMBER" of its display, whose lock and socket must go with it.
display=$(servers | sed -n 's/^\([0-9]*\) Xvfb :\([0-9]*\) .*/\1 \2/p')
signal_group KILL "$group"
{ wait "$group"; } 2>/dev/null
# The system ends them as the script goes; a moment is theirs to go.
until=$(( $(date +%s) + 15 ))
while [ -n "$(servers)" ] && [ "$(date +%s)" -lt "$until" ]; do
    sleep 0.5 # how often it looks again
done
left=$(servers)
if [ -z "$left" ]; then
    echo "ok: the killed run's display and sound server ended with it"
else
    fail "the killed run's display and sound server are still up 15 s after:"$'\n'"$left"
fi
# Its number may be another display's by now: only a lock that still names it is left.
set -- $display
if [ -z "$display" ]; then
    fail "run 1's display has no number to look for"
elif [ "$(tr -d ' \n' 2>/dev/null <"/tmp/.X$2-lock")" = "$1" ]; then
    fail "the killed run's display left its lock /tmp/.X$2-lock"
else
    echo "ok: the killed run's display removed its lock"
fi

# 2. A wine-run.sh killed where nothing can tie its servers to it (a PATH with every
# program of the system but setpriv), in a fresh prefix whose run was killed.
mkdir "$work/bin"
for program in /usr/bin/* /usr/sbin/*; do
    ln -s "$program" "$work/bin/" 2>/dev/null
done
rm -f "$work/bin/setpriv"
set -m
mkdir "$fresh"
: >"$fresh/.run-lock"
PATH=$work/bin VERDALMONT_WINEPREFIX=$fresh/prefix "$here/../../scripts/wine-run.sh" --host sleep 600 \
    >"$work/host.out" 2>&1 &
group=$!
set +m
groups+=("$group")
wait_until eval '[ "$(servers "$fresh/prefix" | wc -l)" -ge 2 ] && prefix_processes "$fresh/prefix" | grep -q "cmd\.exe /k" || ! kill -0 "$group" 2>/dev/null'
untied=$(servers "$fresh/prefix")
[ "$(wc -l <<<"$untied")" = 2 ] || fail "the untied run has no display and sound server to leave: ${untied:-none}"
# Each with its start: the next run takes a while, and their numbers may meanwhile go
# to other processes of the machine.
untied_starts=$(while read -r pid _; do echo "$pid $(process_start "$pid")"; done <<<"$untied")
signal_group KILL "$group"
{ wait "$group"; } 2>/dev/null

# The next run ends what both left.
start_run 2
said=$(grep "^run: ended what runs that were killed left running: " "$work/2.out")
display=$(grep -o 'Xvfb :[0-9]*' <<<"$untied")
if [ "$(wc -l <<<"$said")" = 1 ] && grep -q "a sound server (pulseaudio)" <<<"$said" &&
    grep -q -F "a virtual display ($display)" <<<"$said"; then
    echo "ok: the next run says in one line that it ended the killed run's display and sound server"
else
    fail "the next run says: ${said:-nothing of what the killed run left}"
fi
still=$(while read -r pid start; do same_process "$pid" "$start" && echo "$pid"; done <<<"$untied_starts")
[ -z "$still" ] && echo "ok: they are gone" || fail "still up: $still"
if grep -q -x -F "run: removed the fresh prefix that a killed run left, with its Wine session: $fresh" "$work/2.out" &&
    [ ! -e "$fresh" ] && [ -z "$(prefix_processes "$fresh/prefix")" ]; then
    echo "ok: the next run removes the killed run's fresh prefix with its Wine session, and says so"
else
    fail "the killed run's fresh prefix: $(ls -d "$fresh" 2>&1); its session: $(prefix_processes "$fresh/prefix")"
fi
grep -q "^run: the Wine session of the prefix $prefix was still up, left by an earlier run" "$work/2.out" &&
    echo "ok: the next run ends the Wine session the killed runs left" ||
    fail "the next run does not say that it ends the Wine session the killed runs left"
signal_group INT "$group"
wait "$group"
status=$?
[ "$status" = 0 ] && echo "ok: the next run ends with 0 after its stop" || fail "the next run ended with $status"
left=$(run_processes "$prefix")
[ -z "$left" ] && echo "ok: nothing of any run is left" || fail "left after the runs:"$'\n'"$left"
[ "$failures" = 0 ] || for name in 1 host 2; do
    echo "--- $name's output:"
    grep -v "^Status: Request" "$work/$name.out" | tail -n 25
done
exit "$failures"
