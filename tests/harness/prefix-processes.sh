# Sourced by the harness tests that look for what a run left of a Wine session.
#   prefix_processes PREFIX   the processes of Wine (its loader's or its server's) that
#                             run in the prefix PREFIX, one "PID PROGRAM" a line
prefix_processes()
{
    local file pid
    for file in $(grep -l -s -z -x -F "WINEPREFIX=$1" /proc/[0-9]*/environ); do
        pid=${file#/proc/}
        pid=${pid%/environ}
        case "$(readlink "/proc/$pid/exe" 2>/dev/null)" in
            */wine*) echo "$pid $({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null | cut -c 1-60)" ;;
        esac
    done
}
