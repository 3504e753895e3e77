#!/usr/bin/env bash
# Sets everything up, builds the programs, and starts the renderer under Wine: in a window on
# your display when DISPLAY is set, else on a virtual display (Xvfb), where nobody
# can see it: then a picture of the running shore is saved every few seconds into
# build/run-pictures/N (N counting the runs) until you press Ctrl+C, which ends the
# renderer and everything this script started.
# Arguments are passed to the renderer, e.g. ./run.sh /w for the wallpaper mode.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"

# The forms people type for help, Unix and Windows alike and in any case: none of them
# starts anything. "/?" and "-?" are quoted: a bare "?" matches any one character, and
# every two-letter switch (/w, /s, -w) would be taken for help.
first=${1:-}
case "${first,,}" in
    -h | --help | -help | help | /h | /help | '/?' | '-?')
        cat <<'USAGE'
Usage: ./run.sh [RENDERER SWITCHES]

Sets everything up, builds, and starts the renderer under Wine: in a window when
DISPLAY is set, else on a virtual display, saving a picture of the shore every 5
seconds into build/run-pictures/N (this run's folder, with its log) until Ctrl+C.
Says at the end how the renderer ended, and why.

The renderer's switches (anything else is logged as unknown and ignored):
  (none)                         the screensaver
  /w                             the animated wallpaper behind the desktop icons
  /a                             with /w: write the wallpaper's start-up entry
  /TESTINGMODE=SHOTS,FIRST,EVERY save SHOTS pictures, the first after FIRST seconds,
                                 then every EVERY seconds, and end
  /SHOWNORES                     show the "please reinstall" message and end
USAGE
        exit 0
        ;;
esac

# The set-up and the build run as steps in a session of their own, which the terminal's
# Ctrl+C does not reach, with their output read here line by line: a stop (Ctrl+C, or
# TERM or HUP to this script alone) acts at once, where bash would run its trap only
# after a program in the foreground had ended, and ends the step with everything it
# started. Once stopped, nothing more of the step's output is shown. A second stop
# changes nothing.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/verdalmont-steps.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
step=""
stopped=0

# Ends the running step: TERM to its process group (ninja and setup.sh end what they
# started themselves), then a wait for everything of its session, ten seconds at most
# before the rest is killed.
end_step()
{
    kill -TERM -- "-$step" 2>/dev/null || true
    wait "$step" 2>/dev/null || true
    for _ in $(seq 1 100); do
        pgrep -s "$step" >/dev/null || return 0
        sleep 0.1 # how often it looks again
    done
    pkill -KILL -s "$step" 2>/dev/null || true
}

stop_early()
{
    stopped=1
    # Its step is forking: the stop is taken up as soon as the step's number is known.
    [ "$step" != starting ] || return 0
    trap '' INT TERM HUP
    [ -z "$step" ] || end_step
    echo "run: the run was stopped before the renderer started"
    exit 0
}
trap stop_early INT TERM HUP

# What a step that has nothing to do says: the set-up that finds the libraries ready,
# and a build with nothing to compile: ninja's checks and the steps that run at every
# build (the build hash, written anew, and the host tools' own build, which finds its
# work done); also once another run's step that it waited for has finished.
idle_line()
{
    case "$1" in
        "setup: checking Debian packages" | "setup: computing the dependency cache key" | \
            "setup: dependencies up to date ("*")" | "build: building "* | "ninja: no work to do." | \
            "build: the other build has finished" | \
            "["*"] Re-checking globbed directories..." | "["*"] Writing the build hash" | \
            "["*"] Performing build step for '"*"'" | "["*"] No install step for '"*"'" | \
            "["*"] Completed '"*"'")
            return 0 ;;
    esac
    return 1
}

# A step that waits for another run's set-up or build says so at once, and is no busier
# for it: what it says after is held back as before.
waiting_line()
{
    case "$1" in
        "setup: waiting for another set-up holding "* | "build: another build is using "*"; waiting for it to finish")
            return 0 ;;
    esac
    return 1
}

# run_step COMMAND...: runs a step, showing what it says on its error stream as it
# comes once it does work (a first build takes many minutes); until then its lines are
# held back, and shown only if it fails (but for its word that it waits, shown at once).
# Its standard output goes to $scratch/out.
run_step()
{
    local line held=() busy=0 status=0
    step=starting
    exec 5< <(exec setsid "$@" 2>&1 >"$scratch/out" </dev/null)
    step=$!
    [ "$stopped" = 0 ] || stop_early
    while IFS= read -r line <&5 || [ -n "$line" ]; do
        if [ "$busy" = 0 ]; then
            if idle_line "$line"; then
                held+=("$line")
                continue
            fi
            if waiting_line "$line"; then
                printf '%s\n' "$line" >&2
                continue
            fi
            busy=1
            [ "${#held[@]}" = 0 ] || printf '%s\n' "${held[@]}" >&2
        fi
        printf '%s\n' "$line" >&2
    done
    exec 5<&-
    wait "$step" || status=$?
    step=""
    if [ "$status" != 0 ]; then
        [ "$busy" = 1 ] || [ "${#held[@]}" = 0 ] || printf '%s\n' "${held[@]}" >&2
        exit "$status"
    fi
}

run_step scripts/setup.sh
IFS= read -r deps <"$scratch/out" || true
# Only what runs: the two programs and the content the host tools make for them, not
# the tests and benchmarks (./test.sh builds those in the same build folder).
run_step scripts/build.sh "$deps" renderer screensaver
rm -rf "$scratch"

# The run goes on in this process, read from run-renderer.sh, and not in a new program:
# this script's stop holds until that script sets its own. A new program would start
# with no stop of either set, and a Ctrl+C at that moment would end it without a word.
build=${BUILD_DIR:-$root/build}
. scripts/run-renderer.sh "$build/bin/Verdalmont 3D Screensaver.exe" "$build/run-pictures" "$@"
