#!/usr/bin/env bash
# run.sh answers every usual form of a request for help with its usage, at once: it
# neither sets up, builds nor starts the renderer.
#   run_help_test.sh RUN.sh
set -u
run=$1
failures=0
# Help is printed at once; a run.sh that set up or built instead is stopped well
# before the entry's limit, and its output says what it started.
for form in --help -h help -help '/?' '-?' /h /help; do
    out=$(timeout 20 "$run" "$form" 2>&1 < /dev/null)
    status=$?
    if [ "$status" = 0 ] && [ "${out#Usage: ./run.sh}" != "$out" ] && ! grep -q '^setup:\|^build:' <<< "$out"; then
        echo "ok: $form"
    else
        echo "FAIL: $form (exit $status): $(head -n 3 <<< "$out")"
        failures=$((failures + 1))
    fi
done
[ "$failures" = 0 ]
