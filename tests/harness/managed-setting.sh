# Sourced by the harness tests that check how a Wine prefix leaves its windows to a
# window manager (its X11 driver's "Managed" value, which wine-run.sh sets by display).
#   managed_setting PREFIX
# ends what still runs in PREFIX (a test's own: on a display that outlives the run, the
# prefix's desktop process stays) and prints the value as the registry file that its
# server then writes holds it ("" when unset); fails when there is no file to read.
managed_setting()
{
    local prefix=$1
    local wineserver=${VERDALMONT_WINESERVER:-/usr/lib/wine/wineserver}
    WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null
    WINEPREFIX=$prefix "$wineserver" -w
    [ -s "$prefix/user.reg" ] || return 1
    awk '/^\[/ { inside = ($0 ~ /^\[Software\\\\Wine\\\\X11 Driver\]/); next }
         inside && /^"Managed"=/ { value = $0; sub(/^"Managed"="/, "", value); sub(/"$/, "", value); print value }' \
        "$prefix/user.reg"
}
