#!/usr/bin/env bash
# Plays a tone through DirectSound under Wine and finds it in what the sound
# server's null sink put out.  Usage: sound_recording_test.sh TONE_EXE SOUNDPROBE
set -u
tone_exe=$1
probe=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/sink_recorder.sh"
frequency=880

[ -n "${PULSE_SERVER:-}" ] || { echo "FAIL: no sound server (PULSE_SERVER unset)"; exit 1; }
workdir=$(mktemp -d)
trap 'kill $recorder 2>/dev/null; rm -rf "$workdir"' EXIT

parec -d nullsink.monitor --format=s16le --rate=44100 --channels=2 --raw >"$workdir/recording.raw" &
recorder=$!
wait_recording "$recorder" || exit 1
"$here/../../scripts/wine-run.sh" "$tone_exe" "$frequency" 2 || { echo "FAIL: the tone program failed"; exit 1; }
wait_tail "$workdir/recording.raw"
kill "$recorder"
wait "$recorder" 2>/dev/null

"$probe" "$workdir/recording.raw" "$frequency"
