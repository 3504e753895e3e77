#!/usr/bin/env bash
# The pool of Wine sessions that a --host run of scripts/wine-run.sh holds for ctest's
# tests, in a prefix, display and sound server of this test's own: a run given a
# session ("id:N" in CTEST_RESOURCE_GROUP_0_SESSION) gets that session's display,
# sound server and prefix, no other session's nor the host run's; a later run in the
# same session gets the same ones and the same desktop process; a program's exit code
# passes through as elsewhere; the pool's size follows the cores the run may use; and
# the sessions' servers end with the host run, but for those that ended before it (a
# sound server, a desktop keeper): the processes that got their numbers meanwhile are
# left alone, and not even asked after. The test runs where its process numbers are its
# own (own-numbers.sh).
#   session_pool_test.sh WINE-RUN.sh PROBE.exe
set -u
wine_run=$1
probe=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
here=$(dirname "$0")
. "$here/../support/entry_limit.sh"
. "$here/take-number.sh"
. "$here/own-numbers.sh"
own_numbers_test "$0" "$@"

if [ "${3:-}" = "--inside" ]; then
    pids_file=$4
    # DISPLAY|PULSE_SERVER|WINEPREFIX of a run given the session `spec`.
    describe()
    {
        CTEST_RESOURCE_GROUP_0_SESSION=$1 "$wine_run" --host bash -c 'echo "$DISPLAY|${PULSE_SERVER:-}|$WINEPREFIX"'
    }
    host="$DISPLAY|${PULSE_SERVER:-}|$WINEPREFIX"
    first=$(describe "id:0,slots:1")
    second=$(describe "id:1,slots:1")
    again=$(describe "id:0,slots:1")
    # name | one | other | same (1) or apart in each of the three (0)
    while IFS='|' read -r name one other same; do
        IFS='#' read -r -a a <<<"${!one//|/#}"
        IFS='#' read -r -a b <<<"${!other//|/#}"
        if [ "$same" = 1 ]; then
            [ "${!one}" = "${!other}" ] && echo "ok: $name" || fail "$name: ${!one} against ${!other}"
        else
            apart=1
            for i in 0 1 2; do
                [ -n "${a[$i]:-}" ] && [ "${a[$i]:-}" != "${b[$i]:-}" ] || apart=0
            done
            [ "$apart" = 1 ] && echo "ok: $name" || fail "$name: ${!one} against ${!other}"
        fi
    done <<'CASES'
two sessions have their own display, sound server and prefix|first|second|0
a session is not the host run's session|first|host|0
a session's later run is in the same session|first|again|1
CASES
    said=$(CTEST_RESOURCE_GROUP_0_SESSION="id:1,slots:1" "$wine_run" "$probe" exit 7 2>&1 >/dev/null)
    code=$?
    [ "$code" = 7 ] && echo "ok: a program's exit code comes back from a session" ||
        fail "exit code 7 came back from a session as $code; it said: $said"
    # The session's desktop process lives as long as the session: a later program finds
    # the one an earlier program used, also after a pause that ends a desktop nobody uses.
    desktop=$(CTEST_RESOURCE_GROUP_0_SESSION="id:0,slots:1" "$wine_run" "$probe" desktop 2>/dev/null | tr -d '\r')
    # Longer than Wine keeps an unused desktop (a few seconds): the pause is the check's
    # condition, not a wait for anything.
    sleep 8
    later=$(CTEST_RESOURCE_GROUP_0_SESSION="id:0,slots:1" "$wine_run" "$probe" desktop 2>/dev/null | tr -d '\r')
    [ -n "$desktop" ] && [ "$desktop" = "$later" ] && echo "ok: a session keeps one desktop process" ||
        fail "the session's desktop process was \"$desktop\", eight seconds later \"$later\""
    # The pool's programs draw without Wine's command-stream thread, whose waits spin a
    # core each; a caller's own choice stands.
    d3d=$(CTEST_RESOURCE_GROUP_0_SESSION="id:1,slots:1" "$wine_run" "$probe" env WINE_D3D_CONFIG 2>/dev/null |
        tr -d '\r')
    chosen=$(env -u VERDALMONT_POOL -u VERDALMONT_POOL_PREFIXES -u VERDALMONT_SESSIONS WINE_D3D_CONFIG=csmt=1 \
        "$wine_run" --host bash -c 'echo "$WINE_D3D_CONFIG"')
    [ "$d3d|$chosen" = "csmt=0|csmt=1" ] &&
        echo "ok: a session's programs draw on their own thread, unless the caller chose" ||
        fail "Wine's Direct3D setting in a session: \"$d3d\"; chosen csmt=1, a host run had \"$chosen\""
    # A session's display has no window manager: Wine manages the windows itself.
    managed=$(CTEST_RESOURCE_GROUP_0_SESSION="id:1,slots:1" "$wine_run" --host bash -c \
        '"${VERDALMONT_WINE:-/usr/lib/wine/wine64}" reg query "HKCU\\Software\\Wine\\X11 Driver" /v Managed' 2>&1 |
        tr -d '\r')
    case "$managed" in
        *"Managed"*REG_SZ*N) echo "ok: a session's prefix leaves no window to a window manager" ;;
        *) fail "a session's prefix's Managed value: $managed" ;;
    esac
    CTEST_RESOURCE_GROUP_0_SESSION="id:x,slots:1" "$wine_run" "$probe" exit 0 >/dev/null 2>&1
    code=$?
    [ "$code" = 125 ] && echo "ok: an unknown session is refused" || fail "an unknown session gave $code, not 125"
    # The pool's size follows the cores the run may use (its affinity, as under taskset),
    # not the machine's: the sessions, ctest's resource spec of them, and the threads
    # each renderer rasterises with in a --host run (LP_NUM_THREADS), for the first
    # CORES cores this test may use.
    pool_size="$(dirname "$wine_run")/pool-size.sh"
    allowed=()
    IFS=, read -r -a ranges <<<"$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)"
    for range in "${ranges[@]}"; do
        for ((cpu = ${range%-*}; cpu <= ${range#*-}; cpu++)); do allowed+=("$cpu"); done
    done
    # cores | sessions asked for (none: the pool's own count) | sessions | threads
    while IFS='|' read -r cores asked sessions threads; do
        if [ "${#allowed[@]}" -lt "$cores" ]; then
            echo "not run here (${#allowed[@]} cores): a pool on $cores cores"
            continue
        fi
        cpus=$(IFS=,; echo "${allowed[*]:0:$cores}")
        got=$(VERDALMONT_SESSIONS=$asked taskset -c "$cpus" "$pool_size" sessions)
        taskset -c "$cpus" "$pool_size" spec "$pids_file.spec" "$got"
        listed=$(grep -o '"id"' "$pids_file.spec" | wc -l)
        if [ -z "$asked" ]; then
            # A --host run of its own, whose pool starts no session before its first test.
            lp=$(env -u VERDALMONT_POOL -u VERDALMONT_POOL_PREFIXES -u LP_NUM_THREADS -u VERDALMONT_SESSIONS \
                taskset -c "$cpus" "$wine_run" --host bash -c 'echo "$LP_NUM_THREADS"')
        else
            lp=$(taskset -c "$cpus" "$pool_size" threads "$got")
        fi
        [ "$got|$listed|$lp" = "$sessions|$sessions|$threads" ] &&
            echo "ok: on $cores cores${asked:+ with $asked sessions asked for}, $sessions sessions of $threads threads" ||
            fail "on $cores cores${asked:+ with $asked sessions asked for}: $got sessions ($listed in the resource file)" \
                "of $lp threads, not $sessions of $threads"
    done <<'CASES'
1||1|1
2||1|2
4||2|2
3||1|3
4|4|4|1
CASES
    # A session's sound server that is killed, and another's desktop keeper that is asked
    # to end (the last of its "pids"), before the pool ends; their numbers go to other
    # processes, which the pool's end must not reach, nor ask after. (They are the pool's,
    # not this shell's children: each is known by the start its session noted.)
    # session | line of its "pids" | program | how it is ended | what
    while IFS='|' read -r session line program end what; do
        pid="" start=""
        read -r pid start < <(sed -n "$line" "$VERDALMONT_POOL/$session/pids")
        ended() { ! same_process "$pid" "$start"; }
        if ! numbers_here; then
            : # said with the judgement after the run
        elif ! same_process "$pid" "$start" || [ "$(basename "$(readlink "/proc/$pid/exe")")" != "$program" ]; then
            fail "$what is not the $program that runs: $(cat "$VERDALMONT_POOL/$session/pids")"
        elif ! eval "$end" || ! wait_until ended; then
            fail "$what could not be ended"
        elif take_number "$pid"; then
            echo "$taken $taken_start $what" >>"$pids_file.taken"
        else
            fail "no process could be given the number $pid of $what"
        fi
    done <<'CASES'
0|2p|pulseaudio|kill -KILL "$pid"|a session's sound server
1|$p|wine64|echo exit 1<>"$VERDALMONT_POOL/$session/idle"|a session's desktop keeper
CASES
    cat "$VERDALMONT_POOL"/*/pids >"$pids_file"
    exit "$failures"
fi

. "$(dirname "$0")/own-session.sh" pool
# Wine's Direct3D setting is the pool's own choice here, not that of the run around. The
# host run's commands are traced, to show whether its end asks after a number it was
# given once (trace file on a descriptor of its own, which no nested run traces to).
exec 19>"$work/trace"
env -u WINE_D3D_CONFIG BASH_XTRACEFD=19 bash -x "$wine_run" --host "$0" "$wine_run" "$probe" --inside "$work/pids"
failures=$?
exec 19>&-
count=$(grep -c . "$work/pids" 2>/dev/null)
[ "${count:-0}" -ge 6 ] || fail "the pool listed ${count:-0} processes of its two sessions, not 6 or more"
. "$here/../../scripts/process-start.sh"
# Each line: a process's number and its start, by which a number given again since to
# another process is not taken for it.
alive=0
while read -r pid start; do
    same_process "$pid" "$start" && alive=$((alive + 1))
done <"$work/pids"
[ "$alive" = 0 ] && echo "ok: the sessions' servers end with the host run" ||
    fail "$alive of the sessions' processes still run after the host run ended"
# The pool's end knows them by the starts noted: a `kill` that names the number (kill -0
# too, a look at it) would reach or ask after the process that has it now. Wine's server
# of the session kills, as it ends, the number of the keeper that ended (whoever has it):
# the process given that one is not judged.
# what | judged whether it got a signal
while IFS='|' read -r what judged; do
    taken="" taken_start=""
    read -r taken taken_start _ 2>/dev/null < <(grep -F " $what" "$work/pids.taken" 2>/dev/null)
    if ! numbers_here || [ "$judged" = 1 ]; then
        judge_taken "$taken" "$what"
    elif [ -z "$taken" ]; then
        fail "the number of $what was given to no process"
    fi
    asked=$([ -z "$taken" ] || grep -E -- "^\++ kill( -[A-Z0-9]+)* $taken$" "$work/trace" | head -n 1)
    if ! numbers_here || [ -z "$taken" ]; then
        :
    elif [ -n "$asked" ]; then
        fail "the pool's end asked after the process given the number of $what: $asked"
    else
        echo "ok: the pool's end names not the number of $what, which had ended"
    fi
    end_taken "$taken" "$taken_start"
done <<'CASES'
a session's sound server|1
a session's desktop keeper|0
CASES
exit "$failures"
