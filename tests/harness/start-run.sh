# Sourced by the harness tests that start several runs of run.sh, each killed or
# stopped as soon as it draws. They set run_renderer, renderer, work, an array
# `groups` (the runs' process groups, ended at the test's exit by end_groups, which
# reaches only those still the test's: own-processes.sh) and fail().
#   start_run NUMBER   starts run NUMBER as a terminal does (a process group of its
#                      own, INT at its default), its output in $work/NUMBER.out, and
#                      waits until it draws (its first picture) or ends; its group is
#                      then $group
start_run()
{
    local number=$1
    set -m
    "$run_renderer" "$renderer" "$work/pictures" >"$work/$number.out" 2>&1 &
    group=$!
    set +m
    groups+=("$group")
    wait_until eval '[ -f "$work/pictures/$number/shore-001.jpg" ] || ! running_child "$group"'
    [ -f "$work/pictures/$number/shore-001.jpg" ] || fail "run $number drew no picture of the shore"
}
