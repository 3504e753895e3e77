#!/usr/bin/env bash
# run.sh's account of how the renderer ended: an exit code, a stop it asked for, a
# kill, or a crash, each said as what it was.
set -u
. "$(dirname "$0")/../../scripts/exit-status.sh"
failures=0
# check STATUS STOPPED WINDOWS_CODE EXPECTED
check()
{
    local got
    got=$(describe_exit "$1" "$2" "$3")
    if [ "$got" = "$4" ]; then echo "ok: $1 ($2, $3): $got"; else echo "FAIL: $1 ($2, $3): '$got', not '$4'"; failures=$((failures + 1)); fi
}
check 0 0 "" "ended with exit code 0 (by itself)"
check 0 1 "" "ended with exit code 0 (closed by the stop)"
check 0 1 0 "ended with exit code 0 (closed by the stop)"
check 5 0 "" "ended with exit code 5"
check 5 0 5 "ended with exit code 5"
check 9 1 9 "ended with exit code 9 (ended by another start of the renderer in the same Wine prefix)"
check 5 0 3221225477 "crashed (access violation, exit code 0xC0000005)"
check 253 0 3221225725 "crashed (stack overflow, exit code 0xC00000FD)"
check 9 0 3221226505 "crashed (stack buffer overrun or fast fail, exit code 0xC0000409)"
check 3 1 2147483651 "crashed (breakpoint, exit code 0x80000003)"
check 1 0 3221225473 "crashed (exception, exit code 0xC0000001)"
check 128 0 "" "ended with exit code 128"
check 143 1 "" "was stopped (SIGTERM)"
check 143 0 "" "was ended by SIGTERM"
check 130 1 "" "was stopped (SIGINT)"
check 137 1 "" "was killed (SIGKILL)"
check 139 1 "" "crashed (SIGSEGV)"
check 134 0 "" "crashed (SIGABRT)"
check 255 0 "" "ended with exit code 255"
# A real crash, as a shell's wait reports it.
sh -c 'kill -SEGV $$'
check $? 1 "" "crashed (SIGSEGV)"
exit "$failures"
