#!/usr/bin/env bash
# Runs a command while busy processes load the machine, and ends them when it ends:
# the suite under the load of a shared CI runner or a laptop doing other work.
#   scripts/busy.sh [-n COUNT] [COMMAND [ARGS...]]
# COUNT busy processes (default: the machine's core count), each spinning on a core
# at normal priority; COMMAND defaults to ./test.sh. Exits with the command's status.
set -u
count=$(nproc)
if [ "${1:-}" = "-n" ]; then
    [ $# -ge 2 ] && [ "$2" -ge 0 ] 2>/dev/null || { echo "busy: -n needs a count" >&2; exit 2; }
    count=$2
    shift 2
fi
[ $# -ge 1 ] || set -- "$(cd "$(dirname "$0")/.." && pwd)/test.sh"

busy=()
stop()
{
    local pid
    for pid in "${busy[@]}"; do
        kill "$pid" 2>/dev/null
    done
    for pid in "${busy[@]}"; do
        wait "$pid" 2>/dev/null
    done
    busy=()
}
trap stop EXIT
trap 'exit 130' INT TERM

for _ in $(seq 1 "$count"); do
    bash -c 'while :; do :; done' </dev/null >/dev/null 2>&1 &
    busy+=("$!")
done
echo "busy: $count busy processes on $(nproc) cores while: $*" >&2
started=$(date +%s)
status=0
"$@" || status=$?
echo "busy: the command ended with $status after $(( $(date +%s) - started )) s under load" >&2
exit "$status"
