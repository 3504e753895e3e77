#!/usr/bin/env bash
# Ends what runs of wine-run.sh that were killed left running, and says so in one line:
#   scripts/end-leftovers.sh WHO         (WHO starts the line: "run", "test")
#   scripts/end-leftovers.sh --mark PID  prints the mark of the process PID
# wine-run.sh marks the virtual display and the sound server it starts with its own
# process (VERDALMONT_OWNER=PID:START, START the process's start time, so that a number
# the system gave again names no other process) and ties them to its life where the
# system can (setpriv --pdeathsig). A process whose mark names a process that is gone
# outlived its run and is nobody's: it is ended here. Those of runs still going, and
# everything without the mark, are left alone. Prints nothing when it finds nothing.
# Runs given a scope (VERDALMONT_RUN_SCOPE, a test's own runs) mark with it what they
# start, and end only each other's leftovers: a test that leaves some on purpose finds
# them where it left them, whatever other runs of the machine do meanwhile.
set -u
who=${1:-run}
. "$(dirname "${BASH_SOURCE[0]}")/process-start.sh"

# "PID:START" of the running process PID, the form of the mark.
owner_mark()
{
    local start
    start=$(process_start "$1") || return 1
    echo "$1:$start${VERDALMONT_RUN_SCOPE:+:$VERDALMONT_RUN_SCOPE}"
}

if [ "$who" = --mark ]; then
    owner_mark "$2"
    exit
fi

left=()
starts=()
names=()
for file in $(grep -l -s -z '^VERDALMONT_OWNER=' /proc/[0-9]*/environ); do
    pid=${file#/proc/}
    pid=${pid%/environ}
    [ "$pid" != $$ ] || continue
    # Its own start, taken before its mark is read, by which the signals below reach it
    # and no process that gets its number after it has ended.
    start=$(process_start "$pid") || continue
    mark=$({ tr '\0' '\n' <"$file"; } 2>/dev/null | sed -n 's/^VERDALMONT_OWNER=//p' | head -n 1)
    # PID:START, then the scope when there is one: only this run's scope is looked at.
    scope=${mark#*:}
    scope=${scope#*:}
    [ "$scope" != "${mark#*:}" ] || scope=""
    [ "$scope" = "${VERDALMONT_RUN_SCOPE:-}" ] || continue
    owner=${mark%%:*}
    case "$owner" in '' | *[!0-9]*) continue ;; esac
    # Its owner runs when the process of that number started when the mark says.
    started=${mark#*:}
    running=$(owner_mark "$owner")
    running=${running#*:}
    [ -n "$running" ] && [ "${running%%:*}" = "${started%%:*}" ] && continue
    program=$(basename "$(readlink "/proc/$pid/exe" 2>/dev/null)")
    case "$program" in
        Xvfb) names+=("a virtual display (Xvfb $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | cut -d ' ' -f 2))") ;;
        pulseaudio) names+=("a sound server (pulseaudio)") ;;
        "") continue ;;
        *) names+=("$program") ;;
    esac
    left+=("$pid")
    starts+=("$start")
done
[ "${#left[@]}" = 0 ] && exit 0

# The processes of the list that are still those listed (a number may have been given
# again since), their numbers on standard output.
still_listed()
{
    local i
    for i in "${!left[@]}"; do
        same_process "${left[$i]}" "${starts[$i]}" && echo "${left[$i]}"
    done
    return 0
}
alive=$(still_listed)
[ -z "$alive" ] || kill -TERM $alive 2>/dev/null
for _ in $(seq 1 50); do
    [ -z "$(still_listed)" ] && break
    sleep 0.1 # how often it looks again
done
# Only what still runs after that is killed: none of those that ended meanwhile.
alive=$(still_listed)
[ -z "$alive" ] || kill -KILL $alive 2>/dev/null
list=$(printf '%s\n' "${names[@]}" | sort | paste -s -d ';' | sed 's/;/, /g')
echo "$who: ended what runs that were killed left running: $list"
