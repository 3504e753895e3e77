# Shell helpers of the scripts that record the sound server's null sink with parec
# while a program plays: sourced, not run.

# Waits until the recorder's stream takes the monitor's samples (on a busy machine
# parec can take seconds to get there); false, saying so, after a minute.
wait_recording()
{
    local pid=$1 i
    for i in $(seq 1 600); do
        pactl list source-outputs 2>/dev/null | grep -q "application.process.id = \"$pid\"" && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "FAIL: parec (process $pid) was not recording the sink's monitor after 60 s"
    return 1
}

# Waits until the recording holds 0.3 s more than it did when the scene ended: the
# scene's last samples, which the sink and the recorder still held, are in it.
wait_tail()
{
    local file=$1 i
    local wanted=$(( $(stat -c %s "$file") + 44100 * 4 * 3 / 10 ))
    for i in $(seq 1 100); do
        [ "$(stat -c %s "$file")" -ge "$wanted" ] && return 0
        sleep 0.1
    done
    # A sink that nothing plays into may deliver nothing more: the tail is silence.
    return 0
}
