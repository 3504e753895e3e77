#!/usr/bin/env bash
# Reads a crash of the released renderer as its maker reads a user's: the stripped
# renderer from the release archive crashes (/CRASHTEST), the probe takes the crash's
# offset in the renderer's image from the minidump, and addr2line names the function
# at that offset from the separate debug file of the debug archive. It must be the
# function the forced crash happens in.
#   release_crash_test.sh ARCHIVE DEBUG_ARCHIVE CMAKE OBJDUMP ADDR2LINE WINE-RUN.sh RELEASE_PROBE.exe
set -u
archive=$1
debug_archive=$2
cmake=$3
objdump=$4
addr2line=$5
wine_run=$6
probe=$7
expected="CrashReport::ForceCrashIfAsked(char const*)"

for file in "$archive" "$debug_archive"; do
    [ -f "$file" ] || { echo "FAIL: no $file: build it with 'cmake --build build --target package'"; exit 1; }
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/verdalmont-crash.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && "$cmake" -E tar xf "$archive" && "$cmake" -E tar xf "$debug_archive") ||
    { echo "FAIL: the archives do not unpack"; exit 1; }
folder="$scratch/Verdalmont 3D Screensaver"
renderer="$folder/Verdalmont 3D Screensaver.exe"
debug="$renderer.debug"
[ -f "$debug" ] || { echo "FAIL: the debug archive has no $(basename "$debug")"; exit 1; }

# The probe's waits last until the entry's limit, counted once from the entry's start.
report=$("$wine_run" "$probe" crash "Z:$(echo "$renderer" | tr / '\\')")
code=$?
echo "$report"
. "$(dirname "$0")/../../../tests/support/entry_limit.sh"
follows_entry_limit "$report" || {
    echo "FAIL: the probe's waits follow another limit than the entry's own (${VERDALMONT_ENTRY_LIMIT:-600} s from ${VERDALMONT_ENTRY_STARTED:-no start noted})"
    exit 1
}
[ "$code" = 0 ] || { echo "FAIL: no crash offset from the minidump"; exit 1; }
offset=$(echo "$report" | sed -n 's/^offset \(0x[0-9a-f]*\)\r\{0,1\}$/\1/p')
[ -n "$offset" ] || { echo "FAIL: the probe named no offset"; exit 1; }

# The debug file keeps the program's headers: the address the debug information uses
# is the image base it was linked at plus the offset.
base=$("$objdump" -p "$debug" | awk '$1 == "ImageBase" { print $2 }')
[ -n "$base" ] || { echo "FAIL: $debug has no image base"; exit 1; }
address=$(printf '0x%x' $((0x$base + offset)))
named=$("$addr2line" -f -C -e "$debug" "$address")
echo "addr2line $address: $named"
function=$(echo "$named" | head -n 1)
if [ "$function" != "$expected" ]; then
    echo "FAIL: the crash at $address is named \"$function\", not \"$expected\""
    exit 1
fi
# The stripped renderer alone names nothing: the name came from the debug file.
stripped=$(cd "$scratch" && mv "$debug" "$scratch/moved.debug" && "$addr2line" -f -C -e "$renderer" "$address" | head -n 1)
if [ "$stripped" = "$expected" ]; then
    echo "FAIL: the stripped renderer names the crash without its debug file"
    exit 1
fi
echo "release crash: $offset into the renderer is $function"
