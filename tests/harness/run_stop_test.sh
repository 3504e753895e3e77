#!/usr/bin/env bash
# run.sh's stop, as a terminal's Ctrl+C gives it: the renderer runs as the wallpaper on
# the script's own virtual display; an INT to the script's whole process group must
# close the renderer in order (the desktop given back, "Exit code: 0"), with the display
# still there, and the script must say so. The virtual display has no window manager,
# so the run's prefix leaves no window to one (a screensaver's close waited 2 s for it).
# The run, the first in its prefix, keeps no errors.txt for the word that it made the
# prefix. Two processes that the script started end before it, and their numbers go to
# other processes, which the script's end must not reach: the copier of what it says
# (here a stand-in tee that hands the copying on and ends at once) and the runner, whose
# number is taken as the script ends its Wine session (a stand-in wineserver does it). The
# test runs where its process numbers are its own (own-numbers.sh).
#   run_stop_test.sh RUN-RENDERER.sh RENDERER.exe
set -u
. "$(dirname "$0")/../support/entry_limit.sh"
. "$(dirname "$0")/take-number.sh"
. "$(dirname "$0")/own-numbers.sh"
own_numbers_test "$0" "$@"
. "$(dirname "$0")/run-test.sh" runstop "$@"
. "$here/managed-setting.sh"
# The processes given numbers: the copier's, this shell's child, and the runner's, known by
# its start (the stand-in wineserver, which gave it, has ended).
teller_taken="" runner_taken="" runner_taken_start=""
trap 'end_taken "$teller_taken"; end_taken "$runner_taken" "$runner_taken_start"; rm -rf "$work"' EXIT
mkdir "$work/bin"
# (A command in the background reads /dev/null unless given another input: the copier is
# given the stand-in's own, the run's pipe.)
printf '#!/bin/sh\necho $$ >"%s/teller"\nexec 3<&0\n"%s" "$@" <&3 3<&- &\necho $! >"%s/copier"\n' "$work" \
    "$(command -v tee)" "$work" >"$work/bin/tee"
cat >"$work/bin/wineserver" <<STAND_IN
#!/usr/bin/env bash
if [ "\$1" = -k ] && read -r runner 2>/dev/null <"$work/runner" && [ ! -e "$work/runner-taken" ] &&
    ! kill -0 "\$runner" 2>/dev/null; then
    . "$here/../support/entry_limit.sh"
    . "$here/take-number.sh"
    take_number "\$runner" && echo "\$taken \$taken_start" >"$work/runner-taken"
fi
exec "${VERDALMONT_WINESERVER:-/usr/lib/wine/wineserver}" "\$@"
STAND_IN
chmod +x "$work/bin/tee" "$work/bin/wineserver"

# With job control the script runs in a process group of its own, with INT at its
# default, as a command in the foreground of a terminal does.
set -m
PATH=$work/bin:$PATH VERDALMONT_WINESERVER=$work/bin/wineserver \
    "$run_renderer" "$renderer" "$work/pictures" /w > "$work/out" 2>&1 &
group=$!
set +m
# The copier has handed on and ended once the script has said its first lines (it takes
# the copier's start before); its number goes to another process.
teller_gone() { read -r teller 2>/dev/null <"$work/teller" && ! kill -0 "$teller" 2>/dev/null && grep -q "^run: " "$work/out"; }
teller=""
if ! wait_until teller_gone; then
    fail "the stand-in copier did not end (its number: ${teller:-not noted})"
elif ! numbers_here; then
    : # said with the others' at the end
elif take_number "$teller"; then
    teller_taken=$taken
else
    fail "no process could be given the number $teller of the copier that ended"
fi
wait_until eval '[ -f "$work/pictures/1/shore-002.jpg" ] || ! running_child "$group"'
[ -f "$work/pictures/1/shore-002.jpg" ] || fail "no second picture of the shore before the entry's limit"
# The runner is a child of the script's run proper, which the script started.
pgrep -P "$(pgrep -P "$group" -f "scripts/run-renderer-body.sh")" -f "scripts/wine-run.sh" >"$work/runner" ||
    fail "no runner (wine-run.sh) of the script's to note"
running_child "$group" && kill -INT -- "-$group"
wait "$group"
status=$?
# The copier that the stand-in handed on to copies the script's last words after it.
copier_gone() { ! kill -0 "$(cat "$work/copier")" 2>/dev/null; }
wait_until copier_gone || fail "the copier of what the script says did not end"
log=$(find "$VERDALMONT_WINEPREFIX/drive_c/users" -name Verdalmont.log | head -n 1)
if [ "$status" = 0 ]; then echo "ok: the script ends with 0 after the stop"; else fail "the script ended with $status"; fi
if grep -q "the renderer ended with exit code 0" "$work/out"; then
    echo "ok: the script says how the renderer ended"
else
    fail "the script's account: $(grep 'run: the renderer' "$work/out")"
fi
if [ -n "$log" ] && grep -q "Wallpaper mode ended: desktop settings restored" "$log" && grep -q "Exit code: 0" "$log"; then
    echo "ok: the renderer gave the desktop back and ended in order"
else
    fail "the renderer did not end in order; its log ends: $( [ -n "$log" ] && tail -n 5 "$log")"
fi
if managed=$(managed_setting "$VERDALMONT_WINEPREFIX"); then
    if [ "$managed" = N ]; then
        echo "ok: on the virtual display Wine manages the windows itself (no wait for a window manager)"
    else
        fail "the run's prefix leaves its windows to a window manager that the virtual display lacks (Managed=\"$managed\")"
    fi
else
    fail "the run's prefix has no registry file to read at $VERDALMONT_WINEPREFIX"
fi
if grep -q "X connection" "$work/out"; then fail "the display ended under the renderer"; else echo "ok: the display outlived the renderer"; fi
if ! grep -q "^wine-run: creating Wine prefix " "$work/out"; then
    fail "the run did not make its prefix: nothing to look for in errors.txt"
elif grep -q -s "^wine-run: creating Wine prefix " "$work/pictures/1/errors.txt"; then
    fail "the run's errors.txt holds the word that it made the prefix: $(cat "$work/pictures/1/errors.txt")"
else
    echo "ok: the word that the run made its prefix is not kept as an error"
fi
read -r runner_taken runner_taken_start 2>/dev/null <"$work/runner-taken"
judge_taken "$teller_taken" "the script's copier of what it says"
judge_taken "$runner_taken" "the script's runner"
[ "$failures" = 0 ] || { echo "--- output:"; grep -v "^Status: Request" "$work/out" | tail -n 20; }
exit "$failures"
