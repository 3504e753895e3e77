# Sourced first by the harness tests of runs of run.sh's renderer in a Wine session of
# the test's own: the two arguments each takes, its work folder and prefix
# (own-session.sh), the entry's time (entry_limit.sh), the signals to what is still its
# own (own-processes.sh), and its count of failures.
#   . run-test.sh NAME RUN-RENDERER.sh RENDERER.exe
run_renderer=$2
renderer=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/own-session.sh" "$1"
. "$here/../support/entry_limit.sh"
. "$here/own-processes.sh"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
