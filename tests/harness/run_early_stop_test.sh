#!/usr/bin/env bash
# run.sh stopped in its first second, while it sets up or builds, before the renderer
# starts: Ctrl+C (SIGINT to the run's process group, as a terminal gives it), pressed
# once or twice, and TERM or HUP sent to the script alone. Each stop ends the run at once
# with 0 and one line, "run: the run was stopped before the renderer started", and
# leaves nothing of it running: no set-up or build process (each carries the run's mark
# in its environment), no Wine process of its prefix. Each run builds in a new build
# folder of its own, which the stop finds being configured, or waiting for its lock
# (which the test holds: a build that says nothing for as long as the test likes), never
# in the suite's own build folder; ccache keeps its cache in the work folder, not in the
# home folder.
#   run_early_stop_test.sh RUN.sh
set -u
run=$1
. "$(dirname "$0")/own-session.sh" earlystop
. "$(dirname "$0")/../support/entry_limit.sh"
. "$(dirname "$0")/prefix-processes.sh"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
stop_line="run: the run was stopped before the renderer started"
group=""
trap 'end_leftovers; rm -rf "$work"' EXIT

# The processes of the run in $mark, one "PID PROGRAM" a line.
run_processes()
{
    local file pid
    for file in $(grep -l -s -z -x -F "VERDALMONT_EARLY_STOP_MARK=$mark" /proc/[0-9]*/environ); do
        pid=${file#/proc/}
        pid=${pid%/environ}
        echo "$pid $({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null | cut -c 1-100)"
    done
}
setting_up() { run_processes | grep -q "scripts/setup\.sh"; }
# A stop meant for the set-up that the run has gone past: its build has begun.
missed() { [ "$ready" = setting_up ] && [ -d "$build" ]; }
said() { grep -q -x -F -- "$1" "$out"; }
ended() { ! kill -0 "$group" 2>/dev/null; }
# What a run that failed its stop left running is ended here.
end_leftovers()
{
    [ -z "$group" ] || kill -TERM -- "-$group" 2>/dev/null
    local pid
    for pid in $(run_processes | cut -d ' ' -f 1); do kill -TERM "$pid" 2>/dev/null; done
}

# name | what the test waits for before the stop | the stop | the build folder's lock,
# held by the test or free | what the run may say after the stop besides its line: none
# (a set-up that finds everything ready and a build waiting for its folder say nothing)
# or the progress of a build being configured ("-- ..."), a line of which may come as
# the stop does
cases=(
    "set-up, Ctrl+C|setting_up|ctrl_c|free|none"
    "build configuring, Ctrl+C|said \"build: configuring \$build\"|ctrl_c|free|progress"
    "build waiting for its folder, Ctrl+C twice|said \"build: another build is using \$build; waiting for it to finish\"|ctrl_c_twice|held|none"
    "build configuring, TERM to run.sh|said \"build: configuring \$build\"|term|free|progress"
    "build waiting for its folder, HUP to run.sh|said \"build: another build is using \$build; waiting for it to finish\"|hup|held|none"
)
ctrl_c() { kill -INT -- "-$group"; }
ctrl_c_twice() { kill -INT -- "-$group"; kill -INT -- "-$group" 2>/dev/null; }
term() { kill -TERM "$group"; }
hup() { kill -HUP "$group"; }

number=0
for entry in "${cases[@]}"; do
    IFS='|' read -r name ready stop lock allowed <<<"$entry"
    # A stop meant for the set-up that came after it (the build had begun: its folder
    # is there) is tried again in a new run, a few times at most.
    for attempt in 1 2 3 4 5; do
        number=$((number + 1))
        out=$work/$number.out
        build=$work/build.$number
        mark=$work/$number
        if [ "$lock" = held ]; then
            mkdir -p "$build"
            exec 8>"$build/.build-lock"
            flock 8
        fi
        set -m
        VERDALMONT_EARLY_STOP_MARK=$mark BUILD_DIR=$build CCACHE_DIR=$work/ccache "$run" \
            </dev/null >"$out" 2>&1 8>&- &
        group=$!
        set +m
        wait_until eval "$ready || ended || missed"
        if ended; then
            fail "$name: the run ended before the stop: $(tail -n 5 "$out")"
            group=""
            exec 8>&-
            continue 2
        fi
        eval "$ready" || missed || fail "$name: not seen before the entry's limit: $ready"
        # The output so far; what comes after the stop is judged.
        before=$(wc -l <"$out")
        $stop
        # Quietly: bash would tell here of a run that the HUP ended ("Hangup").
        { wait "$group"; } 2>/dev/null
        status=$?
        left=$(run_processes; prefix_processes "$VERDALMONT_WINEPREFIX")
        end_leftovers
        group=""
        exec 8>&-
        [ "$ready" = setting_up ] && [ -d "$build" ] && continue
        break
    done
    if [ "$ready" = setting_up ] && [ -d "$build" ]; then
        fail "$name: in $attempt runs, no stop came before the build began"
        continue
    fi
    after=$(tail -n +$((before + 1)) "$out")
    if [ "$status" = 0 ]; then
        echo "ok: $name: the run ends with 0"
    else
        fail "$name: the run ended with $status"
    fi
    extra=$(grep -v -x -F -e "$stop_line" <<<"$after")
    [ "$allowed" = none ] || extra=$(grep -v '^-- ' <<<"$extra")
    if [ "$(grep -c -x -F -e "$stop_line" "$out")" = 1 ] && [ "$(tail -n 1 "$out")" = "$stop_line" ] &&
        [ -z "$extra" ]; then
        echo "ok: $name: it says one line after the stop: $stop_line"
    else
        fail "$name: after the stop it says:"$'\n'"${after:-(nothing)}"
    fi
    if [ -z "$left" ]; then
        echo "ok: $name: nothing of the run is left running"
    else
        fail "$name: the run has ended, and these of its processes still run:"$'\n'"$left"
    fi
done
[ "$failures" = 0 ] || for number in $(seq 1 "$number"); do
    echo "--- run $number:"
    tail -n 10 "$work/$number.out"
done
exit "$failures"
