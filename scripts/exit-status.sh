# Says how a program ended, from the status a shell's `wait` gives: its own exit code,
# or the signal that ended it (128 + the signal's number). Sourced by run.sh:
#   describe_exit STATUS [STOPPED [WINDOWS_CODE]]
#       prints e.g. "crashed (SIGSEGV)"; STOPPED=1 when the caller itself asked it to
#       end; WINDOWS_CODE, when known, is the whole exit code Windows gave the program
#       (an exception's number, of which STATUS keeps only the low byte)
describe_exit()
{
    local status=$1 stopped=${2:-0} code=${3:-}
    if [ -n "$code" ] && [ "$code" -ge $((0x80000000)) ] 2>/dev/null; then
        local hex what
        hex=$(printf '0x%08X' "$code")
        case "$hex" in
            0xC0000005) what="access violation" ;;
            0xC00000FD) what="stack overflow" ;;
            0xC0000409) what="stack buffer overrun or fast fail" ;;
            0xC0000374) what="heap corruption" ;;
            0xC000001D) what="illegal instruction" ;;
            0xC0000094) what="integer division by zero" ;;
            0x80000003) what="breakpoint" ;;
            0xC000013A) what="Ctrl+C at its console" ;;
            *) what="exception" ;;
        esac
        echo "crashed ($what, exit code $hex)"
    elif [ "$status" -gt 128 ] && [ "$status" -le 192 ]; then
        local name
        name=$(kill -l $((status - 128)) 2>/dev/null) || name=$((status - 128))
        case "$name" in
            TERM | INT | HUP)
                if [ "$stopped" = 1 ]; then echo "was stopped (SIG$name)"; else echo "was ended by SIG$name"; fi ;;
            KILL) echo "was killed (SIGKILL)" ;;
            *) echo "crashed (SIG$name)" ;;
        esac
    elif [ "$status" = 0 ]; then
        if [ "$stopped" = 1 ]; then
            echo "ended with exit code 0 (closed by the stop)"
        else
            echo "ended with exit code 0 (by itself)"
        fi
    elif [ "$status" = 9 ]; then
        # The renderer runs once per Windows session: a later start ends the one running.
        echo "ended with exit code 9 (ended by another start of the renderer in the same Wine prefix)"
    else
        echo "ended with exit code $status"
    fi
}
