#!/usr/bin/env bash
# run.sh answers every usual form of a request for help, in any case, with its usage at
# once, and passes every other argument to the renderer untouched. It runs from a copy of
# the tree whose set-up, build and renderer run are stand-ins that note what they were
# given (the real ones take minutes; what run.sh does is choose between them).
#   run_help_test.sh RUN.sh
set -u
run=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/verdalmont-runhelp.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/scripts"
cp "$run" "$work/run.sh"
for step in setup build run-renderer; do
    printf '#!/usr/bin/env bash\nprintf "%%s\\n" "$@" >"%s/%s.args"\n' "$work" "$step" >"$work/scripts/$step.sh"
done
chmod +x "$work/run.sh" "$work/scripts/"*.sh
failures=0
# A run.sh that starts something where it should not is stopped at the entry's limit.
limit=${VERDALMONT_ENTRY_LIMIT:-60}

# Arguments (one per field, "|" between them) and what run.sh must do with them: "help"
# (the usage, exit 0, nothing set up, built or run) or "run" (the renderer gets them all).
cases=(
    "--help help" "-h help" "help help" "-help help" "/? help" "-? help" "/h help" "/help help"
    "--Help help" "--HELP help" "-HELP help" "-H help" "/H help" "/HELP help" "/Help help" "HELP help"
    " run" "/w run" "/s run" "/c run" "/w|/a run" "-w run" "/x run" "/W run" "/TESTINGMODE=3,10,5 run" "-x run"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r -a args <<< "${entry% *}"
    want=${entry##* }
    rm -f "$work"/*.args
    out=$(timeout "$limit" "$work/run.sh" "${args[@]}" 2>&1 < /dev/null)
    status=$?
    started=$(cd "$work" && ls -- *.args 2>/dev/null | tr '\n' ' ')
    if [ "$want" = help ]; then
        if [ "$status" = 0 ] && [ "${out#Usage: ./run.sh}" != "$out" ] && [ -z "$started" ]; then
            echo "ok: ${args[*]} answers with the usage"
        else
            echo "FAIL: ${args[*]} (exit $status, started: ${started:-nothing}): $(head -n 2 <<< "$out")"
            failures=$((failures + 1))
        fi
    else
        # The renderer's program and the pictures folder come first, then the switches.
        given=$(tail -n +3 "$work/run-renderer.args" 2>/dev/null)
        if [ "$status" = 0 ] && [ "$given" = "$(printf '%s\n' "${args[@]}")" ] && [ "${out#Usage:}" = "$out" ]; then
            echo "ok: ${args[*]} reaches the renderer"
        else
            echo "FAIL: ${args[*]} (exit $status, started: ${started:-nothing}; the renderer got: $(tr '\n' ' ' <<< "$given")): $(head -n 2 <<< "$out")"
            failures=$((failures + 1))
        fi
    fi
done
[ "$failures" = 0 ]
