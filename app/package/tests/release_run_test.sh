#!/usr/bin/env bash
# Unpacks the release archive into an empty folder as a user does and runs what is in
# it: the folder holds exactly the programs, the wallpaper's picture and the notes
# (their title underlined to its length); the programs carry no debug information and
# stay within their download sizes (renderer 25 MB, screensaver file 2 MB); packing
# the same build again gives the same bytes of both archives; the renderer draws in
# testing mode from there (exit code 0, a JPEG shot); the screensaver file opens its
# settings dialog (/c) and ends with 0 when it is cancelled.
#   release_run_test.sh ARCHIVE DEBUG-ARCHIVE CMAKE CPACK CPACK-CONFIG OBJDUMP WINE-RUN.sh RELEASE_PROBE.exe
set -u
archive=$1
debug_archive=$2
cmake=$3
cpack=$4
cpack_config=$5
objdump=$6
wine_run=$7
probe=$8

[ -f "$archive" ] || { echo "FAIL: no $archive: build it with 'cmake --build build --target package'"; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/verdalmont-release.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/unpacked" "$scratch/shots"
(cd "$scratch/unpacked" && "$cmake" -E tar xf "$archive") || { echo "FAIL: $archive does not unpack"; exit 1; }
folder="$scratch/unpacked/Verdalmont 3D Screensaver"
renderer="$folder/Verdalmont 3D Screensaver.exe"
scr="$folder/Verdalmont 3D Screensaver.scr"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
. "$(dirname "$0")/../../../tests/support/entry_limit.sh"

listing=$(cd "$scratch/unpacked" && find . -type f | sort)
expected=$(printf '%s\n' "./Verdalmont 3D Screensaver/Background.bmp" "./Verdalmont 3D Screensaver/Install.txt" \
    "./Verdalmont 3D Screensaver/Verdalmont 3D Screensaver.exe" "./Verdalmont 3D Screensaver/Verdalmont 3D Screensaver.scr")
[ "$listing" = "$expected" ] || fail "the archive holds"$'\n'"$listing"$'\n'"instead of"$'\n'"$expected"

# The notes' title is underlined with as many "=" as it has characters.
notes="$folder/Install.txt"
if [ -f "$notes" ]; then
    title=$(sed -n '1{s/\r$//;p}' "$notes")
    underline=$(sed -n '2{s/\r$//;p}' "$notes")
    [ -n "$title" ] && [ "$underline" = "$(printf '%*s' "${#title}" '' | tr ' ' =)" ] ||
        fail "Install.txt's title \"$title\" (${#title} characters) is underlined with \"$underline\" (${#underline})"
fi

for program in "$renderer" "$scr"; do
    [ -f "$program" ] || continue
    sections=$("$objdump" -h "$program" | grep -o ' \.debug_[a-z_]*' | tr -d '\n')
    [ -z "$sections" ] || fail "$(basename "$program") still has$sections"
    "$objdump" -h "$program" | grep -q ' \.gnu_debuglink' || fail "$(basename "$program") has no debug link"
done

# What a user downloads: the stripped programs stay within these sizes (bytes).
for limit in "$renderer:25000000" "$scr:2000000"; do
    program=${limit%:*}
    [ -f "$program" ] || continue
    size=$(stat -c %s "$program")
    [ "$size" -le "${limit##*:}" ] || fail "$(basename "$program") is $size bytes, more than ${limit##*:}"
done

# Packing the same build again gives the same bytes: file times are fixed, not the
# packing's. (A difference also shows an archive older than the build: pack it anew.)
if (cd "$scratch" && "$cpack" --config "$cpack_config" -B "$scratch/repacked" >/dev/null 2>&1); then
    for packed in "$archive" "$debug_archive"; do
        cmp -s "$packed" "$scratch/repacked/$(basename "$packed")" ||
            fail "packing again gives other bytes than $(basename "$packed") (or it predates the last build or commit: pack anew)"
    done
else
    fail "cpack could not pack the build again"
fi

# The testing mode's shots go to the current folder.
cd "$scratch/shots" || exit 1
"$wine_run" "$renderer" /TESTINGMODE=1,2,1
code=$?
[ "$code" = 0 ] || fail "the renderer ended with exit code $code"
if [ -f Verdalmont01.jpg ]; then
    magic=$(head -c 3 Verdalmont01.jpg | od -An -tx1 | tr -d ' \n')
    [ "$magic" = ffd8ff ] || fail "Verdalmont01.jpg is not a JPEG (starts with $magic)"
else
    fail "the renderer saved no Verdalmont01.jpg (files: $(ls))"
fi

# The probe's waits last until the entry's limit, counted once from the entry's start.
said=$("$wine_run" "$probe" settings "Z:$(echo "$scr" | tr / '\\')") || fail "the settings dialog did not open and close"
echo "$said"
follows_entry_limit "$said" ||
    fail "the probe's waits follow another limit than the entry's own (${VERDALMONT_ENTRY_LIMIT:-600} s from ${VERDALMONT_ENTRY_STARTED:-no start noted})"

[ "$failures" = 0 ] || exit 1
echo "release: the unpacked renderer drew in testing mode and the settings dialog opened and closed"
