#!/usr/bin/env bash
# Every case of a test program runs in exactly one of its ctest entries: the program's
# own list of its cases (--gtest_list_tests) against the entries' filters, one a line
# of ENTRIES (gtest patterns: * and ?). Names every case with no entry or with more.
#   check_entries.sh ENTRIES WINE-RUN.sh PROGRAM.exe
set -u
entries=$1
wine_run=$2
program=$3

mapfile -t filters <"$entries"
listing=$("$wine_run" "$program" --gtest_list_tests) || { echo "FAIL: $program could not list its cases"; exit 1; }
cases=()
suite=""
while IFS= read -r line; do
    line=${line%$'\r'}
    line=${line%%  #*}
    [ -n "$line" ] || continue
    if [ "${line:0:1}" != " " ]; then
        suite=$line
    else
        cases+=("$suite${line#"${line%%[! ]*}"}")
    fi
done <<<"$listing"
[ "${#cases[@]}" -gt 0 ] || { echo "FAIL: $program listed no cases: $listing"; exit 1; }

failures=0
for case in "${cases[@]}"; do
    # Disabled cases run in no entry, as in no run of the program.
    case "$case" in DISABLED_* | *.DISABLED_*) continue ;; esac
    count=0
    for filter in "${filters[@]}"; do
        [ -n "$filter" ] || continue
        # shellcheck disable=SC2053
        [[ $case == $filter ]] && count=$((count + 1))
    done
    if [ "$count" != 1 ]; then
        echo "FAIL: $case runs in $count entries of $(basename "$program") (configure again after adding a case?)"
        failures=$((failures + 1))
    fi
done
echo "${#cases[@]} cases, ${#filters[@]} entries, $failures case(s) not in exactly one entry"
[ "$failures" = 0 ]
