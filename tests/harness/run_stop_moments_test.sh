#!/usr/bin/env bash
# run.sh's renderer run stopped at the moments that a loaded machine makes likely, each
# held open here on purpose, without Wine: the real run scripts, in a folder of the
# test's own, with a stand-in runner (scripts/wine-run.sh) that notes its start and each
# TERM it gets, and ends a second after the first (or, where a case says so, fails at
# once).
# A stop goes to the run's process group as a terminal's Ctrl+C does (or as a TERM to
# the group), and reaches every command the run has in the foreground then:
#   - while the run waits for a command substitution (mktemp, held), and for a pipeline
#     (find | wc, held): the run ends with 0 and one line, starts no runner and leaves
#     nothing running;
#   - while the run checks the runner that it has just started (that check held): the
#     runner is asked once to end, by one asker, and the run ends with 0 and its line;
#   - with the run's top process held in the fork that starts the part of the run that
#     no stop may cut short (strace), as a loaded machine holds it now and then, after
#     that part has said it takes stops: the stop is acted on, not lost. The fork is
#     held until the test lets it go, however long the new part takes to say so.
# And the asker that a stop starts after the runner has ended (the run's look at it
# held) sends nothing to the process given the runner's number meanwhile; this case runs
# where the test's process numbers are its own (own-numbers.sh), and says why it is
# skipped where they cannot be. And a runner that fails at once, before the run has looked at it (that look held until
# the runner has ended), is told by its own code, not taken for one that ended with 0; a
# command of the run's own that fails (a stand-in end-leftovers.sh) is named in one line,
# the last of the run's account, which still ends in order. And a runner that ends by
# itself while bash's list of jobs still lists it (a stand-in grep that says so) is waited
# for once: the run ends in order with its account.
#   run_stop_moments_test.sh SCRIPTS_FOLDER
set -u
source_scripts=$1
. "$(dirname "$0")/../support/entry_limit.sh"
. "$(dirname "$0")/take-number.sh"
. "$(dirname "$0")/own-numbers.sh"
own_numbers_test "$0" "$@"
. "$(dirname "$0")/own-processes.sh"
. "$source_scripts/process-start.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/verdalmont-stopmoments.XXXXXX")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
stop_line="run: the run was stopped before the renderer started"
group=""
# What is left of a run that failed its stop: found by its mark, each signalled right
# after its mark was read.
end_marked() { signal_marked KILL "VERDALMONT_STOP_MOMENTS_MARK=$work"; }
taken="" taken_start=""
tracer=""
# strace, which holds a fork of the run, lets it go when it ends (TERM: it leaves the run
# as it found it).
let_fork_go()
{
    [ -n "$tracer" ] || return 0
    running_child "$tracer" && kill -TERM "$tracer" 2>/dev/null
    wait "$tracer" 2>/dev/null
    tracer=""
}
trap 'let_fork_go; end_taken "$taken" "$taken_start"; end_marked; rm -rf "$work"' EXIT

mkdir -p "$work/scripts" "$work/bin"
for script in run-renderer.sh run-renderer-body.sh exit-status.sh process-start.sh end-leftovers.sh; do
    cp "$source_scripts/$script" "$work/scripts/" || fail "no $source_scripts/$script to copy"
done
# The stand-in renderer writes its log as the real one does, and closes in order when it
# is asked (a stand-in Wine's taskkill, which notes each request).
export VERDALMONT_CACHE=$work/cache VERDALMONT_WINEPREFIX=$work/prefixes/prefix
log_folder="$VERDALMONT_WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Halcyra/Verdalmont 3D Screensaver"
cat >"$work/scripts/wine-run.sh" <<EOF
#!/usr/bin/env bash
echo "start \$\$" >>"$work/runner.log"
[ "\${STAND_IN_RUNNER:-}" != fail ] || exit 125
if [ "\${STAND_IN_RUNNER:-}" = ends ]; then
    until [ -f "$work/runner-may-end" ]; do sleep 0.1; done
    exit 0
fi
trap 'echo "TERM \$\$" >>"$work/runner.log"; exit 143' TERM
mkdir -p "$log_folder"
printf '00:00:00 - Using device: stand-in\r\n' >"$log_folder/Verdalmont.log"
until [ -f "$work/closed" ]; do sleep 0.1; done
printf '00:00:01 - Exit code: 0\r\n' >>"$log_folder/Verdalmont.log"
EOF
cat >"$work/wine" <<EOF
#!/usr/bin/env bash
case "\$*" in *taskkill*) echo "taskkill \$\$" >>"$work/runner.log"; : >"$work/closed" ;; esac
EOF
chmod +x "$work/wine"
export VERDALMONT_WINE=$work/wine VERDALMONT_WINESERVER=/bin/true
# A command held once, where its arguments match: it says so ($work/held) and goes on
# when the test lets it ($work/go). NAME PATTERN [armed: only once $work/armed is there].
hold()
{
    cat >"$work/bin/$1" <<EOF
#!/usr/bin/env bash
pattern='$2'
case "\$*" in
    \$pattern)
        if { [ "${3:-}" != armed ] || [ -f "$work/armed" ]; } && mkdir "$work/held-once" 2>/dev/null; then
            : >"$work/held"
            while [ ! -f "$work/go" ]; do sleep 0.05; done
        fi ;;
esac
PATH=\${PATH#$work/bin:} exec $1 "\$@"
EOF
    chmod +x "$work/bin/$1"
}
# A command that lies where its arguments match: `grep -x -F -- PID`, as the run's look
# in bash's list of its jobs makes it, says that the runner runs once the runner's
# process has been taken up. Bash's list has said so of a runner it had taken up (a wait
# that a trap cut short), and a run that asked it waited for that runner for ever.
lie()
{
    cat >"$work/bin/$1" <<EOF
#!/usr/bin/env bash
pattern='$2'
case "\$*" in
    \$pattern)
        read -r _ runner 2>/dev/null <"$work/runner.log"
        if [ -n "\$runner" ] && [ "\$*" = "-x -F -- \$runner" ] && [ ! -e "/proc/\$runner" ]; then
            cat >/dev/null
            echo "\$runner"
            exit 0
        fi ;;
esac
PATH=\${PATH#$work/bin:} exec $1 "\$@"
EOF
    chmod +x "$work/bin/$1"
}
chmod +x "$work/scripts/"*.sh

# The run ends only leftovers of its own kind here, none of the machine's.
export VERDALMONT_RUN_SCOPE=$work
unset DISPLAY

runner_started() { [ -s "$work/runner.log" ]; }
held() { [ -f "$work/held" ]; }
ended() { ! running_child "$leader"; }
# None when the runner never started, which leaves no notes.
terms() { cat "$work/runner.log" 2>/dev/null | grep -c '^TERM '; }
asked() { cat "$work/runner.log" 2>/dev/null | grep -c '^taskkill '; }
# The stand-in renderer has written its log: the run takes it for started.
renderer_up() { [ -f "$log_folder/Verdalmont.log" ]; }
# strace holds the run's top process in its second fork, the one that starts the run
# proper (state "t"), until the test lets it go: as a loaded machine holds a fork now and
# then, while the run proper says that it takes stops (USR2, pending in the held process)
# and the stop comes.
held_by_strace() { grep -q '^State:[[:space:]]*t' "/proc/$group/status" 2>/dev/null; }
traced() { grep -q '^TracerPid:[[:space:]]*[1-9]' "/proc/$leader/status" 2>/dev/null; }
# Whether the signal NUMBER is set in the mask FIELD of the top process's status.
top_signal() { [ $(( 0x$(sed -n "s/^$1:[[:space:]]*//p" "/proc/$group/status" 2>/dev/null || echo 0) >> ($2 - 1) & 1 )) = 1 ]; }
held_in_start() { held_by_strace && top_signal SigCgt 2 && { top_signal SigPnd 12 || top_signal ShdPnd 12; }; }
ctrl_c() { kill -INT -- "-$group"; }
term_group() { kill -TERM -- "-$group"; }

# name | what the test holds (NAME PATTERN, or "strace" for every fork of the run's top
# process) | the moment of the stop | the stop | what the run must have done: "stopped"
# (its line, no runner), "asked once" (one TERM to the runner, its line), "acted on"
# (either, as far as the run had got), or its account of the renderer | runner mode
cases=(
    "Ctrl+C in a command substitution|mktemp *verdalmont-run.*|held|ctrl_c|stopped|"
    "TERM to the group in a pipeline|find */pictures -maxdepth 1 -name shore-\\*.jpg|held|term_group|stopped|"
    "Ctrl+C as the run checks the runner it started|grep -x -F -- [0-9]*|held && renderer_up|ctrl_c|asked once|"
    "Ctrl+C as the top process starts the run, held in its fork|strace|held_in_start|ctrl_c|acted on|"
    "a runner that fails at once, looked at after its end|grep -x -F -- [0-9]*|held|none|ended with exit code 125|fail"
    "a command of the run's own that fails|failing end-leftovers.sh|true|true|failed|"
    "Ctrl+C after the runner ended, its number given to another process|grep -x -F -- [0-9]* armed|runner_started|after_runner|stopped late|ends"
    "a runner that ended by itself while bash's jobs list it still|grep -x -F -- [0-9]* lying|runner_started|runner_ends|ended with exit code 0 (by itself)|ends"
)
runner_ends() { : >"$work/runner-may-end"; }
# The runner ends while the run waits for it, and the run's look at it after the wait is
# held: its number, free from then on, goes to another process, and the Ctrl+C comes.
after_runner()
{
    : >"$work/armed"
    : >"$work/runner-may-end"
    wait_until eval 'held || ended' && held || return 0
    local runner
    read -r _ runner <"$work/runner.log"
    if numbers_here; then
        take_number "$runner" || fail "$name: no process could be given the runner's number $runner"
    fi
    ctrl_c
}
number=0
for entry in "${cases[@]}"; do
    IFS='|' read -r name holding moment stop outcome mode <<<"$entry"
    number=$((number + 1))
    out=$work/$number.out
    rm -rf "$work/bin/"* "$work/held" "$work/held-once" "$work/go" "$work/runner.log" "$work/pictures" \
        "$work/closed" "$work/prefixes" "$work/armed" "$work/runner-may-end"
    launcher=()
    let_fork_go
    cp "$source_scripts/end-leftovers.sh" "$work/scripts/"
    if [ "${holding%% *}" = failing ]; then
        printf '#!/usr/bin/env bash\nexit 3\n' >"$work/scripts/${holding#* }"
    elif [ "$holding" = strace ]; then
        # The run starts once strace has taken hold of its process (it waits at a gate),
        # and strace holds the second fork that it makes for an hour: the test lets it
        # go. strace is not the run's parent, which tells the run's status, nor in its
        # group, which the stop reaches.
        rm -f "$work/gate"
        mkfifo "$work/gate"
        launcher=(bash -c 'read -r _ <"$0"; exec "$@"' "$work/gate")
    else
        pattern=${holding#* }
        armed=""
        [ "${pattern% armed}" = "$pattern" ] || { pattern=${pattern% armed}; armed=armed; }
        if [ "${pattern% lying}" != "$pattern" ]; then
            lie ${holding%% *} "${pattern% lying}"
        else
            hold ${holding%% *} "$pattern" $armed
        fi
    fi
    # As from a terminal, whatever this test was started from: a shell's background job
    # starts with INT ignored, and a run started so could not hear a Ctrl+C.
    set -m
    VERDALMONT_STOP_MOMENTS_MARK=$work STAND_IN_RUNNER=$mode PATH="$work/bin:$PATH" \
        env --default-signal=INT --default-signal=TERM --default-signal=HUP "${launcher[@]}" \
        "$work/scripts/run-renderer.sh" "$work/renderer.exe" "$work/pictures" </dev/null >"$out" 2>&1 &
    leader=$!
    set +m
    group=$leader
    if [ "$holding" = strace ]; then
        set -m
        strace -qq -o /dev/null -p "$leader" -e trace=clone,clone3 \
            -e inject=clone,clone3:delay_exit=3600s:when=2 </dev/null >/dev/null 2>&1 &
        tracer=$!
        set +m
        if wait_until eval 'traced || ! running_child "$tracer"' && traced; then
            echo >"$work/gate"
        else
            fail "$name: strace could not take hold of the run's process"
            let_fork_go
            end_marked
        fi
    fi
    if ! wait_until eval "$moment || ended" || ended; then
        fail "$name: the run ended, or did not reach the moment, before the stop: $(tail -n 3 "$out")"
    else
        case "$stop" in
            none)
                # The runner has ended before the run looks at it.
                wait_until eval 'read -r _ runner 2>/dev/null <"$work/runner.log" && ! kill -0 "$runner" 2>/dev/null' ;;
            *) $stop ;;
        esac
        # A check that could not see the moment it made fails: the stop must have come
        # while the top process was still held.
        if [ "$holding" = strace ] && ! held_by_strace; then
            fail "$name: the stop came after the run's top process went on"
        fi
        : >"$work/go"
    fi
    let_fork_go
    if ! wait_until ended; then
        fail "$name: the run did not end within the entry's limit"
        end_marked
    fi
    { wait "$leader"; } 2>/dev/null
    status=$?
    group=""
    left=$(marked "VERDALMONT_STOP_MOMENTS_MARK=$work")
    end_marked
    case "$outcome" in
        stopped)
            [ "$status" = 0 ] && [ "$(tail -n 1 "$out")" = "$stop_line" ] &&
                [ "$(grep -c -x -F "$stop_line" "$out")" = 1 ] && ! runner_started ;;
        "asked once")
            [ "$status" = 0 ] && [ "$(asked)" = 1 ] && [ "$(terms)" = 0 ] &&
                grep -q -x -F "run: the renderer ended with exit code 0 (closed by the stop)" "$out" ;;
        "acted on")
            [ "$status" = 0 ] && { [ "$(tail -n 1 "$out")" = "$stop_line" ] ||
                grep -q -x -F "run: the renderer ended with exit code 0 (closed by the stop)" "$out"; } &&
                [ "$(asked)" -le 1 ] ;;
        "stopped late")
            # Stopped after its runner had ended by itself: no renderer started, and the
            # stop is no failure.
            [ "$status" = 0 ] && [ "$(tail -n 1 "$out")" = "$stop_line" ] ;;
        failed)
            # One line that names the command, the last of what it says and of its account.
            said=$(tail -n 1 "$out")
            [ "$status" = 3 ] && [[ "$said" == "run: the run failed: "*'end-leftovers.sh" run' ]] &&
                [ "$(tail -n 1 "$work/pictures/1/account.txt" 2>/dev/null)" = "$said" ] && ! runner_started ;;
        "ended with exit code 0 (by itself)")
            [ "$status" = 0 ] && grep -q -x -F "run: the renderer $outcome" "$out" ;;
        *)
            [ "$status" = 125 ] && grep -q -x -F "run: the renderer $outcome" "$out" ;;
    esac
    if [ "$?" = 0 ]; then
        echo "ok: $name: the run ended with $status, as it should ($outcome)"
    else
        fail "$name: the run ended with $status, the runner $(runner_started && echo "started, was asked to close $(asked) times and got $(terms) TERM" || echo "never started"); it said:"$'\n'"$(cat "$out")"
    fi
    if [ "$stop" = after_runner ]; then
        judge_taken "$taken" "the runner, which ended before the stop's asker started"
        end_taken "$taken" "$taken_start"
        taken=""
    fi
    if [ -n "$left" ]; then
        fail "$name: processes of the run still ran after it ended: $left"
    fi
done
exit "$failures"
