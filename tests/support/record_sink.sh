#!/bin/bash
# Records SECONDS of the sound server's null sink into FILE for a test program under
# Wine, which cannot wait for a host program it starts: FILE appears only when the
# recording is whole (it grows as FILE.part), FILE.error says why when there is none.
#   record_sink.sh FILE SECONDS [WAIT]
# WAIT: the longest, in seconds, to wait for the sound server to take the recorder (the
# test's entry's remaining time, which the test gives; this shell cannot know it).
# The recording starts once parec takes the monitor's samples and ends when it holds
# SECONDS of them: what the sink put out then, however slowly a busy machine runs the
# recorder. A sink that nothing plays into may deliver fewer samples; past three
# times SECONDS (and five more) the recording ends with what came, which is silence.
set -u
# Started from Wine, the search path may be a Windows one.
export PATH=/usr/local/bin:/usr/bin:/bin
file=$1
seconds=$2
part="$file.part"
rm -f "$file" "$file.error" "$part"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/sink_recorder.sh"
. "$here/../harness/own-processes.sh"
wait=${3:-$(entry_remaining)}

fail()
{
    echo "$*" >"$file.error.part"
    mv -f "$file.error.part" "$file.error"
    exit 1
}

parec -d nullsink.monitor --format=s16le --rate=44100 --channels=2 --raw >"$part" &
recorder=$!
trap 'signal_child TERM "$recorder"' EXIT
wait_recording "$recorder" "$wait" >/dev/null || fail "parec was not recording the sink's monitor after $wait s"
wanted=$(awk -v s="$seconds" 'BEGIN { printf "%d", s * 44100 * 4 }')
limit=$(( $(date +%s) + $(awk -v s="$seconds" 'BEGIN { printf "%d", s * 3 + 5 }') ))
while [ "$(stat -c %s "$part")" -lt "$wanted" ] && [ "$(date +%s)" -lt "$limit" ]; do
    kill -0 "$recorder" 2>/dev/null || fail "parec ended while it recorded"
    sleep 0.05 # how often the recording's size is looked at
done
signal_child TERM "$recorder"
wait "$recorder" 2>/dev/null
trap - EXIT
[ "$(stat -c %s "$part")" -gt "$wanted" ] && truncate -s "$wanted" "$part"
mv -f "$part" "$file"
