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
. "$(dirname "${BASH_SOURCE[0]}")/own-processes.sh"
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
    local pid
    for pid in $(run_processes "$2" | cut -d ' ' -f 1); do signal_if_marked "$1" "$pid" "WINEPREFIX=$2"; done
    return 0
}

# processes_of PREFIX PATTERNS: the processes with PREFIX in their environment whose
# program's path matches one of the case PATTERNS ("A | B").
processes_of()
{
    local pid exe
    for pid in $(marked "WINEPREFIX=$1"); do
        exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
        eval "case \"\$exe\" in $2) ;; *) continue ;; esac"
        echo "$pid $({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null | cut -c 1-60)"
    done
}
