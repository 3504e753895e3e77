# Sourced by the first process of a namespace of own-numbers.sh, in its mount namespace
# of its own: private_tmp FOLDER makes FOLDER the /tmp that the namespace sees. The X
# display locks and sockets (.X11-unix, .XN-lock) and Wine's server sockets (.wine-UID)
# there are the namespace's alone; everything else under the machine's /tmp stays where
# it is, bound into FOLDER entry by entry as it is when the namespace starts: a checkout,
# a build, a cache or a TMPDIR under /tmp is the same folder inside as out. An entry that
# goes while it is bound was another run's, and is left out; a bind that fails otherwise
# fails the call, before anything runs with half a /tmp.
private_tmp()
{
    local folder=$1 entry name
    mkdir -m 1777 "$folder/.X11-unix" || return 1
    for entry in /tmp/* /tmp/.[!.]* /tmp/..?*; do
        [ -e "$entry" ] || [ -L "$entry" ] || continue
        name=${entry#/tmp/}
        case "$name" in .X11-unix | .X*-lock | .wine-*) continue ;; esac
        if [ -L "$entry" ]; then
            cp -P "$entry" "$folder/$name" 2>/dev/null
        elif [ -d "$entry" ]; then
            mkdir "$folder/$name" && mount --rbind "$entry" "$folder/$name" 2>/dev/null
        else
            : >"$folder/$name" && mount --bind "$entry" "$folder/$name" 2>/dev/null
        fi && continue
        [ -e "$entry" ] || [ -L "$entry" ] || { rm -rf "${folder:?}/$name"; continue; }
        echo "own-numbers: cannot keep $entry in the namespace's /tmp" >&2
        return 1
    done
    mount --rbind "$folder" /tmp
}
