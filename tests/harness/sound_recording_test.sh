#!/usr/bin/env bash
# Plays tones through DirectSound under Wine and looks for the wanted one in what the
# sound server's null sink put out: found when the program plays it, not found when
# it plays another tone or nothing.  Usage: sound_recording_test.sh TONE_EXE SOUNDPROBE
#
# A machine busy with other work can starve the program's sound thread: its stream
# runs dry and the recording holds gaps. The server's log counts each such underrun
# (scripts/wine-run.sh), so a recording without the tone is judged by it: with
# underruns the machine did not keep up and the case is played again (three times at
# most, then it fails saying so); without, the program played the wrong sound.
set -u
tone_exe=$1
probe=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/sink_recorder.sh"
. "$here/own-processes.sh"
wanted=880

[ -n "${PULSE_SERVER:-}" ] || { echo "FAIL: no sound server (PULSE_SERVER unset)"; exit 1; }
[ -f "${VERDALMONT_SOUND_LOG:-}" ] || { echo "FAIL: no sound server log (VERDALMONT_SOUND_LOG)"; exit 1; }
workdir=$(mktemp -d)
recorder=""
trap 'signal_child TERM "$recorder"; rm -rf "$workdir"' EXIT

underruns()
{
    grep -c "end of underrun" "$VERDALMONT_SOUND_LOG"
}

# Plays FREQUENCY for SECONDS while the sink is recorded; the probe's verdict on the
# wanted tone ("found" or "missing") and, apart, the underruns meanwhile.
play_and_listen()
{
    local frequency=$1 seconds=$2
    parec -d nullsink.monitor --format=s16le --rate=44100 --channels=2 --raw >"$workdir/recording.raw" &
    recorder=$!
    wait_recording "$recorder" || return 2
    local before
    before=$(underruns)
    "$here/../../scripts/wine-run.sh" "$tone_exe" "$frequency" "$seconds" >/dev/null ||
        { echo "FAIL: the tone program failed"; return 2; }
    wait_tail "$workdir/recording.raw"
    signal_child TERM "$recorder"
    wait "$recorder" 2>/dev/null
    recorder=""
    ran_dry=$(( $(underruns) - before ))
    probed=$("$probe" "$workdir/recording.raw" "$wanted")
    echo "  $probed" | head -n 1
    [[ $probed == *"tone found"* ]] && verdict=found || verdict=missing
}

failures=0
# name | frequency played | seconds | what the recording must show of the wanted tone
while IFS='|' read -r name frequency seconds expected; do
    for attempt in 1 2 3; do
        play_and_listen "$frequency" "$seconds" || exit 1
        [ "$verdict" = "$expected" ] && break
        [ "$ran_dry" -gt 0 ] || break
        echo "  $name: the tone is $verdict, and the sound server ran dry $ran_dry time(s) meanwhile:" \
             "the machine did not keep up (attempt $attempt of 3)"
    done
    if [ "$verdict" = "$expected" ]; then
        echo "ok: $name: the $wanted Hz tone is $verdict (the sound server ran dry $ran_dry time(s) meanwhile)"
    elif [ "$ran_dry" -gt 0 ]; then
        echo "FAIL: $name: the tone is $verdict; the sound server ran dry $ran_dry time(s) in each of 3 attempts:" \
             "the machine did not keep up"
        failures=$((failures + 1))
    else
        echo "FAIL: $name: the tone is $verdict, not $expected, with no underrun of the sound server:" \
             "the program played the wrong sound"
        failures=$((failures + 1))
    fi
done <<'CASES'
the wanted tone|880|2|found
another tone|660|2|missing
silence|0|2|missing
CASES
exit "$failures"
