# Sourced by the harness tests that look for what a run left of a Wine session.
#   prefix_processes PREFIX   the processes of Wine (its loader's or its server's) that
#                             run in the prefix PREFIX, one "PID PROGRAM" a line
#   run_processes PREFIX      those and the virtual display and sound server that
#                             wine-run.sh started for a run in PREFIX (they carry it in
#                             their environment too)
#   end_run_processes SIGNAL PREFIX
#                             SIGNAL to each of run_processes PREFIX that is still the
#                             process found: its start is taken, and it is found in the
#                             prefix again, before it is signalled (one that ended
#                             meanwhile gives its number to another process)
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/process-start.sh"
prefix_processes()
{
    processes_of "$1" '*/wine*'
}
run_processes()
{
    processes_of "$1" '*/wine* | */Xvfb | */pulseaudio'
}

end_run_processes()
{
    local pid start
    for pid in $(run_processes "$2" | cut -d ' ' -f 1); do
        start=$(process_start "$pid") || continue
        grep -q -s -z -x -F "WINEPREFIX=$2" "/proc/$pid/environ" && same_process "$pid" "$start" &&
            kill "-$1" "$pid" 2>/dev/null
    done
    return 0
}

# processes_of PREFIX PATTERNS: the processes with PREFIX in their environment whose
# program's path matches one of the case PATTERNS ("A | B").
processes_of()
{
    local file pid exe
    for file in $(grep -l -s -z -x -F "WINEPREFIX=$1" /proc/[0-9]*/environ); do
        pid=${file#/proc/}
        pid=${pid%/environ}
        exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
        eval "case \"\$exe\" in $2) ;; *) continue ;; esac"
        echo "$pid $({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null | cut -c 1-60)"
    done
}
