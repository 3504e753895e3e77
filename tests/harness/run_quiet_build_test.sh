#!/usr/bin/env bash
# run.sh says nothing of a set-up and a build that have nothing to do, but one line when
# the set-up waited for another set-up first, or the build for another build, and all of
# a build that does work or fails. It runs from a copy of run.sh whose renderer run is a
# stand-in that notes what it was given and says nothing; the set-up and the build are
# the real ones, run on the suite's build folder, which the suite built before its
# tests: a build of the two programs there has nothing to do. What they said is kept
# beside (the run must have held something back, or the check could not tell), and a
# build that does work is a stand-in that says what one says. A build that fails is the
# real one asked for a target that does not exist.
#   run_quiet_build_test.sh RUN.sh BUILD_DIR
set -u
run=$1
build=$2
scripts=$(cd "$(dirname "$run")/scripts" && pwd)
. "$(dirname "$0")/../support/entry_limit.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/verdalmont-quietbuild.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/scripts"
cp "$run" "$work/run.sh"
printf '#!/usr/bin/env bash\nprintf "%%s\\n" "$@" >"%s/run-renderer.args"\n' "$work" >"$work/scripts/run-renderer.sh"
chmod +x "$work/run.sh" "$work/scripts/run-renderer.sh"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The set-up (with its cache CACHE when given) and a build of the given kind, each
# keeping what it said in $work/NAME.said:
#   real        the real build
#   suite's     the real build, given the prefix that the suite's set-up found ($deps) in
#               place of the one this set-up found, which it notes in $work/given: the
#               suite's build folder stays configured as it is
#   failing     the real build, asked for a target that does not exist as well
#   working     a stand-in that says what a build with work to do says
#   steps KIND [CACHE]
steps()
{
    printf '#!/usr/bin/env bash\n%s"%s/setup.sh" "$@" 2> >(tee "%s/setup.said" >&2)\n' \
        "${2:+VERDALMONT_CACHE=\"$2\" }" "$scripts" "$work" >"$work/scripts/setup.sh"
    case "$1" in
        real) printf '#!/usr/bin/env bash\n"%s/build.sh" "$@" 2> >(tee "%s/build.said" >&2)\n' "$scripts" "$work" ;;
        "suite's")
            printf '#!/usr/bin/env bash\nprintf "%%s\\n" "$1" >"%s/given"\n' "$work"
            printf '"%s/build.sh" "%s" "${@:2}" 2> >(tee "%s/build.said" >&2)\n' "$scripts" "$deps" "$work"
            ;;
        failing) printf '#!/usr/bin/env bash\n"%s/build.sh" "$@" no_such_target 2> >(tee "%s/build.said" >&2)\n' "$scripts" "$work" ;;
        working)
            printf '#!/usr/bin/env bash\n{\n'
            printf '    echo "build: building $*"\n'
            printf '    echo "[0/2] Re-checking globbed directories..."\n'
            printf '    echo "[1/3] Building CXX object src/Utils/CMakeFiles/Utils.dir/Clock.cpp.obj"\n'
            printf '    echo "[2/3] Linking CXX executable bin/Verdalmont.exe"\n'
            printf '    echo "[3/3] Completed '"'host_tools'"'"\n'
            printf '} 2>&1 | tee "%s/build.said" >&2\n' "$work"
            ;;
    esac >"$work/scripts/build.sh"
    chmod +x "$work/scripts/setup.sh" "$work/scripts/build.sh"
}

# Another build in the suite's folder (a ./run.sh beside the suite) would make this one
# wait, and say so: the test starts once the folder's lock is free.
lock_free() { flock -n "$build/.build-lock" true; }
wait_until lock_free || fail "the build folder $build stayed locked by another build"

# The prefix of the libraries that the suite's set-up found ready, from the real set-up
# (in the suite's cache, where it finds them at once).
deps=$("$scripts/setup.sh" 2>/dev/null)
ready=1
[ -f "$deps/.verdalmont-deps" ] || { ready=0; fail "the set-up found no prefix ready in the suite's cache: ${deps:-none}"; }
# A set-up that finds the libraries ready says so before it looks at its cache's lock:
# the one that must wait has a cache of the test's own, held by the test, where the
# prefix that it looks for is a link to the suite's one, made once it has said that it
# waits. Neither the suite's cache nor a set-up of another run beside the test is
# touched.
cache=$work/cache
link=$cache/$(basename "$deps")
mkdir "$cache"

build_waits="build: another build is using $build; waiting for it to finish"
setup_waits="setup: waiting for another set-up holding $cache/.lock"
# kind (waiting build: the real build, which finds the folder held by another build,
# this test, until it has said that it waits; waiting set-up: the real set-up, which
# finds its cache held likewise, then the prefix ready) | what the run must show of the
# set-up and the build | the status it must end with
for entry in "real|nothing|0" "waiting build|the build's word that it waits|0" \
    "waiting set-up|the set-up's word that it waits|0" "working|all the build said|0" \
    "failing|all the build said|failed"; do
    IFS='|' read -r kind shown ending <<<"$entry"
    case "$kind" in
        "waiting build")
            steps real
            exec 8>"$build/.build-lock"
            flock 8
            ;;
        "waiting set-up")
            # Without a prefix to link to, the set-up would build the libraries anew.
            [ "$ready" = 1 ] || continue
            steps "suite's" "$cache"
            exec 8>"$cache/.lock"
            flock 8
            ;;
        *) steps "$kind" ;;
    esac
    rm -f "$work"/*.said "$work/run-renderer.args" "$work/given"
    : >"$work/out"
    BUILD_DIR=$build CCACHE_DIR=$work/ccache timeout "$(entry_remaining)" "$work/run.sh" </dev/null >"$work/out" 2>&1 8>&- &
    run=$!
    case "$kind" in
        "waiting build")
            wait_until grep -s -q -x -F -- "$build_waits" "$work/build.said" ||
                fail "$kind: the build did not say that it waits before the entry's limit"
            exec 8>&-
            ;;
        "waiting set-up")
            wait_until grep -s -q -x -F -- "$setup_waits" "$work/setup.said" ||
                fail "$kind: the set-up did not say that it waits before the entry's limit"
            ln -s "$deps" "$link"
            exec 8>&-
            ;;
    esac
    wait "$run"
    status=$?
    said=$(cat "$work/build.said" 2>/dev/null)
    if [ -z "$said" ] || [ ! -s "$work/setup.said" ]; then
        fail "$kind: the set-up or the build said nothing; the check would see nothing"
        continue
    fi
    if [ "$kind" = "waiting set-up" ] &&
        ! { grep -q -x -F -- "setup: dependencies up to date ($link)" "$work/setup.said" &&
            [ "$(cat "$work/given" 2>/dev/null)" = "$link" ]; }; then
        fail "$kind: the set-up did not find the prefix ready once it could go on, and hand it over:"$'\n'"$(cat "$work/setup.said")"
        continue
    fi
    case "$ending" in
        0) [ "$status" = 0 ] && [ -f "$work/run-renderer.args" ] ;;
        failed) [ "$status" != 0 ] && [ ! -f "$work/run-renderer.args" ] ;;
    esac || fail "$kind: the run ended with $status, the renderer's run $([ -f "$work/run-renderer.args" ] || echo "not ")reached"
    case "$kind" in
        "waiting build") want=$build_waits ;;
        "waiting set-up") want=$setup_waits ;;
        working | failing) want=$said ;;
        *) want="" ;;
    esac
    if [ "$(cat "$work/out")" = "$want" ]; then
        echo "ok: $kind: the run shows $shown"
    else
        fail "$kind: the run shows:"$'\n'"$(cat "$work/out")"$'\n'"(the set-up said:)"$'\n'"$(cat "$work/setup.said")"$'\n'"(the build said:)"$'\n'"$said"
    fi
done
[ "$failures" = 0 ]
