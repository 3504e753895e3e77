#!/usr/bin/env bash
# run.sh's pictures folder when it cannot take the pictures: on a read-only file system,
# and on one that fills up during the run (a 256 KB file system, room for a picture or
# two). Each gets one plain line saying what happened and what to do, no raw error of a
# command, and an exit status that says the run failed; the full one also an honest
# count of the whole pictures, said as "1 picture" or "N pictures" (one picture of an
# older run lies loose in its folder, to be removed and counted so), and the renderer's
# log. The file systems are mounted in
# a mount namespace of the test's own (it runs as root), gone when it ends.
#   pictures_folder_test.sh RUN-RENDERER.sh RENDERER.exe
set -u
if [ -z "${VERDALMONT_OWN_MOUNTS:-}" ]; then
    VERDALMONT_OWN_MOUNTS=1 exec unshare --mount --propagation private bash "$0" "$@"
fi
run_renderer=$1
renderer=$2
. "$(dirname "$0")/own-session.sh" picturesfolder
. "$(dirname "$0")/../support/entry_limit.sh"
. "$(dirname "$0")/own-processes.sh"
trap 'umount "$work"/*/pictures 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# What a run.sh output must not hold: the words of a failing command or of bash itself.
raw_errors='write error|No space left on device|Read-only file system|^cp: |^mkdir: |^touch: |line [0-9]+: '

# Each case: its name and the mount options of its pictures folder.
cases=("read-only ro,size=256k" "full size=256k")
for entry in "${cases[@]}"; do
    name=${entry% *}
    folder=$work/$name/pictures
    mkdir -p "$folder"
    mount -t tmpfs -o "${entry##* }" "verdalmont-$name" "$folder" ||
        { fail "$name: cannot mount a file system for the pictures"; continue; }
    out=$work/$name.out
    [ "$name" = read-only ] || echo "not a picture" >"$folder/shore-001.jpg"
    set -m
    "$run_renderer" "$renderer" "$folder" >"$out" 2>&1 &
    group=$!
    set +m
    # Until the run ends by itself, as one whose folder fills up must. One that goes on is
    # stopped as a user would, in time for its stop (20 s before force) and this report.
    # The run is not stopped sooner, at a count of pictures that failed: a loaded machine
    # fails the next before the run has told the first, and a Ctrl+C then would cut into
    # the run's own stop and account.
    ended() { ! running_child "$group"; }
    until=$(( $(date +%s) + $(entry_remaining) - 60 ))
    while ! ended && [ "$(date +%s)" -lt "$until" ]; do
        sleep 0.2 # polling interval
    done
    signal_group INT "$group"
    wait "$group"
    status=$?
    log=$(find "$VERDALMONT_WINEPREFIX/drive_c/users" -name Verdalmont.log 2>/dev/null | head -n 1)
    told=$(grep -E "read-only|is full" "$out" | grep -E "make it writable|free some space")
    if [ "$(grep -c . <<< "$told")" = 1 ]; then
        echo "ok: $name: one line says what happened and what to do: $told"
    else
        fail "$name: no one line says what happened and what to do"
    fi
    if grep -E -q "$raw_errors" "$out"; then
        fail "$name: raw errors: $(grep -E "$raw_errors" "$out" | head -n 3)"
    else
        echo "ok: $name: no raw errors"
    fi
    if [ "$name" = read-only ]; then
        if [ "$status" != 0 ] && [ "$(grep -c . "$out")" = 1 ]; then
            echo "ok: $name: the run ends at once with $status, and starts nothing"
        else
            fail "$name: the run ended with $status after $(grep -c . "$out") lines"
        fi
        continue
    fi
    if [ "$status" != 0 ] && grep -q "^run: the renderer .*; the run failed: " "$out"; then
        echo "ok: $name: the run ends with $status, and its account says it failed"
    else
        fail "$name: the run ended with $status; its account: $(grep 'run: the renderer' "$out")"
    fi
    # Whole pictures end with the JPEG end-of-image marker.
    whole=0
    others=0
    for picture in "$folder"/1/shore-*.jpg; do
        [ -f "$picture" ] || continue
        if [ "$(tail -c 2 "$picture" | od -An -tx1 | tr -d ' \n')" = ffd9 ]; then whole=$((whole + 1)); else others=$((others + 1)); fi
    done
    said=$(grep -E "^run: [0-9]+ (whole )?pictures? of the shore (is|are) in " "$out")
    counted=$(sed -n -E 's/^run: ([0-9]+) .*/\1/p' <<<"$said")
    if [ "$counted" = "$whole" ] && [ "$others" = 0 ]; then
        echo "ok: $name: the run counts the whole pictures it leaves ($whole), and leaves no other"
    else
        fail "$name: the run counted \"$counted\" pictures; $whole whole and $others empty or cut off are there"
    fi
    # One picture, and any other count, each as English says it.
    # what the run says | the form it must take
    while IFS='|' read -r line form; do
        if [ -z "$line" ]; then
            fail "$name: the run did not say: $form"
        elif grep -q -E -x -- "$form" <<<"$line"; then
            echo "ok: $name: $line"
        else
            fail "$name: \"$line\" is not said as: $form"
        fi
    done <<CASES
$(grep "^run: removing .* of an older run from " "$out")|run: removing 1 picture of an older run from $folder
$said|run: $counted (whole )?$([ "$counted" = 1 ] && echo "picture of the shore is" || echo "pictures of the shore are") in .*
CASES
    if [ -n "$log" ] && grep -q "^run: its log.* ends:" "$out" && grep -qF "$(tail -n 1 "$log" | tr -d '\r')" "$out"; then
        echo "ok: $name: the run shows the renderer's log"
    else
        fail "$name: the renderer's log is not shown"
    fi
done
[ "$failures" = 0 ] || for entry in "${cases[@]}"; do
    echo "--- ${entry% *}:"
    grep -v "^Status: Request" "$work/${entry% *}.out" | tail -n 25
done
exit "$failures"
