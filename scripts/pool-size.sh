#!/usr/bin/env bash
# The size of the pool of Wine sessions a test run holds, from the cores this process
# may use (its affinity, as nproc counts them), not the machine's: a run confined by
# taskset sizes itself to what it has, whatever the build folder was configured with.
#
#   pool-size.sh sessions       as many sessions as half the cores, at least one (a
#                               session's test keeps about two busy: the program and
#                               Wine's server); VERDALMONT_SESSIONS chooses another count
#   pool-size.sh threads N      the rasteriser threads (Mesa's LP_NUM_THREADS) of each
#                               renderer when N sessions draw side by side: the cores
#                               shared out, at least one; llvmpipe's own choice, a thread
#                               a core for each renderer, puts N times as many threads
#                               on the cores, and each frame waits for its slowest
#   pool-size.sh spec FILE N    writes ctest's resource spec of N sessions to FILE
set -euo pipefail

die() { echo "pool-size: $*" >&2; exit 2; }

# nproc counts the affinity but also obeys OpenMP's variables, which are no business
# of ours.
cores() { env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc; }

whole() { case "$1" in '' | *[!0-9]* | 0) die "\"$1\" is no count of sessions" ;; esac; }

case "${1:-}" in
sessions)
    if [ -n "${VERDALMONT_SESSIONS:-}" ] && [ "$VERDALMONT_SESSIONS" != 0 ]; then
        whole "$VERDALMONT_SESSIONS"
        echo "$VERDALMONT_SESSIONS"
    else
        count=$(($(cores) / 2))
        echo $((count < 1 ? 1 : count))
    fi
    ;;
threads)
    whole "${2:-}"
    threads=$(($(cores) / $2))
    echo $((threads < 1 ? 1 : threads))
    ;;
spec)
    file=${2:?usage: pool-size.sh spec FILE N}
    whole "${3:-}"
    slots=""
    for ((slot = 0; slot < $3; slot++)); do
        slots+="${slots:+, }{\"id\": \"$slot\", \"slots\": 1}"
    done
    printf '{"version": {"major": 1, "minor": 0},\n  "local": [{"session": [%s]}]}\n' "$slots" >"$file.part"
    mv -f "$file.part" "$file"
    ;;
*) die "usage: pool-size.sh sessions | threads N | spec FILE N" ;;
esac
