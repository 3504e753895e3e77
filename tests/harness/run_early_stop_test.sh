#!/usr/bin/env bash
# run.sh stopped in its first second, while it sets up or builds, before the renderer
# starts: Ctrl+C (SIGINT to the run's process group, as a terminal gives it), pressed
# once or twice, and TERM or HUP sent to the script alone. Each stop ends the run at once
# with 0 and one line, "run: the run was stopped before the renderer started", and
# leaves nothing of it running: no set-up or build process (each carries the run's mark
# in its environment), no Wine process of its prefix. The stop in the set-up finds it
# waiting for its cache's lock, which the test holds (a cache of the test's own, which the
# set-up finds empty): a set-up with everything ready is over too soon to be caught on a
# busy machine. Each run builds in a new build folder of its own, which the stop finds
# being configured, or waiting for its lock (which the test holds too), never in the
# suite's own build folder; ccache keeps its cache in the work folder, not in the home
# folder. The stop that comes as run.sh hands over to the renderer's run, before that
# sets a stop of its own, is taken with a copy of run.sh whose set-up and build are
# stand-ins that have nothing to do, and whose renderer's run never sets its stop.
#   run_early_stop_test.sh RUN.sh
set -u
run=$1
. "$(dirname "$0")/own-session.sh" earlystop
. "$(dirname "$0")/../support/entry_limit.sh"
. "$(dirname "$0")/prefix-processes.sh"
. "$(dirname "$0")/own-processes.sh"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
stop_line="run: the run was stopped before the renderer started"
group=""
trap 'end_leftovers; rm -rf "$work"' EXIT

# The processes of the run in $mark, one "PID PROGRAM" a line.
run_processes()
{
    local pid
    for pid in $(marked "VERDALMONT_EARLY_STOP_MARK=$mark"); do
        echo "$pid $({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null | cut -c 1-100)"
    done
}
# The run's output file is there once its shell has forked.
said() { grep -q -x -F -- "$1" "$out" 2>/dev/null; }
ended() { ! running_child "$group"; }
# What a run that failed its stop left running is ended here: its group while its
# leader is still the test's running child, and each process that carries its mark,
# signalled right after the mark was read.
end_leftovers()
{
    [ -z "$group" ] || signal_group TERM "$group"
    signal_marked TERM "VERDALMONT_EARLY_STOP_MARK=$mark"
}

# name | what the test waits for before the stop | the stop | the lock the test holds:
# the build folder's, the set-up's cache's, or none | what the run may say after the
# stop besides its line: none (a set-up waiting for its cache and a build waiting for
# its folder say nothing more) or the progress of a build being configured: its
# configure's "-- ..." lines and, once that is done, ninja's "[N/M] ..." (on a busy
# machine the host tools' build starts before the stop comes). What the step writes
# until the stop reaches run.sh is shown: the lines counted before the stop are those
# the test read, not all that came before it. Anything else after the stop fails
# (ninja's "interrupted by user", an error, a second stop line).
cases=(
    "set-up, Ctrl+C|said \"setup: waiting for another set-up holding \$cache/.lock\"|ctrl_c|set-up|none"
    "build configuring, Ctrl+C|said \"build: configuring \$build\"|ctrl_c|none|progress"
    "build waiting for its folder, Ctrl+C twice|said \"build: another build is using \$build; waiting for it to finish\"|ctrl_c_twice|build|none"
    "build configuring, TERM to run.sh|said \"build: configuring \$build\"|term|none|progress"
    "build waiting for its folder, HUP to run.sh|said \"build: another build is using \$build; waiting for it to finish\"|hup|build|none"
)
ctrl_c() { signal_group INT "$group"; }
ctrl_c_twice() { signal_group INT "$group"; signal_group INT "$group"; }
term() { signal_child TERM "$group"; }
hup() { signal_child HUP "$group"; }

number=0
for entry in "${cases[@]}"; do
    IFS='|' read -r name ready stop lock allowed <<<"$entry"
    number=$((number + 1))
    out=$work/$number.out
    build=$work/build.$number
    mark=$work/$number
    # The set-up's cache: the machine's, which it finds ready, or the test's own.
    cache=${VERDALMONT_CACHE:-/var/cache/verdalmont}
    case "$lock" in
        build)
            mkdir -p "$build"
            exec 8>"$build/.build-lock"
            flock 8
            ;;
        set-up)
            cache=$work/cache.$number
            mkdir -p "$cache"
            exec 8>"$cache/.lock"
            flock 8
            ;;
    esac
    set -m
    VERDALMONT_EARLY_STOP_MARK=$mark VERDALMONT_CACHE=$cache BUILD_DIR=$build CCACHE_DIR=$work/ccache "$run" \
        </dev/null >"$out" 2>&1 8>&- &
    group=$!
    set +m
    wait_until eval "$ready || ended"
    if ended; then
        fail "$name: the run ended before the stop: $(tail -n 5 "$out")"
        group=""
        exec 8>&-
        continue
    fi
    eval "$ready" || fail "$name: not seen before the entry's limit: $ready"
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
    after=$(tail -n +$((before + 1)) "$out")
    if [ "$status" = 0 ]; then
        echo "ok: $name: the run ends with 0"
    else
        fail "$name: the run ended with $status"
    fi
    extra=$(grep -v -x -F -e "$stop_line" <<<"$after")
    [ "$allowed" = none ] || extra=$(grep -v -e '^-- ' -e '^\[[0-9]*/[0-9]*\] ' <<<"$extra")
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
# The hand-over: the stand-in renderer's run notes that it has been reached and waits,
# with no stop of its own, as the real one is until its first line has run.
handover=$work/handover
mkdir -p "$handover/scripts"
cp "$run" "$handover/run.sh"
printf '#!/usr/bin/env bash\necho "%s/deps"\n' "$handover" >"$handover/scripts/setup.sh"
printf '#!/usr/bin/env bash\n' >"$handover/scripts/build.sh"
printf '#!/usr/bin/env bash\n: >"%s/reached"\nwhile :; do sleep 0.1; done\n' "$handover" \
    >"$handover/scripts/run-renderer.sh"
chmod +x "$handover/run.sh" "$handover/scripts/"*.sh
for stop in ctrl_c term; do
    number=$((number + 1))
    out=$work/$number.out
    mark=$work/$number
    name="handing over to the renderer's run, $stop"
    rm -f "$handover/reached"
    set -m
    VERDALMONT_EARLY_STOP_MARK=$mark "$handover/run.sh" </dev/null >"$out" 2>&1 &
    group=$!
    set +m
    if ! wait_until eval '[ -f "$handover/reached" ] || ended'; then
        fail "$name: the renderer's run was not reached before the entry's limit"
    elif ended; then
        fail "$name: the run ended before the stop: $(tail -n 5 "$out")"
    else
        $stop
        { wait "$group"; } 2>/dev/null
        status=$?
        left=$(run_processes)
        if [ "$status" = 0 ] && [ "$(cat "$out")" = "$stop_line" ] && [ -z "$left" ]; then
            echo "ok: $name: the run ends with 0, says one line, and leaves nothing running"
        else
            fail "$name: the run ended with $status, said:"$'\n'"$(cat "$out")"$'\n'"and left running: ${left:-nothing}"
        fi
    fi
    end_leftovers
    group=""
done
[ "$failures" = 0 ] || for number in $(seq 1 "$number"); do
    echo "--- run $number:"
    tail -n 10 "$work/$number.out"
done
exit "$failures"
