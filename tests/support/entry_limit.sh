# The time a shell test's ctest entry has left, for the test's waits: sourced, not run.
# The entry's limit comes as VERDALMONT_ENTRY_LIMIT (600 s when started by hand); the
# first script of the entry to source this turns it into a deadline that the scripts
# it starts again (in a session of their own, say) share. A few seconds are kept back
# for the report.
if [ -z "${VERDALMONT_ENTRY_DEADLINE:-}" ]; then
    export VERDALMONT_ENTRY_DEADLINE=$(( $(date +%s) + ${VERDALMONT_ENTRY_LIMIT:-600} - SECONDS ))
fi

# Seconds the entry has left.
entry_remaining()
{
    local left=$(( VERDALMONT_ENTRY_DEADLINE - $(date +%s) - 5 ))
    [ "$left" -gt 1 ] && echo "$left" || echo 1
}

# wait_until COMMAND [ARGS...]: runs COMMAND every tenth of a second until it succeeds
# (true) or the entry's time is up (false).
wait_until()
{
    local until=$(( $(date +%s) + $(entry_remaining) ))
    until "$@"; do
        [ "$(date +%s)" -ge "$until" ] && return 1
        sleep 0.1 # how often it looks again
    done
}

# Whether a probe's word on the limit that its waits follow, "waits until the entry's
# limit: S s from MS" in what it SAID, names this entry's own limit and start (noted by
# wine-run.sh): a limit handed on as what is left of it would be counted down twice.
follows_entry_limit()
{
    local expected="waits until the entry's limit: ${VERDALMONT_ENTRY_LIMIT:-600} s from ${VERDALMONT_ENTRY_STARTED:-(no start noted)}"
    grep -q -x -F -- "$expected" <<<"${1//$'\r'/}"
}
