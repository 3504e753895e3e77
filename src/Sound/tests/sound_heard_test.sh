#!/usr/bin/env bash
# Plays sound scenes on the real sound classes under Wine and checks what the sound
# server's null sink put out. Usage: sound_heard_test.sh SOUNDSCENES_EXE SOUNDMETER
set -u
scenes=$1
meter=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../../tests/support/sink_recorder.sh"
[ -n "${PULSE_SERVER:-}" ] || { echo "FAIL: no sound server (PULSE_SERVER unset)"; exit 1; }
# The recordings stay in the current folder (the build's test-run folder) for a
# person to listen to: raw signed 16-bit stereo at 44100 Hz.
workdir=$(pwd)
recorder=""
trap '[ -n "$recorder" ] && kill $recorder 2>/dev/null' EXIT
cd "$workdir"
failures=0

# record NAME SCENE ARGS...: the recording of one scene in NAME.raw.
record()
{
    local name=$1
    shift
    parec -d nullsink.monitor --format=s16le --rate=44100 --channels=2 --raw >"$workdir/$name.raw" &
    recorder=$!
    if ! wait_recording "$recorder"; then
        failures=$((failures + 1))
    fi
    "$here/../../../scripts/wine-run.sh" "$scenes" "$@" >"$workdir/$name.out" 2>&1
    local status=$?
    wait_tail "$workdir/$name.raw"
    kill "$recorder"
    wait "$recorder" 2>/dev/null
    recorder=""
    cat "$workdir/$name.out"
    if [ $status -ne 0 ]; then
        echo "FAIL: scene '$*' ended with $status"
        failures=$((failures + 1))
    fi
}

check()
{
    local what=$1
    shift
    if "$meter" "$@"; then
        echo "ok: $what"
    else
        echo "FAIL: $what"
        failures=$((failures + 1))
    fi
}

level()
{
    "$meter" "$1" active-rms | sed -n 's/.*RMS \([0-9.]*\),.*/\1/p'
}

record ambient100 ambient 100
record ambient50 ambient 50
check "the ambient loop is heard" ambient100.raw loud 0.02
full=$(level ambient100.raw)
half=$(level ambient50.raw)
# 50 % is -15.05 dB: an amplitude of 0.177 of the full one.
if awk -v a="$full" -v b="$half" 'BEGIN { r = b / a; printf "level ratio at 50 %%: %.3f (0.177 wanted)\n", r; exit !(r > 0.12 && r < 0.25) }'; then
    echo "ok: the ambient follows the sound volume"
else
    echo "FAIL: the ambient does not follow the sound volume"
    failures=$((failures + 1))
fi

record disabled disabled
check "sounds switched off: silence" disabled.raw silent
record muted muted
check "sounds off in wallpaper mode: silence" muted.raw silent

record wave wave
check "a wave sound is heard when the coast wave turns back" wave.raw loud 0.02

# Rise and fall are the times from 10 % to 90 % of the tone's amplitude (the volume
# scale is 50 dB a decade: about 0.56 s of a 1 s fade-in, 1.1 s of a 2 s fade-out).
# Hold runs from the end of the fade-in to the fade-out point 2 s before the end of
# the 6 s track, give or take the output's latency that the ring's position estimate
# does not see.
# A take in which the output ran dry (silent gaps in the tone, a busy machine's doing)
# moves every time after the gap: it is taken again while the entry's time allows
# (a minute is kept for the scenes after it), and only a take without gaps is judged.
limit=${VERDALMONT_ENTRY_LIMIT:-300}
take=1
while :; do
    record fade fade
    "$meter" fade.raw fade 440 | tee fade.txt
    gaps=$(sed -n 's/.*output gaps \([0-9.]*\) s.*/\1/p' fade.txt)
    awk -v g="${gaps:-none}" 'BEGIN { exit !(g != "none" && g > 0.1) }' || break
    [ $((SECONDS + 60)) -lt "$limit" ] || break
    echo "take $take of the fade has $gaps s of output gaps: taken again"
    take=$((take + 1))
done
if ! awk -v g="${gaps:-none}" 'BEGIN { exit !(g != "none" && g <= 0.1) }'; then
    echo "FAIL: no take of the fade without output gaps (last: ${gaps:-unreadable} s); its times are not judged"
    failures=$((failures + 1))
elif awk '/rise/ { gsub(",", ""); for (i = 1; i <= NF; ++i) { if ($i == "rise") r = $(i + 1); if ($i == "hold") h = $(i + 1); if ($i == "fall") f = $(i + 1) } }
        END { exit !(r >= 0.3 && r <= 1.0 && h >= 2.5 && h <= 4.2 && f >= 0.6 && f <= 1.7) }' fade.txt; then
    echo "ok: the music fades in over 1 s and out over 2 s at the fade-out point"
else
    echo "FAIL: the music's fades are off"
    failures=$((failures + 1))
fi

record playlist playlist
check "the user playlist plays the Ogg, then the WAV file" playlist.raw sequence 330 660

record lost lost-buffer
check "the sound survives a lost buffer" lost.raw fade 440

[ $failures -eq 0 ] && echo "all sound scenes heard as planned"
exit $failures
