# Shell helpers of the scripts that record the sound server's null sink with parec
# while a program plays: sourced, not run.

. "$(dirname "${BASH_SOURCE[0]}")/entry_limit.sh"

# Waits until the recorder's stream takes the monitor's samples (on a busy machine
# parec can take seconds to get there); false, saying so, after LIMIT seconds (the
# entry's remaining time when not given).
wait_recording()
{
    local pid=$1 limit=${2:-$(entry_remaining)}
    local until=$(( $(date +%s) + limit ))
    while [ "$(date +%s)" -lt "$until" ]; do
        pactl list source-outputs 2>/dev/null | grep -q "application.process.id = \"$pid\"" && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1 # how often the sound server is asked
    done
    echo "FAIL: parec (process $pid) was not recording the sink's monitor after $limit s"
    return 1
}

# Waits until the recording holds 0.3 s more than it did when the scene ended: the
# scene's last samples, which the sink and the recorder still held, are in it.
wait_tail()
{
    local file=$1 i
    local wanted=$(( $(stat -c %s "$file") + 44100 * 4 * 3 / 10 ))
    # Ten seconds for 0.3 s of samples, which the sink delivers in real time: a sink
    # that nothing plays into may deliver nothing more (it rests), and then the tail is
    # silence; the wait must end for it.
    for i in $(seq 1 100); do
        [ "$(stat -c %s "$file")" -ge "$wanted" ] && return 0
        sleep 0.1
    done
    return 0
}
