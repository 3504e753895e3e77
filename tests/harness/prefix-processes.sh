# Sourced by the harness tests that look for what a run left of a Wine session.
#   prefix_processes PREFIX   the processes of Wine (its loader's or its server's) that
#                             run in the prefix PREFIX, one "PID PROGRAM" a line
#   run_processes PREFIX      those and the virtual display and sound server that
#                             wine-run.sh started for a run in PREFIX (they carry it in
#                             their environment too)
prefix_processes()
{
    processes_of "$1" '*/wine*'
}
run_processes()
{
    processes_of "$1" '*/wine* | */Xvfb | */pulseaudio'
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
