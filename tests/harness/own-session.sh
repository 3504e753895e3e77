# Sourced by the harness tests that run programs in a Wine session of their own (the
# prefix, display and sound server that wine-run.sh then starts for them, as for a run
# beside the suite): a work folder, removed at exit, with the prefix inside it.
#   . own-session.sh NAME
work=$(mktemp -d "${TMPDIR:-/tmp}/verdalmont-$1.XXXXXX")
trap 'rm -rf "$work"' EXIT
export VERDALMONT_WINEPREFIX=$work/prefix
unset VERDALMONT_WINESERVER_SHARED DISPLAY XAUTHORITY PULSE_SERVER WINEPREFIX VERDALMONT_POOL VERDALMONT_POOL_PREFIXES VERDALMONT_SOUND_LOG VERDALMONT_SESSIONS
