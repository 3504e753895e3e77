#!/usr/bin/env bash
# run.sh says nothing of a set-up and a build that have nothing to do, but one line when
# the build waited for another build first, and all of a build that does work or fails. It runs from a copy of run.sh whose renderer run is a stand-in
# that notes what it was given and says nothing; the set-up and the build are the real
# ones, run on the suite's build folder, which the suite built before its tests: a build
# of the two programs there has nothing to do. What they said is kept beside (the run
# must have held something back, or the check could not tell), and a build that does
# work is a stand-in that says what one says. A build that fails is the real one asked
# for a target that does not exist.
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

# The set-up and a build of the given kind, each keeping what it said in $work/NAME.said:
#   real        the real build
#   failing     the real build, asked for a target that does not exist as well
#   working     a stand-in that says what a build with work to do says
steps()
{
    printf '#!/usr/bin/env bash\n"%s/setup.sh" "$@" 2> >(tee "%s/setup.said" >&2)\n' "$scripts" "$work" \
        >"$work/scripts/setup.sh"
    case "$1" in
        real) printf '#!/usr/bin/env bash\n"%s/build.sh" "$@" 2> >(tee "%s/build.said" >&2)\n' "$scripts" "$work" ;;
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

waits="build: another build is using $build; waiting for it to finish"
# kind (waiting: the real build, which finds the folder held by another build, this
# test, until it has said that it waits) | what the run must show of the set-up and the
# build: nothing, its word that it waits, or all the build said | the status it must
# end with
for entry in "real|nothing|0" "waiting|its word that it waits|0" "working|all|0" "failing|all|failed"; do
    IFS='|' read -r kind shown ending <<<"$entry"
    if [ "$kind" = waiting ]; then
        steps real
        exec 8>"$build/.build-lock"
        flock 8
    else
        steps "$kind"
    fi
    rm -f "$work"/*.said "$work/run-renderer.args"
    : >"$work/out"
    BUILD_DIR=$build CCACHE_DIR=$work/ccache timeout "$(entry_remaining)" "$work/run.sh" </dev/null >"$work/out" 2>&1 8>&- &
    run=$!
    if [ "$kind" = waiting ]; then
        wait_until grep -s -q -x -F -- "$waits" "$work/build.said" ||
            fail "waiting: the build did not say that it waits before the entry's limit"
        exec 8>&-
    fi
    wait "$run"
    status=$?
    said=$(cat "$work/build.said" 2>/dev/null)
    if [ -z "$said" ] || [ ! -s "$work/setup.said" ]; then
        fail "$kind: the set-up or the build said nothing; the check would see nothing"
        continue
    fi
    case "$ending" in
        0) [ "$status" = 0 ] && [ -f "$work/run-renderer.args" ] ;;
        failed) [ "$status" != 0 ] && [ ! -f "$work/run-renderer.args" ] ;;
    esac || fail "$kind: the run ended with $status, the renderer's run $([ -f "$work/run-renderer.args" ] || echo "not ")reached"
    case "$shown" in
        nothing) want="" ;;
        "its word that it waits") want=$waits ;;
        all) want=$said ;;
    esac
    if [ "$(cat "$work/out")" = "$want" ]; then
        echo "ok: $kind: the run shows ${shown} of what the build said"
    else
        fail "$kind: the run shows:"$'\n'"$(cat "$work/out")"$'\n'"(the build said:)"$'\n'"$said"
    fi
done
[ "$failures" = 0 ]
