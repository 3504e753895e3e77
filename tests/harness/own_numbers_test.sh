#!/usr/bin/env bash
# The namespace of own-numbers.sh, where the tests that give numbers away run:
#   - a test whose checkout, build, cache or TMPDIR lies under /tmp, under /var/tmp or on a
#     path with a space finds them there inside, and what it writes there lands where it
#     lies (a copy of the harness's scripts, laid out as in a checkout, runs itself there
#     as the tests do);
#   - the X display locks and sockets inside are the namespace's own, both ways;
#   - take-number.sh gives numbers only in a namespace of the test's own: not in the
#     machine's, nor in one made by anything but own-numbers.sh, whatever it is told.
#   own_numbers_test.sh HARNESS-FOLDER
set -u
harness=$(cd "$1" && pwd)
unset VERDALMONT_OWN_NUMBERS VERDALMONT_NUMBERS_FIRST
. "$harness/../support/entry_limit.sh"
. "$harness/own-numbers.sh"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
made=()
trap 'rm -rf "${made[@]}"' EXIT

# Lays out a checkout of the harness's scripts in FOLDER (as tests/harness, tests/support
# and scripts), with a build folder, a cache and a TMPDIR of its own beside them.
checkout()
{
    local folder=$1
    mkdir -p "$folder/tests/harness" "$folder/tests/support" "$folder/scripts" "$folder/build" \
        "$folder/cache" "$folder/tmp" || return 1
    cp "$harness/own-numbers.sh" "$harness/private-tmp.sh" "$harness/take-number.sh" "$folder/tests/harness/" &&
        cp "$harness/../support/entry_limit.sh" "$folder/tests/support/" &&
        cp "$harness/../../scripts/process-start.sh" "$folder/scripts/" &&
        echo built >"$folder/build/built.txt" && echo cached >"$folder/cache/cached.txt" || return 1
    # The test that runs there: itself again in the namespace, as own_numbers_test does.
    cat >"$folder/tests/harness/inside_test.sh" <<'INSIDE'
#!/usr/bin/env bash
set -u
. "$(dirname "$0")/../support/entry_limit.sh"
. "$(dirname "$0")/take-number.sh"
. "$(dirname "$0")/own-numbers.sh"
own_numbers_test "$0" "$@"
[ "$VERDALMONT_OWN_NUMBERS" = yes ] || { echo "not in a namespace: $VERDALMONT_OWN_NUMBERS"; exit 3; }
root=$(cd "$(dirname "$0")/../.." && pwd)
read -r built <"$root/build/built.txt" && read -r cached <"$VERDALMONT_CACHE/cached.txt" &&
    [ -d "$1" ] && echo "written inside" >"$root/build/inside.txt" && echo "kept" >"$1/inside.txt" || exit 4
numbers_here || { echo "no numbers: $numbers_why"; exit 5; }
echo "inside: $built $cached"
INSIDE
}

own_numbers --apart true
namespace_why=$numbers_why
if [ -n "$namespace_why" ]; then
    # Where no namespace can be had, none of this can be seen.
    echo "skip: the namespace's folders and display locks: $namespace_why"
else
    # where the checkout lies | its folder's name
    while IFS='|' read -r where name; do
        base=$(mktemp -d "$where/verdalmont-numbers-checkout.XXXXXX") || { fail "no folder in $where"; continue; }
        made+=("$base")
        folder="$base/$name"
        if ! checkout "$folder"; then
            fail "no checkout could be laid out in $folder"
            continue
        fi
        said=$(VERDALMONT_CACHE=$folder/cache TMPDIR=$folder/tmp bash "$folder/tests/harness/inside_test.sh" "$folder/tmp" 2>&1)
        status=$?
        if [ "$status" = 0 ] && [ "$said" = "inside: built cached" ] &&
            [ "$(cat "$folder/build/inside.txt" 2>/dev/null)" = "written inside" ] &&
            [ "$(cat "$folder/tmp/inside.txt" 2>/dev/null)" = kept ]; then
            echo "ok: a checkout in $where/…/$name runs in the namespace, its build, cache and TMPDIR where they lie"
        else
            fail "a checkout in $folder should have run in the namespace with its build, cache and TMPDIR" \
                "where they lie; it ended with $status and said: ${said:-(nothing)}"
        fi
    done <<'CASES'
/tmp|clone
/var/tmp|clone
/tmp|a clone with spaces
CASES

    # A display's lock and socket outside, on a number far from any display's, are not
    # seen inside; those made inside are not seen outside.
    number=$((4000 + RANDOM % 1000))
    if (set -C; echo $$ >"/tmp/.X$number-lock") 2>/dev/null; then
        made+=("/tmp/.X$number-lock" "/tmp/.X11-unix/X$number")
        { [ -d /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix; } && : >"/tmp/.X11-unix/X$number" ||
            fail "no socket of display $number could be made in /tmp/.X11-unix"
        # shellcheck disable=SC2016 # expanded inside
        said=$(own_numbers --apart bash -c '
            [ -e "/tmp/.X$1-lock" ] && echo "sees the lock outside"
            [ -e "/tmp/.X11-unix/X$1" ] && echo "sees the socket outside"
            mkdir -p /tmp/.X11-unix && echo $$ >"/tmp/.X$(($1 + 1))-lock" && : >"/tmp/.X11-unix/X$(($1 + 1))" ||
                echo "cannot make its own"
            echo made' own-numbers-locks "$number" 2>&1)
        if [ "$said" = made ] && [ ! -e "/tmp/.X$((number + 1))-lock" ] && [ ! -e "/tmp/.X11-unix/X$((number + 1))" ]; then
            echo "ok: the display locks and sockets in the namespace are its own"
        else
            fail "the namespace should see no display lock or socket of the machine's, nor leave its own;" \
                "it said: ${said:-(nothing)}; left: $(ls "/tmp/.X$((number + 1))-lock" "/tmp/.X11-unix/X$((number + 1))" 2>/dev/null)"
            rm -f "/tmp/.X$((number + 1))-lock" "/tmp/.X11-unix/X$((number + 1))"
        fi
    else
        fail "the display number $number has a lock on this machine"
    fi
fi

# Numbers are given only in a namespace of the test's own, whatever the test is told.
# where | told | given
while IFS='|' read -r where told given; do
    case "$where" in
        machine) run=(env) ;;
        other) run=(unshare --pid --fork --mount-proc env) ;;
        own) run=(own_numbers env) ;;
    esac
    # shellcheck disable=SC2016 # expanded inside
    said=$("${run[@]}" $told bash -c '. "$1"; . "$2"; if numbers_here; then echo given; else echo "not given: $numbers_why"; fi' \
        numbers "$harness/../support/entry_limit.sh" "$harness/take-number.sh" 2>&1)
    if [ "$where" != machine ] && [ -n "$namespace_why" ]; then
        echo "skip: numbers in the $where namespace: $namespace_why"
    elif [ "$given" = yes ] && [ "$said" = given ]; then
        echo "ok: numbers are given in the $where namespace"
    elif [ "$given" = no ] && [ "${said#not given: }" != "$said" ]; then
        echo "ok: numbers are not given in the $where namespace, told \"$told\": ${said#not given: }"
    else
        fail "numbers in the $where namespace, told \"$told\", should $([ "$given" = yes ] || echo "not ")be given; it said: $said"
    fi
done <<'CASES'
machine|VERDALMONT_OWN_NUMBERS=yes VERDALMONT_NUMBERS_FIRST=1|no
other|VERDALMONT_OWN_NUMBERS=yes|no
own||yes
CASES
exit "$failures"
