#!/usr/bin/env bash
# run.sh's account of how the renderer ended: an exit code, a stop it asked for, a
# kill, or a crash, each said as what it was.
set -u
. "$(dirname "$0")/../../scripts/exit-status.sh"
failures=0
check()
{
    local got
    got=$(describe_exit "$1" "$2")
    if [ "$got" = "$3" ]; then echo "ok: $1 ($2): $got"; else echo "FAIL: $1 ($2): '$got', not '$3'"; failures=$((failures + 1)); fi
}
check 0 0 "ended with exit code 0"
check 0 1 "ended with exit code 0"
check 5 0 "ended with exit code 5"
check 128 0 "ended with exit code 128"
check 143 1 "was stopped (SIGTERM)"
check 143 0 "was ended by SIGTERM"
check 130 1 "was stopped (SIGINT)"
check 137 1 "was killed (SIGKILL)"
check 139 1 "crashed (SIGSEGV)"
check 134 0 "crashed (SIGABRT)"
check 255 0 "ended with exit code 255"
# A real crash, as a shell's wait reports it.
sh -c 'kill -SEGV $$'
check $? 1 "crashed (SIGSEGV)"
exit "$failures"
