#!/usr/bin/env bash
# Runs the real renderer in testing mode in a scratch folder and checks what it leaves:
# exit code 0, the three numbered JPEG screenshots, and the log's system-information,
# adapter, device and enumeration lines.
#   renderer_testing_mode_test.sh RENDERER.exe WINE-RUN.sh
set -u
renderer=$1
wine_run=$2

scratch=$(mktemp -d "${TMPDIR:-/tmp}/verdalmont-testingmode.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1

log="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Halcyra/Verdalmont 3D Screensaver/Verdalmont.log"
rm -f "$log"

"$wine_run" "$renderer" /TESTINGMODE=3,2,1
code=$?
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

[ "$code" = 0 ] || fail "the renderer ended with exit code $code"

# The shots are named after the application.
for shot in Verdalmont01.jpg Verdalmont02.jpg Verdalmont03.jpg; do
    if [ ! -f "$shot" ]; then
        fail "no screenshot $shot"
        continue
    fi
    magic=$(head -c 3 "$shot" | od -An -tx1 | tr -d ' \n')
    [ "$magic" = ffd8ff ] || fail "$shot is not a JPEG (starts with $magic)"
    [ "$(stat -c %s "$shot")" -gt 1000 ] || fail "$shot is suspiciously small"
done
extra=$(ls | grep -v -x -e Verdalmont01.jpg -e Verdalmont02.jpg -e Verdalmont03.jpg)
[ -z "$extra" ] || fail "unexpected files in the current folder: $extra"

if [ ! -f "$log" ]; then
    fail "no log at $log"
else
    # The testing mode's clock starts at its fixed date.
    for line in "Verdalmont 3D Screensaver 1.1 (" "Build Hash: verdalmont_" "Architecture: x64" "Multimedia timer resolution: " \
        "Local date/time: 01.08.2022 01 01:35:25" "CPU: " " core 0 frequency: " "Microsoft Windows " \
        "User has administrative rights: " "Monitor 0 found. l: 0 r: " "Adapter description: " \
        "Chipset VendorId: " "Driver description: " "Caps = " "PixelShaderVersion = " \
        "Using device: HAL" "Available texture memory: " "Release m_pd3dDevice" "FinalCleanup" "Exit code: 0"; do
        grep -qF -- "$line" "$log" || fail "the log lacks \"$line\""
    done
fi

if [ "$failures" != 0 ]; then
    echo "---- files in the current folder:"
    ls -l
    [ -f "$log" ] && { echo "---- log:"; cat "$log"; }
    exit 1
fi
echo "testing mode: exit code 0, three screenshots, log complete"
