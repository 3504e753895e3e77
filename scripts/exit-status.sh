# Says how a program ended, from the status a shell's `wait` gives: its own exit code,
# or the signal that ended it (128 + the signal's number). Sourced by run.sh:
#   describe_exit STATUS [STOPPED]   prints e.g. "crashed (SIGSEGV)"; STOPPED=1 when the
#                                    caller itself sent the signal that ended it
describe_exit()
{
    local status=$1 stopped=${2:-0}
    if [ "$status" -gt 128 ] && [ "$status" -le 192 ]; then
        local name
        name=$(kill -l $((status - 128)) 2>/dev/null) || name=$((status - 128))
        case "$name" in
            TERM | INT | HUP)
                if [ "$stopped" = 1 ]; then echo "was stopped (SIG$name)"; else echo "was ended by SIG$name"; fi ;;
            KILL) echo "was killed (SIGKILL)" ;;
            *) echo "crashed (SIG$name)" ;;
        esac
    else
        echo "ended with exit code $status"
    fi
}
