#!/usr/bin/env bash
# What scripts/wine-run.sh promises, with a probe program in a Wine prefix, display
# and sound server of this test's own, as a run started beside the suite would have:
# exit codes and arguments pass through, what a program leaves running ends with it,
# a run that ends never ends a program that another run in the prefix started, what a
# program saves in the user's folders stays inside the prefix, and a prefix leaves its
# windows to a window manager only on the caller's display (a display the run starts
# has none). A program that fails before its first word is told with what Wine said,
# whose lines otherwise stay off the program's error stream, and nothing but wine-run
# speaks on that stream when a program is killed. A display number whose lock a killed
# server left is free; one whose lock names a running process is not. The display's key
# reaches no program as an argument. A process that gets the number of one the run
# started and that has ended (a start made again, a display killed from outside, a
# display or sound server that ended as it started) gets nothing of the run, which
# takes that one for ended; once a program's end is taken, its number is in no `kill` of
# wine-run's. The test runs where its process numbers are its own (own-numbers.sh).
#   wine_run_test.sh WINE-RUN.sh PROBE.exe
set -u
wine_run=$1
probe=$2
. "$(dirname "$0")/../support/entry_limit.sh"
. "$(dirname "$0")/take-number.sh"
. "$(dirname "$0")/own-numbers.sh"
own_numbers_test "$0" "$@"
[ "${3:-}" = "--inside" ] || . "$(dirname "$0")/own-session.sh" winerun
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
mark=$$.$RANDOM

# Whether the probe runs with TEXT on its command line: a process whose command line
# starts with the probe's path (Windows or Unix), not the scripts and launchers that
# carry the same words.
running()
{
    pgrep -f -- "^\"?([A-Za-z]:\\\\|/)[^ ]*$(basename "$probe") .*$1" >/dev/null
}

# Waits until such a process runs, or until none does; false when the entry's time is
# up first.
started()
{
    wait_until running "$1"
}
not_running()
{
    ! running "$1"
}
gone()
{
    wait_until not_running "$1"
}

# A loaded machine's Wine now and then fails to bring a program up, and the launcher
# says so and starts it again: that word is not the program's, and every case that
# reads what a run says leaves it out. The cases marked so below run with one start
# refused on purpose (VERDALMONT_RUN_EXIT_REFUSE_STARTS=1), as such a machine would.
restarts='^wine-run: the program did not start \(error [0-9]+\), starting it again'
without_restarts() { sed -E "/$restarts/d"; }

# Nested runs in one session, as the suite runs its programs.
if [ "${3:-}" != "--inside" ]; then
    "$wine_run" --host "$0" "$wine_run" "$probe" --inside || failures=$((failures + $?))
else
    for pair in "0 0" "7 7" "255 255" "256 1" "3221225477 5"; do
        set -- $pair
        "$wine_run" "$probe" exit "$1" >/dev/null 2>&1
        got=$?
        if [ "$got" = "$2" ]; then echo "ok: exit code $1 comes back as $2"; else fail "exit code $1 came back as $got, not $2"; fi
    done
    # Once `wait` has taken a program's end, its number is free for any process: wine-run
    # names it in no `kill` from then on, not even for a look (kill -0), while nothing
    # stops the run. Its commands are traced (to a descriptor of their own) to show it.
    trace="$(dirname "$VERDALMONT_WINEPREFIX")/trace"
    exec 19>"$trace"
    BASH_XTRACEFD=19 bash -x "$wine_run" "$probe" exit 0 >/dev/null 2>&1
    exec 19>&-
    asked=$(awk '/^\++ wait [0-9]+$/ { waited[$NF] = 1 }
        /^\++ kill( -[A-Z0-9]+)* [0-9]+$/ && ($NF in waited) { print; exit }' "$trace")
    if ! grep -q "^+* wait [0-9]" "$trace"; then
        fail "the traced run waited for nothing: $(head -c 300 "$trace")"
    elif [ -n "$asked" ]; then
        fail "wine-run named a number in a kill after its process had been waited for: $asked"
    else
        echo "ok: wine-run names no number in a kill once its process has been waited for"
    fi
    # A program that fails without a word is named with how it ended; one that said
    # something, or ended well, is left to speak for itself; either way whether Wine
    # needed a second start or not.
    # probe arguments | what wine-run adds on the error stream
    while IFS='|' read -r request expected; do
        # starts refused | the caller's WINEDEBUG (none: wine-run's own)
        for variant in "0 none" "1 none" "1 -all"; do
            read -r refused debug <<<"$variant"
            said=$(if [ "$debug" = none ]; then unset WINEDEBUG; else export WINEDEBUG=$debug; fi
                VERDALMONT_RUN_EXIT_REFUSE_STARTS=$refused "$wine_run" "$probe" $request 2>&1 >/dev/null |
                    tr -d '\r' | grep "^wine-run: " | without_restarts)
            starts=$([ "$refused" = 0 ] || echo ", after a start that did not come up")
            [ "$debug" = none ] || starts="$starts, with the caller's WINEDEBUG=$debug"
            if [ "$said" = "$expected" ]; then
                echo "ok: wine-run's word on \"$request\"$starts: ${expected:-none}"
            else
                fail "wine-run's word on \"$request\"$starts should be \"$expected\"; it said \"$said\""
            fi
        done
    done <<CASES
exit 7|wine-run: $(basename "$probe") wrote nothing and ended with Windows code 7 (0x00000007)
exit 3221225477|wine-run: $(basename "$probe") wrote nothing and ended with Windows code 3221225477 (0xC0000005)
exit 0|
unknown|
CASES
    # A start that Wine fails to bring up is tried again; one that never comes up fails
    # with the reason, and not as the program's own exit code.
    said=$(VERDALMONT_RUN_EXIT_REFUSE_STARTS=2 "$wine_run" "$probe" exit 7 2>&1 >/dev/null)
    got=$?
    again=$(grep -c "did not start (error 1359), starting it again" <<<"$said")
    if [ "$got" = 7 ] && [ "$again" = 2 ]; then
        echo "ok: a start that did not come up is tried again"
    else
        fail "after two failed starts: exit code $got, $again retries said: $said"
    fi
    said=$(VERDALMONT_RUN_EXIT_REFUSE_STARTS=5 "$wine_run" "$probe" exit 0 2>&1 >/dev/null)
    got=$?
    case "$got:$said" in
        125:*"cannot start the program (error 1359)"*) echo "ok: a start that never comes up fails with its reason" ;;
        *) fail "after five failed starts: exit code $got: $said" ;;
    esac
    # A start that Wine's loader breaks off because the page it shares with its server is
    # taken (the loader's heap, placed at random, may take it) is made again: the program
    # runs and says its words once. The page is taken here by a library preloaded into
    # the first Wine process that starts after the file "take" appears.
    taker=$(mktemp -d "${TMPDIR:-/tmp}/verdalmont-taker.XXXXXX")
    cat >"$taker/taker.c" <<'C'
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
__attribute__((constructor)) static void take_shared_page(void)
{
    char exe[4096];
    ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    const char* file = getenv("VERDALMONT_TAKE_SHARED_PAGE");
    /* Wine's loader runs its image again before it maps anything (WINELOADERNOEXEC set
     * then): a page taken before that would not stay taken. */
    if (length <= 0 || !file || !getenv("WINELOADERNOEXEC"))
        return;
    exe[length] = 0;
    const char* name = strrchr(exe, '/');
    if (name && strncmp(name, "/wine", 5) == 0 && !strstr(name, "server") && unlink(file) == 0)
    {
        mmap((void*)0x7ffe0000, 0x1000, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        /* The start's number in wine-run: the helper that started this process. */
        const char* note = getenv("VERDALMONT_TAKE_SHARED_PAGE_NOTE");
        FILE* noted = note ? fopen(note, "w") : NULL;
        if (noted)
        {
            fprintf(noted, "%d\n", (int)getppid());
            fclose(noted);
        }
    }
}
C
    if cc -shared -fPIC -o "$taker/taker.so" "$taker/taker.c"; then
        touch "$taker/take"
        LD_PRELOAD=$taker/taker.so VERDALMONT_TAKE_SHARED_PAGE=$taker/take "$wine_run" "$probe" args again \
            >"$taker/out" 2>"$taker/said"
        got=$?
        output=$(tr -d '\r' <"$taker/out")
        if [ -e "$taker/take" ]; then
            fail "no Wine process started with its shared page taken"
        elif [ "$got" = 0 ] && [ "$output" = "[again]" ] && [ -z "$(without_restarts <"$taker/said")" ]; then
            echo "ok: a start that Wine's loader broke off is made again, and the program runs once"
        else
            fail "after a start that Wine broke off: exit code $got, output \"$output\", said: $(cat "$taker/said")"
        fi
        # The number of the start that was broken off goes to another process while the
        # start made again runs (until the file "go" appears): the run's end must not
        # reach it.
        touch "$taker/take"
        LD_PRELOAD=$taker/taker.so VERDALMONT_TAKE_SHARED_PAGE=$taker/take VERDALMONT_TAKE_SHARED_PAGE_NOTE=$taker/first \
            VERDALMONT_ENTRY_LIMIT=$(entry_remaining) "$wine_run" "$probe" await "Z:${taker//\//\\}\\go" "again.$mark" \
            >/dev/null 2>&1 &
        run=$!
        first=""
        first_gone() { read -r first 2>/dev/null <"$taker/first" && ! kill -0 "$first" 2>/dev/null; }
        if ! started "again.$mark" || ! wait_until first_gone; then
            fail "no start made again after one that Wine broke off (its first start: ${first:-not noted})"
        elif ! numbers_here; then
            skip_taken "a start that Wine broke off"
        elif ! take_number "$first"; then
            fail "no process could be given the number $first of the start that Wine broke off"
        else
            touch "$taker/go"
            wait "$run"
            got=$?
            if [ "$got" = 0 ] && untouched "$taken"; then
                echo "ok: the process given the number of a start that was made again gets nothing of the run's end"
            else
                fail "the process given the number $first of the start made again $(untouched "$taken" &&
                    echo "was left alone" || echo "was signalled"); the run ended with $got"
            fi
            end_taken "$taken"
        fi
        touch "$taker/go"
        wait "$run"
    else
        fail "cannot build the library that takes Wine's shared page"
    fi
    rm -rf "$taker"
    output=$(VERDALMONT_RUN_EXIT_REFUSE_STARTS=1 "$wine_run" "$probe" args "a b" 'q"x' 'c\d' '' 'e\\"' 2>&1 |
        tr -d '\r' | without_restarts)
    expected=$(printf '[a b]\n[q"x]\n[c\\d]\n[]\n[e\\\\"]')
    if [ "$output" = "$expected" ]; then echo "ok: the arguments arrive as given"; else fail "the arguments arrived as: $output"; fi
    # Wine links the user's Pictures, Documents and Desktop to the Unix home; a file a
    # program saves there must land in the prefix, never beside the user's own files.
    name="verdalmont-wine-run-$mark.txt"
    saved=$("$wine_run" "$probe" save "$name" 2>/dev/null | tr -d '\r')
    in_home=$(find "$HOME" -maxdepth 2 -name "$name" 2>/dev/null)
    in_prefix=$(find "$VERDALMONT_WINEPREFIX/drive_c/users" -name "$name" -type f 2>/dev/null | wc -l)
    if [ -z "$in_home" ] && [ "$in_prefix" = 3 ]; then
        echo "ok: what a program saves in the user's folders stays in the prefix"
    else
        fail "the probe's files (${saved//$'\n'/, }) are in the home: ${in_home:-none}; in the prefix: $in_prefix of 3"
    fi
    find "$HOME" -maxdepth 2 -name "$name" -type f -delete 2>/dev/null
    left=$("$wine_run" "$probe" leave "left.$mark" 2>&1)
    case "$left" in *"left process"*) ;; *) fail "the probe started nothing to leave running: $left" ;; esac
    if gone "left.$mark"; then echo "ok: what a program left running ends with it"; else fail "the program's leftover still runs"; fi
    # A program that Wine cannot bring up (a DLL it needs is missing: a copy of the probe
    # that names one) fails before its first word; Wine's reason follows wine-run's word,
    # and every line on the error stream is wine-run's.
    here=$(dirname "$VERDALMONT_WINEPREFIX")
    missing="$here/missing.exe"
    perl -pe 's/SHELL32\.dll/SHELLXX.dll/i' "$probe" >"$missing"
    said=$(VERDALMONT_RUN_EXIT_REFUSE_STARTS=1 "$wine_run" "$missing" exit 0 2>&1 >/dev/null | tr -d '\r' | without_restarts)
    if grep -qx "wine-run: missing.exe wrote nothing and ended with Windows code 3221225781 (0xC0000135)" <<<"$said" &&
        grep -q "^wine-run: Wine said: .*err:module:.*SHELLXX.dll.* not found" <<<"$said" &&
        ! grep -qv "^wine-run: " <<<"$said"; then
        echo "ok: a program that Wine cannot bring up is told with Wine's reason"
    else
        fail "a program that Wine cannot bring up was told as: $said"
    fi
    # Wine's lines, here those of a program the probe starts, stay off the probe's own
    # error stream, which arrives as the probe wrote it; a caller's WINEDEBUG stands,
    # with Wine's lines where the caller looks.
    windows_missing="Z:${missing//\//\\}"
    theirs=$(WINEDEBUG=err+all "$wine_run" "$probe" start "$windows_missing" 2>&1 >/dev/null)
    VERDALMONT_RUN_EXIT_REFUSE_STARTS=1 "$wine_run" "$probe" start "$windows_missing" 2>"$here/start.said" >/dev/null
    without_restarts <"$here/start.said" >"$here/start.err"
    if ! grep -q "err:module:.*SHELLXX.dll" <<<"$theirs"; then
        fail "Wine said nothing of the missing DLL under the caller's WINEDEBUG: $theirs"
    elif ! grep -q -E "$restarts" "$here/start.said"; then
        fail "the run with a start refused on purpose said nothing of a start made again: $(cat "$here/start.said")"
    elif printf 'before\r\nafter\nno end' | cmp -s - "$here/start.err"; then
        echo "ok: a program's error stream arrives as it wrote it, Wine's lines apart"
    else
        fail "the probe's error stream arrived as: $(od -c "$here/start.err")"
    fi
    # Wine's server SIGKILLs a program whose Unix side is slow to exit, and a stop may:
    # bash would tell of such an end of a process of its own on its error stream; only
    # wine-run's own word of it may reach the caller.
    "$wine_run" "$probe" sleep 600000 0 "killed.$mark" >/dev/null 2>"$here/killed.err" &
    run=$!
    # The Wine process that wine-run started: the launcher that runs the probe.
    # It is not this shell's child: it is known by its start, taken before its command
    # line is read again.
    launcher_running()
    {
        launcher=$(pgrep -f -- "wine-run-exit-[0-9a-f]*\.exe .*killed\.$mark" | head -n 1)
        [ -n "$launcher" ] && launcher_start=$(process_start "$launcher") &&
            grep -q -F "killed.$mark" "/proc/$launcher/cmdline" 2>/dev/null
    }
    if started "killed.$mark" && wait_until launcher_running; then
        same_process "$launcher" "$launcher_start" && kill -KILL "$launcher"
        wait "$run"
        got=$?
        if [ "$got" = 137 ] && grep -q "^wine-run: " "$here/killed.err" && ! grep -qv "^wine-run: " "$here/killed.err"; then
            echo "ok: a program killed by SIGKILL leaves no word of bash's on the error stream"
        else
            fail "a program killed by SIGKILL: exit code $got, error stream: $(cat "$here/killed.err")"
        fi
        gone "killed.$mark" || fail "the killed run's program still runs"
    else
        fail "the program to kill did not start"
        running_child "$run" && kill -TERM "$run"
        wait "$run"
    fi
    # Runs of their own in one more prefix: on a display the run starts (no window
    # manager there) Wine manages the windows itself; on the caller's display (this
    # session's, standing for a user's desktop) the prefix is back at Wine's default.
    . "$(dirname "$0")/managed-setting.sh"
    other="$(dirname "$VERDALMONT_WINEPREFIX")/display-prefix"
    # display (own: DISPLAY unset | caller: this session's) | Managed afterwards | said as
    while IFS='|' read -r display expected said; do
        if [ "$display" = own ]; then
            env -u DISPLAY -u VERDALMONT_WINESERVER_SHARED VERDALMONT_WINEPREFIX="$other" \
                "$wine_run" "$probe" exit 0 >/dev/null 2>&1
        else
            env -u VERDALMONT_WINESERVER_SHARED VERDALMONT_WINEPREFIX="$other" \
                "$wine_run" "$probe" exit 0 >/dev/null 2>&1
        fi
        if ! managed=$(managed_setting "$other"); then
            fail "on $said: no registry file to read in $other"
        elif [ "$managed" = "$expected" ]; then
            echo "ok: on $said the prefix's Managed is \"$expected\""
        else
            fail "on $said the prefix's Managed is \"$managed\", not \"$expected\""
        fi
    done <<'CASES'
own|N|a display the run starts (no window manager)
caller||the caller's display, after a run on a display of its own
CASES
    # Display numbers of the test's own, far above those of other runs: one whose lock
    # names a running process is another server's; one whose lock and socket a server
    # killed outright left (its process is gone) is free, and the display started there
    # takes them over and removes them when it ends.
    setpriv --pdeathsig KILL sleep 600000 &
    holder=$!
    sleep 0 &
    wait $!
    ended=$!
    held=290 stale=291 made=0
    if (set -C; echo "$holder" >"/tmp/.X$held-lock" && echo "$ended" >"/tmp/.X$stale-lock") 2>/dev/null &&
        python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "/tmp/.X11-unix/X$stale"; then
        made=1
        # numbers tried | display and server taken, or what wine-run says
        while IFS='|' read -r numbers expected; do
            got=$(env -u DISPLAY -u XAUTHORITY VERDALMONT_DISPLAY_NUMBERS=$numbers "$wine_run" --host \
                sh -c 'echo "$DISPLAY $(basename "$(readlink "/proc/$(tr -d " " <"/tmp/.X${DISPLAY#:}-lock")/exe")")"' \
                2>&1 | grep -v "^wine-run: creating Wine prefix")
            if [ "$got" = "$expected" ]; then
                echo "ok: of the numbers $numbers, $got"
            else
                fail "of the numbers $numbers: \"$got\", not \"$expected\""
            fi
        done <<CASES
$held-$stale|:$stale Xvfb
$held-$held|wine-run: no free X display for Xvfb
CASES
        if [ ! -e "/tmp/.X$stale-lock" ] && [ ! -e "/tmp/.X11-unix/X$stale" ] &&
            [ "$(cat "/tmp/.X$held-lock")" = "$holder" ]; then
            echo "ok: the display that took over a stale lock removed it when it ended; the held one is as it was"
        else
            fail "after the runs: $(ls -l "/tmp/.X$held-lock" "/tmp/.X$stale-lock" "/tmp/.X11-unix/X$stale" 2>&1)"
        fi
    else
        fail "the display numbers $held and $stale are in use on this machine"
    fi
    for n in $held $stale; do
        [ "$(cat "/tmp/.X$n-lock" 2>/dev/null)" = "$holder" ] || [ "$(cat "/tmp/.X$n-lock" 2>/dev/null)" = "$ended" ] &&
            rm -f "/tmp/.X$n-lock"
    done
    [ "$made" = 1 ] && [ ! -e "/tmp/.X$stale-lock" ] && rm -f "/tmp/.X11-unix/X$stale"
    running_child "$holder" && kill "$holder"
    # A display of the run's own, on numbers of the test's own, with an xauth that notes
    # its arguments: the display's key (which the display's run reads from its file) must
    # be in none of them. Then the display is killed from outside, and its number given to
    # another process, which the run's end must not reach.
    stand_in=$(mktemp -d "${TMPDIR:-/tmp}/verdalmont-xauth.XXXXXX")
    xauth=$(command -v xauth)
    printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s/arguments"\nexec "%s" "$@"\n' "$stand_in" "$xauth" >"$stand_in/xauth"
    chmod +x "$stand_in/xauth"
    # Numbers apart from those above, a few of them: a suite beside this one runs this too.
    displays=292-299
    # (The display is the run's, not the inner shell's child: it is known by its start.)
    # shellcheck disable=SC2016 # expanded by the run's own shell
    inside='
        key=$("$1" -f "$XAUTHORITY" list | awk "{ print \$3 }")
        echo "key $key"
        . "$2"
        . "$3"
        xvfb=$(tr -d " \n" <"/tmp/.X${DISPLAY#:}-lock")
        start=$(process_start "$xvfb")
        [ "$(basename "$(readlink "/proc/$xvfb/exe")")" = Xvfb ] && same_process "$xvfb" "$start" &&
            kill -KILL "$xvfb"
        xvfb_gone() { ! same_process "$xvfb" "$start"; }
        wait_until xvfb_gone && numbers_here && take_number "$xvfb" && echo "taken $taken $taken_start $xvfb"'
    said=$(env -u DISPLAY -u XAUTHORITY PATH="$stand_in:$PATH" VERDALMONT_DISPLAY_NUMBERS=$displays \
        "$wine_run" --host bash -c "$inside" inside "$xauth" "$(dirname "$0")/../support/entry_limit.sh" \
        "$(dirname "$0")/take-number.sh" 2>"$stand_in/said")
    key=$(sed -n 's/^key //p' <<<"$said")
    if [ "${#key}" != 32 ] || [ ! -s "$stand_in/arguments" ]; then
        fail "the run's display had no key to look for (\"$key\"), or xauth was not called: $said $(grep "^wine-run: " "$stand_in/said")"
    elif grep -q -F -- "$key" "$stand_in/arguments"; then
        fail "the display's key was given to xauth as an argument: $(cat "$stand_in/arguments")"
    else
        echo "ok: the display's key reaches xauth on no command line"
    fi
    taken="" taken_start="" xvfb=""
    read -r _ taken taken_start xvfb < <(grep "^taken " <<<"$said")
    [ -n "$taken" ] || ! numbers_here || echo "the run's killed display: $said"
    judge_taken "$taken" "the run's killed display"
    end_taken "$taken" "$taken_start"
    # The killed display could not remove its lock and socket.
    for display in $(seq "${displays%-*}" "${displays#*-}"); do
        [ "$(tr -d ' \n' 2>/dev/null <"/tmp/.X$display-lock")" != "${xvfb:-none}" ] || rm -f "/tmp/.X$display-lock" "/tmp/.X11-unix/X$display"
    done
    rm -rf "$stand_in"
    # A virtual display or sound server that ends as it starts (another server took the
    # display's number, say) has ended when the run first pauses to look again: by then
    # its number is free, and here another process gets it. The run must take the server
    # for ended, and leave that process alone. Stand-ins of the two servers note their
    # numbers and end at the run's first pause, which a stand-in sleep holds until the
    # number has been given again.
    if ! numbers_here; then
        skip_taken "a display that ended as it started"
        skip_taken "a sound server that ended as it started"
    else
        stand_in=$(mktemp -d "${TMPDIR:-/tmp}/verdalmont-servers.XXXXXX")
        support=$(cd "$(dirname "$0")/../support" && pwd)
        # (Each with the test's own PATH: the stand-in sleep is the run's alone.)
        cat >"$stand_in/Xvfb" <<STAND_IN
#!/usr/bin/env bash
PATH="$PATH"
. "$support/entry_limit.sh"
noted="$stand_in/\$(basename "\$0")"
echo \$\$ >"\$noted.pid"
paused() { [ -e "\$noted.paused" ]; }
wait_until paused
STAND_IN
        cp "$stand_in/Xvfb" "$stand_in/pulseaudio"
        cat >"$stand_in/sleep" <<STAND_IN
#!/usr/bin/env bash
PATH="$PATH"
for noted in "$stand_in"/*.pid; do
    [ -e "\$noted" ] && [ ! -e "\${noted%.pid}.paused" ] || continue
    read -r pid <"\$noted"
    . "$support/entry_limit.sh"
    . "$(cd "$(dirname "$0")" && pwd)/take-number.sh"
    touch "\${noted%.pid}.paused"
    # Its number is free once the run has taken its end.
    ended() { [ ! -e "/proc/\$pid" ]; }
    wait_until ended && take_number "\$pid" && echo "\$taken \$taken_start" >"\${noted%.pid}.taken"
done
exec sleep "\$@"
STAND_IN
        chmod +x "$stand_in/Xvfb" "$stand_in/pulseaudio" "$stand_in/sleep"
        # server | what | how the run goes on without it | the run
        while IFS='|' read -r server what expected run; do
            eval "$run" </dev/null >/dev/null 2>"$stand_in/$server.said"
            said=$(grep "^wine-run: " "$stand_in/$server.said")
            [ "$said" = "$expected" ] || fail "the run with $what said: $said"
            taken="" taken_start=""
            read -r taken taken_start 2>/dev/null <"$stand_in/$server.taken"
            judge_taken "$taken" "$what"
            end_taken "$taken" "$taken_start"
        done <<'CASES'
Xvfb|a display that ended as it started|wine-run: no free X display for Xvfb|env -u DISPLAY -u XAUTHORITY PATH="$stand_in:$PATH" VERDALMONT_DISPLAY_NUMBERS=293-293 "$wine_run" --host true
pulseaudio|a sound server that ended as it started|wine-run: pulseaudio did not start; sound will be off|env -u PULSE_SERVER -u VERDALMONT_SOUND_LOG PATH="$stand_in:$PATH" "$wine_run" --host true
CASES
        rm -rf "$stand_in"
    fi
    exit "$failures"
fi

# Runs beside each other in one prefix: the first starts the prefix's server, then a
# second run's program starts; the first run is ended and must not take that program
# with it, which then ends by itself with 0 when told to.
# The first program runs until its run is ended: its sleep is far beyond any entry.
"$wine_run" "$probe" sleep 600000 0 "first.$mark" >/dev/null 2>&1 &
first=$!
started "first.$mark" || fail "the first run's program did not start"
go="$work/go"
VERDALMONT_ENTRY_LIMIT=$(entry_remaining) "$wine_run" "$probe" await "Z:${go//\//\\}" "second.$mark" >/dev/null 2>&1 &
second=$!
started "second.$mark" || fail "the second run's program did not start"
running_child "$first" && kill -TERM "$first"
wait "$first"
gone "first.$mark" || fail "the first run's own program still runs after its run ended"
touch "$go"
wait "$second"
status=$?
if [ "$status" = 0 ]; then
    echo "ok: a run that ends leaves the program of a run beside it running"
else
    fail "the second run's program ended with $status when the first run ended"
fi
exit "$failures"
