#!/usr/bin/env bash
# Runs a Windows program under 64-bit Wine with a display and a sound server.
#
#   wine-run.sh PROGRAM.exe [ARGS...]   run a Windows program, pass its exit code through
#   wine-run.sh --host COMMAND [ARGS...] run a host command inside the same environment
#                                        (test.sh runs ctest this way, so every program
#                                        the tests start shares one display, one sound
#                                        server and one wineserver)
#
# What it needs and does not find, it starts, and it ends only what it started (never
# the prefix's wineserver nor a program that another run, nested or beside it, started):
#   - a Wine prefix (VERDALMONT_WINEPREFIX, else WINEPREFIX, else a per-user cache
#     folder), created once with Mono and Gecko disabled and the crash debugger off,
#     whose user folders (Pictures, Documents, ...) are its own, not the Unix home;
#   - an X display: when DISPLAY is unset, Xvfb on a free display number, which only
#     the programs given its key (XAUTHORITY) may use, and where no window manager
#     runs: Wine then manages the prefix's windows itself (see window_manager_setting);
#   - a PulseAudio daemon with a null sink "nullsink" when PULSE_SERVER is unset;
#     its monitor "nullsink.monitor" records whatever the programs play.
# A program's exit code is the one Windows gives its process, also when Wine's server
# had to kill the program's slow Unix exit (see wine-run-exit.c); what the program
# left running when it ended is ended with it. The whole Windows code (the Unix one
# keeps its low byte) goes to the file VERDALMONT_WINDOWS_EXIT_FILE names, when set;
# when not, a program that fails without a word on its streams is named with its code
# and with what Wine and the session's wineserver said meanwhile (Wine's error channel
# is on, its lines kept off the program's error stream).
# Programs of the prefix's start-up entries (Run keys) are not started: each is named.
# A --host run also holds a pool of sessions for the commands it runs (ctest's tests
# that use the screen, the sound or the renderer): each its own Xvfb, PulseAudio null
# sink, Wine prefix (cloned from the template) and wineserver. A run inside it that
# ctest gave a session (CTEST_RESOURCE_GROUP_0_SESSION "id:N,...") starts session N the
# first time and runs in it; the --host run ends the sessions when it ends. Its
# renderers rasterise with their share of its cores (LP_NUM_THREADS, pool-size.sh)
# and draw without Wine's Direct3D command-stream thread (WINE_D3D_CONFIG).
# Programs run with VERDALMONT_HEADLESS set unless VERDALMONT_INTERACTIVE=1.
set -u

die() { echo "wine-run: $*" >&2; exit 125; }

# Bash tells on its error stream of each program of its own that a signal other than
# INT, TERM or PIPE ended ("line 266: 4711 Killed ..."), and Wine's server ends a
# program's Unix side with SIGKILL when it is slow to exit; a stop may end one too.
# Those lines would reach whoever reads our error stream (a run's errors.txt, the
# terminal), telling nothing. So every Wine program runs through `quietly`: in a
# subshell of its own, whose error stream (where bash would tell) is /dev/null and
# whose exit status is the program's (128 + the signal's number when a signal ended
# it). The program gets the streams the caller gave. A TERM to the subshell is passed
# on to the program, so that the subshell's number stands for the program's for
# `kill`, `wait` and `tail --pid`.
#   quietly COMMAND [ARGS...] &    in the background: always with "&" (it exits)
#   run_quietly COMMAND [ARGS...]  in the foreground, returning COMMAND's status
quietly()
{
    local child="" status
    trap '[ -n "$child" ] && running_child "$child" && kill -TERM "$child" 2>/dev/null' TERM
    exec 4>&2 2>/dev/null
    "$@" <&0 2>&4 4>&- &
    child=$!
    exec 4>&-
    # A TERM passed on ends the wait early; the program's own end ends the loop. (Once
    # waited for, its number is free for any process: the job table says whether it runs.)
    until wait "$child"; status=$?; ! running_child "$child"; do :; done
    exit "$status"
}
run_quietly() { quietly "$@" <&0 & wait "$!"; }

# A ctest entry's limit counts from when ctest started it, which is when this script
# started: the test's waits (tests/support/EntryLimit.h) count from here too, not from
# the test program's own start, which a busy machine's Wine can delay by many seconds.
if [ -n "${VERDALMONT_ENTRY_LIMIT:-}" ] && [ -z "${VERDALMONT_ENTRY_STARTED:-}" ]; then
    VERDALMONT_ENTRY_STARTED=$(date +%s%3N)
    export VERDALMONT_ENTRY_STARTED
fi

[ $# -ge 1 ] || die "usage: wine-run.sh PROGRAM [ARGS...] | --host COMMAND [ARGS...]"

WINE=${VERDALMONT_WINE:-/usr/lib/wine/wine64}
WINESERVER=${VERDALMONT_WINESERVER:-/usr/lib/wine/wineserver}
[ -x "$WINE" ] || die "no 64-bit Wine at $WINE (run scripts/setup.sh)"

cache_root=${VERDALMONT_CACHE:-/var/cache/verdalmont}
mkdir -p "$cache_root" 2>/dev/null || cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/verdalmont
export WINEPREFIX=${VERDALMONT_WINEPREFIX:-${WINEPREFIX:-$cache_root/wineprefix}}
export WINEARCH=win64
# Wine's error channel is on, for the reason of a program that fails before its first
# word; run_program keeps Wine's lines apart from the program's. A caller's WINEDEBUG
# stands, and its lines stay on the error stream where the caller looks for them.
wine_debug_default=-all,err+all
export WINEDEBUG=${WINEDEBUG:-$wine_debug_default}
# Never offer to download Mono or Gecko, and make no menu entries or file types for
# the prefix's programs in the user's desktop (winemenubuilder).
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}
# Wine's libraries keep their caches and settings under the home folder (Mesa's shader
# cache, GStreamer's registry, fontconfig, PulseAudio's cookie): here they keep them
# in the cache, and nothing a run does is written into the home of whoever runs it.
export XDG_CACHE_HOME="$cache_root/home/cache"
export XDG_CONFIG_HOME="$cache_root/home/config"
export XDG_DATA_HOME="$cache_root/home/data"
export MESA_SHADER_CACHE_DIR="$XDG_CACHE_HOME/mesa_shader_cache"
export GST_REGISTRY_1_0="$XDG_CACHE_HOME/gstreamer-1.0/registry.x86_64.bin"
export PULSE_COOKIE="$XDG_CONFIG_HOME/pulse/cookie"
mkdir -p "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME/pulse" "$XDG_DATA_HOME" 2>/dev/null
# Mesa's software rasteriser: the same pixels on every machine.
export LIBGL_ALWAYS_SOFTWARE=1
export GALLIUM_DRIVER=${GALLIUM_DRIVER:-llvmpipe}

. "$(dirname "${BASH_SOURCE[0]}")/process-start.sh"

# The processes this script started and may end: its children, each signalled only
# while it runs (see running_child).
started_pids=()
# What this script starts for itself, its display and its sound server, carries its
# mark and ends with it however it ends: the kernel ends them when this script's
# process is gone, killed too (setpriv --pdeathsig; SIGTERM, so that a display still
# removes its lock and socket), and what still stays is ended by the next run
# (scripts/end-leftovers.sh). A pool's sessions outlive the script that
# starts them, and carry the mark of the pool's owner instead (start_session).
tie=(env "VERDALMONT_OWNER=$("$(dirname "${BASH_SOURCE[0]}")/end-leftovers.sh" --mark $$)")
command -v setpriv >/dev/null && tie+=(setpriv --pdeathsig TERM --)
session_dir=""
# Whether the display is an Xvfb this script started (where no window manager runs).
own_display=0
keeper_fifo=""
keeper_pid=""
pool_owner=""

cleanup()
{
    # Whatever comes meanwhile, the clean-up runs to its end: cut short, it would leave
    # the display or the sound server running.
    trap '' INT TERM
    # The desktop keeper is asked to end; the server and the prefix's resident
    # processes then end by themselves once no run uses them any more.
    [ -n "$keeper_fifo" ] && end_keeper "$keeper_fifo" "$keeper_pid"
    local pid
    for pid in "${started_pids[@]}"; do
        running_child "$pid" && kill "$pid" >/dev/null 2>&1
    done
    for pid in "${started_pids[@]}"; do
        wait "$pid" >/dev/null 2>&1
    done
    [ -n "$pool_owner" ] && end_pool
    [ -n "$session_dir" ] && rm -rf "$session_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Takes the process started last off the list of those the clean-up ends.
forget_last_started()
{
    started_pids=("${started_pids[@]:0:${#started_pids[@]}-1}")
}

make_session_dir()
{
    [ -n "$session_dir" ] || session_dir=$(mktemp -d "${TMPDIR:-/tmp}/verdalmont-session.XXXXXX")
}

# One wineserver that outlives each program, so that a run of many test programs pays
# the server's start-up once: the desktop keeper below holds it for the session. It is
# never killed here: a run ending it would end with it every program of the prefix,
# those of a run beside this one too. It ends by itself a few seconds after its last
# program, but for Wine's desktop on a display that outlives the run; run-renderer.sh,
# which holds its prefix for its run, ends the session that its run started. (The
# programs started here carry the cache's XDG_CACHE_HOME, by which run-renderer.sh
# tells a session that runs left behind.)
ensure_wineserver()
{
    [ -n "${VERDALMONT_WINESERVER_SHARED:-}" ] && return 0
    export VERDALMONT_WINESERVER_SHARED=1
    # Start the prefix's resident processes (services, explorer) now, away from
    # our standard streams: started by a program, they would inherit its pipes
    # and keep a caller such as ctest waiting for them to close. "--init" as Wine
    # starts a session itself: a plain wineboot would also start every program of
    # the prefix's start-up entries, such as the wallpaper that "Run at Windows
    # startup" put there, beside the program this run is for. In a session of their
    # own, as the keeper's below: a Ctrl+C at the terminal (a run.sh stopped twice)
    # ended Wine's console programs among them, the keeper with them.
    report_startup_entries
    make_session_dir
    with_server_log "$session_dir/wineserver.log" run_quietly setsid "$WINE" wineboot --init </dev/null >/dev/null
    window_manager_setting
    start_desktop
    keep_desktop
}

# with_server_log LOG COMMAND...: runs COMMAND, the session's first Wine program, which
# starts the prefix's wineserver, with its error stream and so the server's in the file
# LOG: what the server says (a client it cut off, a failure of its own) is told beside
# a program that fails without a word. Nested runs find it through
# VERDALMONT_WINESERVER_LOG, whose first line names the prefix whose server it is.
with_server_log()
{
    export VERDALMONT_WINESERVER_LOG=$1
    shift
    echo "$WINEPREFIX" >"$VERDALMONT_WINESERVER_LOG"
    "$@" 2>>"$VERDALMONT_WINESERVER_LOG"
}

# Wine leaves a top-level window that covers the screen (the screensaver's) to the
# window manager, and hiding it waits up to 2 s for the manager to confirm that it is
# withdrawn. On a display this script started no window manager runs: nothing answers,
# and every close of the screensaver waited the whole 2 s before it gave the desktop
# back. There Wine manages the prefix's windows itself (its X11 driver's "Managed" set
# to "N"); on the caller's display, whose window manager answers at once, the prefix
# keeps Wine's default, also when a run on a display of ours set it before. Wine reads
# it as each program starts. Written while the prefix's server runs, it costs little.
window_manager_setting()
{
    local key='HKCU\Software\Wine\X11 Driver'
    if [ "$own_display" = 1 ]; then
        run_quietly "$WINE" reg add "$key" /v Managed /t REG_SZ /d N /f </dev/null >/dev/null 2>&1 8>&-
    else
        run_quietly "$WINE" reg delete "$key" /v Managed /f </dev/null >/dev/null 2>&1 8>&-
    fi
}

# Wine's desktop process (explorer) is one of the session's resident processes, started
# here with the others. Nothing else starts it before the first program: Wine's menu
# builder, which did, is off (above). Started by a program instead, it ends after that
# program and the next starts another; renderers of a pooled session then died at their
# shutdown with an X error (BadWindow in X_UnmapWindow). A second start in a session
# that has its desktop ends at once. It is nobody's job here (started by a subshell that
# ends at once), so that no shell of ours tells how it ends.
start_desktop()
{
    ( setsid "$WINE" explorer.exe /desktop </dev/null >/dev/null 2>&1 8>&- & ) 2>/dev/null
}

# Says which start-up entries (the Run keys of the prefix's registry) this run leaves
# unstarted, by name and command.
report_startup_entries()
{
    local file section
    for file in "$WINEPREFIX/user.reg" "$WINEPREFIX/system.reg"; do
        [ -f "$file" ] || continue
        section="$(basename "$file" .reg)"
        awk -v hive="$([ "$section" = user ] && echo HKCU || echo HKLM)" '
            /^\[/ {
                inside = ($0 ~ /^\[Software\\\\(Wow6432Node\\\\)?Microsoft\\\\Windows\\\\CurrentVersion\\\\Run\]/)
                next
            }
            inside && /^"/ {
                name = $0; sub(/^"/, "", name); sub(/"=.*/, "", name)
                value = $0; sub(/^"[^"]*"="/, "", value); sub(/"$/, "", value)
                gsub(/\\\\/, "\\", value); gsub(/\\"/, "\"", value)
                printf "wine-run: not started for this run: the start-up entry \"%s\" (%s Run key): %s\n",
                       name, hive, value
            }' "$file" >&2
    done
}

# Wine's desktop process (explorer) ends a moment after the last program using the
# desktop and is started again by the next program that needs it, inheriting that
# program's standard streams. One idle program kept for the whole session keeps the
# first desktop, started above away from our streams, alive: programs then never pay
# for a new desktop, and windows such as the desktop a wallpaper draws into stay put.
# cmd reads commands from a pipe that only our clean-up writes to: "exit".
keep_desktop()
{
    make_session_dir
    local fifo="$session_dir/idle"
    mkfifo "$fifo" || return 0
    quietly setsid "$WINE" cmd.exe /k <>"$fifo" >/dev/null 2>&1 &
    keeper_pid=$!
    started_pids+=("$keeper_pid")
    keeper_fifo=$fifo
}

# Asks the desktop keeper reading `fifo` (process `pid`, started at `start`; a child of
# this script when no start is given) to end, and waits a while.
end_keeper()
{
    local fifo=$1 pid=$2 start=${3:-} i
    # Opened for reading and writing, the pipe never blocks, keeper or not.
    echo exit 1<>"$fifo" 2>/dev/null
    for i in $(seq 1 50); do
        still_ours "$pid" "$start" || break
        sleep 0.1
    done
}

# The launcher that hands back a program's Windows exit code, built once per source
# into the cache (an atomic rename, so that runs beside each other may race for it).
# Without a mingw-w64 compiler programs run directly, with the Unix status.
exit_launcher=""
ensure_exit_launcher()
{
    local source
    source="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wine-run-exit.c"
    [ -f "$source" ] || return 0
    local compiler=${VERDALMONT_MINGW_CC:-x86_64-w64-mingw32-gcc}
    local launcher
    launcher="$cache_root/wine-run-exit-$(sha1sum <"$source" | cut -c1-16).exe"
    if [ ! -f "$launcher" ]; then
        if ! command -v "$compiler" >/dev/null; then
            echo "wine-run: $compiler is missing; exit codes are Wine's Unix status" >&2
            return 0
        fi
        local building="$launcher.$$.$RANDOM.exe"
        if ! "$compiler" -O2 -s -mwindows -o "$building" "$source" || ! mv -f "$building" "$launcher"; then
            rm -f "$building"
            echo "wine-run: could not build $launcher; exit codes are Wine's Unix status" >&2
            return 0
        fi
    fi
    exit_launcher=$launcher
}

# The launcher's word that Wine failed to bring the program up and that it starts it
# again (wine-run-exit.c): it reaches the caller, but is not the program's.
restart_line='^wine-run: the program did not start \(error [0-9]+\), starting it again'

# Copies a program's error stream from input to output as it comes, less the lines of
# Wine's debug channels ("0024:err:module:...", without the thread's number from a
# process that has none yet), of which the last 20 go to `file` once
# the stream ends. Wine's words to the user ("wine: ...", "wine client error: ...")
# pass as they always did, and so does the launcher's word on a start made again.
# True when anything of the program's own passed.
apart_wine_lines()
{
    perl -e '
        my ($file, $restart) = @ARGV;
        my ($rest, $own, @wine) = ("", 0);
        $| = 1;
        sub take {
            my $out = "";
            for my $line (@_) {
                if ($line =~ /^(?:\d+\.\d{3}:)?(?:[0-9a-f]{4,}:){0,2}(?:err|fixme|warn|trace):\w+:/) {
                    push @wine, $line =~ /\n\z/ ? $line : "$line\n";
                    shift @wine if @wine > 20;
                } else {
                    $own = 1 unless $line =~ /$restart/;
                    $out .= $line;
                }
            }
            print $out;
        }
        while (sysread(STDIN, my $chunk, 65536)) {
            $rest .= $chunk;
            my $end = rindex($rest, "\n") + 1;
            take(split /(?<=\n)/, substr($rest, 0, $end, "")) if $end;
        }
        take($rest) if length $rest;
        if (@wine && open(my $kept, ">", $file)) { print $kept @wine; }
        exit($own ? 0 : 1);
    ' "$1" "$restart_line"
}

# The size of the session's wineserver log now, when it is the log of this prefix's
# server (see with_server_log): what the server says from here on is the program's.
server_log_size()
{
    local log=${VERDALMONT_WINESERVER_LOG:-} prefix=""
    [ -n "$log" ] && { read -r prefix <"$log"; } 2>/dev/null && [ "$prefix" = "$WINEPREFIX" ] && stat -c %s "$log"
}

# Tells what Wine (in `said`, see apart_wine_lines) and the session's wineserver (from
# byte `from` of its log) said while a program ran that failed without a word: a start
# that Wine broke off leaves nothing else to go on.
tell_wine_words()
{
    local said=$1 from=$2
    [ -s "$said" ] && awk '{ print "wine-run: Wine said: " $0 }' "$said" >&2
    [ -n "$from" ] && tail -c +$((from + 1)) "$VERDALMONT_WINESERVER_LOG" 2>/dev/null | tail -n 20 |
        awk '{ print "wine-run: the wineserver said: " $0 }' >&2
}

# The program's output passes through files, not straight to our own streams: any
# process it starts that outlives it (Wine's desktop process, when it had to be
# started again) holds the files and not the pipes of whoever runs us, so a caller
# such as ctest sees the program end when it ends.
run_program()
{
    make_session_dir
    local name
    name=$(basename "$1")
    local program=$1 attempt=1
    shift
    local arguments=("$@")
    [ -z "$exit_launcher" ] || program="$(cd "$(dirname "$program")" && pwd)/$(basename "$program")"
    while :; do
        local out="$session_dir/stdout.$BASHPID" err="$session_dir/stderr.$BASHPID"
        : >"$out"
        : >"$err"
        # A background job would read /dev/null: it gets our input through a copy (each
        # start its own, as a start that Wine broke off is made again).
        { exec 3<&0; } 2>/dev/null || exec 3</dev/null
        local code_file="$session_dir/exit.$BASHPID" wine_said="$session_dir/wine.$BASHPID"
        rm -f "$code_file" "$wine_said"
        local server_from
        server_from=$(server_log_size)
        if [ -n "$exit_launcher" ]; then
            VERDALMONT_RUN_EXIT_FILE=$code_file quietly "$WINE" "$exit_launcher" "$program" "${arguments[@]}" <&3 >"$out" 2>"$err" &
        else
            quietly "$WINE" "$program" "${arguments[@]}" <&3 >"$out" 2>"$err" &
        fi
        local pid=$!
        exec 3<&-
        started_pids+=("$pid")
        tail -s 0.2 -n +1 --pid="$pid" -f "$out" &
        local tail_out=$!
        # Wine's lines are kept apart where its error channel is ours to have turned on.
        local apart=0
        if [ "$WINEDEBUG" = "$wine_debug_default" ]; then
            apart=1
            tail -s 0.2 -n +1 --pid="$pid" -f "$err" | apart_wine_lines "$wine_said" >&2 &
        else
            tail -s 0.2 -n +1 --pid="$pid" -f "$err" >&2 &
        fi
        local tail_err=$!
        local status=0
        wait "$pid" || status=$?
        # It has ended: its number is no longer its own.
        forget_last_started
        wait "$tail_out"
        # Whether the program wrote on its error stream, Wine's lines apart.
        local said=0
        if [ "$apart" = 1 ]; then
            wait "$tail_err" && said=1
        else
            wait "$tail_err"
            grep -q -s -v -E "$restart_line" "$err" && said=1
        fi
        local code=""
        if [ -s "$code_file" ]; then
            # As Wine's loader maps a Windows exit code to a Unix one.
            code=$(head -n 1 "$code_file")
            # The whole code (an exception's number, say) for a caller that asks for it
            # (and that may have gone meanwhile, its file with it).
            [ -n "${VERDALMONT_WINDOWS_EXIT_FILE:-}" ] && { echo "$code" >"$VERDALMONT_WINDOWS_EXIT_FILE"; } 2>/dev/null
            status=$((code & 255))
            [ "$code" != 0 ] && [ "$status" = 0 ] && status=1
        fi
        # Wine's loader maps the page it shares with its server at a fixed address, where
        # the system, which places the loader's heap at random within a gigabyte, may
        # rarely have put the heap: the start breaks off ("failed to map the shared user
        # data") before any of the program has run, and is made again.
        if [ "$status" != 0 ] && [ ! -s "$out" ] && [ "$said" = 0 ] && [ "$attempt" -lt 3 ] &&
            grep -q -s "failed to map the shared user data" "$wine_said"; then
            attempt=$((attempt + 1))
            continue
        fi
        break
    done
    # A program that fails before its first word (a crash in its start, a signal from
    # outside) leaves its caller nothing to go on: say how it ended, unless the caller
    # took the whole code to give its own account (run.sh).
    if [ "$status" != 0 ] && [ ! -s "$out" ] && [ "$said" = 0 ] && [ -z "${VERDALMONT_WINDOWS_EXIT_FILE:-}" ]; then
        if [ -n "$code" ]; then
            printf 'wine-run: %s wrote nothing and ended with Windows code %u (0x%08X)\n' "$name" "$code" "$code" >&2
        else
            echo "wine-run: $name wrote nothing and ended with status $status and no Windows code" >&2
        fi
        tell_wine_words "$wine_said" "$server_from"
    fi
    return "$status"
}

# Wine prefixes are cloned from one template made by wineboot (about 20 s) and kept
# in the cache. A clone hard-links the template's files, which Wine never writes
# in place, and copies the registry files, which it does: a fresh prefix in a
# second, without 700 MB of copies.
make_template()
{
    local template=$1
    [ -f "$template/.verdalmont-ready" ] && return 0
    echo "wine-run: creating the Wine prefix template $template" >&2
    rm -rf "$template"
    mkdir -p "$template" || die "cannot create $template"
    WINEPREFIX=$template run_quietly "$WINE" wineboot --init >/dev/null 2>&1 || die "wineboot failed for $template"
    WINEPREFIX=$template "$WINESERVER" -w
    # No crash dialog and no debugger: a crashing program just ends with its code.
    WINEPREFIX=$template run_quietly "$WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    WINEPREFIX=$template run_quietly "$WINE" reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f >/dev/null 2>&1
    WINEPREFIX=$template "$WINESERVER" -w
    touch "$template/.verdalmont-ready"
}

# Wine links the user's folders (Desktop, Documents, Pictures, Music, ...) to the Unix
# home; here each becomes a folder of the prefix, so that what a program saves there,
# or a test deletes there, never touches the files of whoever runs it.
own_user_folders()
{
    local link
    for link in "$WINEPREFIX"/drive_c/users/*/*; do
        [ -L "$link" ] || continue
        rm -f "$link" && mkdir -p "$link"
    done
}

# Makes `prefix` a fresh clone of the template.
clone_prefix()
{
    local prefix=$1
    local template="$cache_root/wineprefix-template-$("$WINE" --version | tr -c 'A-Za-z0-9.\n' '_')"
    make_template "$template"
    echo "wine-run: creating Wine prefix $prefix" >&2
    rm -rf "$prefix"
    mkdir -p "$(dirname "$prefix")"
    cp -al "$template" "$prefix" 2>/dev/null || cp -a "$template" "$prefix" || die "cannot copy the prefix template"
    local reg
    for reg in "$prefix"/*.reg; do
        cp --remove-destination "$template/$(basename "$reg")" "$reg"
    done
    WINEPREFIX=$prefix own_user_folders
}

ensure_prefix()
{
    if [ -f "$WINEPREFIX/.verdalmont-ready" ]; then
        own_user_folders
        return 0
    fi
    clone_prefix "$WINEPREFIX"
}

# Whether display number N is another server's: its lock names a process that runs (one
# of another user's too), or it has a socket but no lock. A lock whose process is gone
# is what a server killed outright leaves behind; the next Xvfb on that number removes
# it and the socket itself.
display_taken()
{
    local n=$1 owner
    if [ -e "/tmp/.X$n-lock" ]; then
        owner=$(tr -d ' \n' 2>/dev/null <"/tmp/.X$n-lock")
        case "$owner" in '' | *[!0-9]*) return 0 ;; esac
        [ -d "/proc/$owner" ]
        return
    fi
    [ -e "/tmp/.X11-unix/X$n" ]
}

# The virtual display keeps its key in `folder` (default: this run's own), and answers
# only programs that hold it: those this run starts (XAUTHORITY). A display's number
# comes free when its run ends, and the next display may take it. A Wine program of an
# ended run that opens the display only then (the desktop process of a session, for
# one, which outlives its display by a few seconds) would find the new display under
# the number it was given; a window of its there takes the activation, and the
# screensaver drawing there closes as if a user had opened it.
# The numbers tried are VERDALMONT_DISPLAY_NUMBERS ("FIRST-LAST", 90-200 by default).
ensure_display()
{
    [ -n "${DISPLAY:-}" ] && return 0
    command -v Xvfb >/dev/null || die "Xvfb is not installed (run scripts/setup.sh)"
    command -v xauth >/dev/null || die "xauth is not installed (run scripts/setup.sh)"
    make_session_dir
    local folder=${1:-$session_dir}
    local auth=$folder/xauthority started=$folder/display-started key
    key=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
    [ "${#key}" = 32 ] || die "cannot make a key for the virtual display"
    local numbers=${VERDALMONT_DISPLAY_NUMBERS:-90-200}
    [[ "$numbers" =~ ^[0-9]+-[0-9]+$ ]] || die "VERDALMONT_DISPLAY_NUMBERS is not FIRST-LAST: $numbers"
    local n
    for n in $(seq "${numbers%-*}" "${numbers#*-}"); do
        display_taken "$n" && continue
        rm -f "$auth"
        # On xauth's standard input, as Debian's xvfb-run gives it: a program's arguments
        # are there for every user of the machine to read.
        printf 'add :%s MIT-MAGIC-COOKIE-1 %s\n' "$n" "$key" | xauth -q -f "$auth" source - >/dev/null 2>&1 ||
            die "cannot write the virtual display's key to $auth"
        touch "$started"
        # In a session of its own: a Ctrl+C at the terminal must not end the display
        # under programs that still draw on it (they would crash in their X library).
        "${tie[@]}" setsid Xvfb ":$n" -auth "$auth" -screen 0 1280x1024x24 -nolisten tcp +extension GLX \
            >/dev/null 2>&1 8>&- &
        local pid=$!
        # Ours to end from now on: a stop may come while it starts.
        started_pids+=("$pid")
        # It is up once its lock names it and it has made its socket anew (one that a
        # server killed outright left is older). It either comes up or ends (another
        # server has the number): a busy machine only makes it slower, and a minute is
        # far beyond any start seen.
        local i up=0
        for i in $(seq 1 600); do
            if [ "$(tr -d ' \n' 2>/dev/null <"/tmp/.X$n-lock")" = "$pid" ] &&
                [ "/tmp/.X11-unix/X$n" -nt "$started" ]; then
                up=1
                break
            fi
            # Ended, its number is free for any process of the machine.
            running_child "$pid" || break
            sleep 0.1
        done
        if [ "$up" = 1 ]; then
            export DISPLAY=":$n" XAUTHORITY=$auth
            own_display=1
            return 0
        fi
        running_child "$pid" && kill "$pid" >/dev/null 2>&1
        wait "$pid" >/dev/null 2>&1
        forget_last_started
    done
    die "no free X display for Xvfb"
}

# The sound server keeps its socket, home and log in `folder` (default: this run's own).
# It runs at a raised priority, its sink's thread in real time where the system lets
# it, so that a machine busy with other work does not starve it. Its log (debug level,
# VERDALMONT_SOUND_LOG) says "... end of underrun." each time a program's stream ran dry
# and got samples again: the sound tests read it to tell a machine that did not keep
# up from a program that played the wrong sound.
ensure_sound()
{
    [ -n "${PULSE_SERVER:-}" ] && return 0
    if ! command -v pulseaudio >/dev/null; then
        echo "wine-run: pulseaudio is not installed; sound will be off" >&2
        return 0
    fi
    make_session_dir
    local folder=${1:-$session_dir}
    local socket="$folder/pulse-native"
    mkdir -p "$folder/pulse-home" "$folder/pulse-runtime"
    chmod 700 "$folder/pulse-runtime"
    # Its settings and state are its own, not the clients' (XDG_CONFIG_HOME above).
    HOME="$folder/pulse-home" XDG_CONFIG_HOME="$folder/pulse-home/.config" \
        XDG_RUNTIME_DIR="$folder/pulse-runtime" \
        "${tie[@]}" setsid pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
        --high-priority=yes --realtime=yes --log-level=debug --log-target=stderr \
        --load="module-null-sink sink_name=nullsink rate=44100 channels=2" \
        --load="module-native-protocol-unix socket=$socket auth-anonymous=1" \
        >"$folder/pulseaudio.log" 2>&1 8>&- &
    local pid=$!
    started_pids+=("$pid")
    local i
    for i in $(seq 1 50); do
        [ -S "$socket" ] && break
        running_child "$pid" || break
        sleep 0.1
    done
    if [ -S "$socket" ]; then
        export PULSE_SERVER="unix:$socket"
        export VERDALMONT_SOUND_LOG="$folder/pulseaudio.log"
    else
        running_child "$pid" && kill "$pid" >/dev/null 2>&1
        forget_last_started
        echo "wine-run: pulseaudio did not start; sound will be off" >&2
    fi
}

# The pool of sessions. Each lives in $VERDALMONT_POOL/N: "env" (its DISPLAY,
# PULSE_SERVER and WINEPREFIX, written once it runs), "pids" (its Xvfb, sound server
# and desktop keeper), "idle" (the keeper's pipe) and "lock"; its prefix lies beside
# the run's own, in $VERDALMONT_POOL_PREFIXES/N. Every process of a session is in a
# session of its own (setsid), so that ctest ending a test's processes at its time
# limit leaves the session whole for the next test.
own_pool()
{
    [ -n "${VERDALMONT_POOL:-}" ] && return 0
    make_session_dir
    export VERDALMONT_POOL="$session_dir/pool"
    export VERDALMONT_POOL_PREFIXES="$WINEPREFIX-sessions/$$"
    export VERDALMONT_POOL_OWNER="${tie[1]#VERDALMONT_OWNER=}"
    mkdir -p "$VERDALMONT_POOL" || die "cannot create $VERDALMONT_POOL"
    pool_owner=1
    # VERDALMONT_SESSIONS sessions are started now, side by side, so that no test's
    # time limit pays for a start; any other starts with the first test given it.
    local count=${VERDALMONT_SESSIONS:-0} slot starting=()
    # The renderers of the sessions draw side by side: each rasterises with its share
    # of the cores this run may use (scripts/pool-size.sh), unless the caller chose.
    local pool_size
    pool_size="$(dirname "${BASH_SOURCE[0]}")/pool-size.sh"
    if [ -z "${LP_NUM_THREADS:-}" ]; then
        LP_NUM_THREADS=$("$pool_size" threads "$([ "$count" -gt 0 ] && echo "$count" || "$pool_size" sessions)") ||
            die "cannot size the pool"
        export LP_NUM_THREADS
    fi
    # Wine's Direct3D hands its drawing to a thread of its own, and a renderer waiting
    # for that thread (a picture read back, a full queue) spins a core meanwhile: with
    # renderers side by side those spins took the cores the rasterisers needed, and a
    # quiet eight-core run of the suite took about 700 s instead of 500. The pool's
    # programs draw on their own thread (Wine's "csmt" off), unless the caller chose.
    if [ -z "${WINE_D3D_CONFIG:-}" ]; then
        export WINE_D3D_CONFIG=csmt=0
    fi
    for ((slot = 0; slot < count; slot++)); do
        (
            trap - EXIT
            CTEST_RESOURCE_GROUP_0_SESSION="id:$slot" join_session
        ) &
        starting+=("$!")
    done
    [ "${#starting[@]}" = 0 ] || wait "${starting[@]}"
}

# Starts the session in `folder` with its prefix `prefix`.
start_session()
{
    local folder=$1 prefix=$2
    local before=${#started_pids[@]}
    local tie=(env "VERDALMONT_OWNER=${VERDALMONT_POOL_OWNER:-}")
    unset DISPLAY XAUTHORITY PULSE_SERVER VERDALMONT_SOUND_LOG
    ensure_display "$folder"
    ensure_sound "$folder"
    export WINEPREFIX=$prefix
    clone_prefix "$prefix"
    # The prefix's resident processes and the keeper are the session's, not this run's.
    # (Nothing started here keeps the session's lock, fd 8, open.) A session's prefix is
    # a fresh clone of the template, which has no start-up entries to leave out.
    with_server_log "$folder/wineserver.log" run_quietly setsid "$WINE" wineboot </dev/null >/dev/null 8>&-
    window_manager_setting
    start_desktop
    local fifo="$folder/idle"
    mkfifo "$fifo" || die "cannot create $fifo"
    setsid "$WINE" cmd.exe /k <>"$fifo" >/dev/null 2>&1 8>&- &
    started_pids+=("$!")
    # Each with its start: they outlive this script, and are signalled by number only
    # while that number is still theirs (the pool ends them hours later).
    local pid
    for pid in "${started_pids[@]:$before}"; do
        echo "$pid $(process_start "$pid")"
    done >"$folder/pids"
    started_pids=("${started_pids[@]:0:$before}")
    {
        echo "DISPLAY=$DISPLAY"
        echo "XAUTHORITY=$XAUTHORITY"
        echo "PULSE_SERVER=${PULSE_SERVER:-}"
        echo "VERDALMONT_SOUND_LOG=${VERDALMONT_SOUND_LOG:-}"
        echo "VERDALMONT_WINESERVER_LOG=$VERDALMONT_WINESERVER_LOG"
        echo "WINEPREFIX=$WINEPREFIX"
    } >"$folder/env.part"
    mv -f "$folder/env.part" "$folder/env"
}

# Runs in the session ctest gave this run, starting it when it is not running yet.
join_session()
{
    # ctest's "id:N,slots:1", when it gave one and a pool holds it.
    local slot=${CTEST_RESOURCE_GROUP_0_SESSION:-}
    [ -n "$slot" ] && [ -n "${VERDALMONT_POOL:-}" ] || return 0
    slot=${slot#id:}
    slot=${slot%%,*}
    case "$slot" in '' | *[!0-9]*) die "unknown session \"$CTEST_RESOURCE_GROUP_0_SESSION\"" ;; esac
    local folder="$VERDALMONT_POOL/$slot"
    mkdir -p "$folder" || die "cannot create $folder"
    command -v flock >/dev/null || die "flock is missing (util-linux)"
    exec 8>"$folder/lock"
    flock 8
    [ -f "$folder/env" ] || start_session "$folder" "$VERDALMONT_POOL_PREFIXES/$slot"
    local line
    while IFS= read -r line; do
        export "${line?}"
    done <"$folder/env"
    [ -n "$PULSE_SERVER" ] || unset PULSE_SERVER VERDALMONT_SOUND_LOG
    exec 8>&-
    export VERDALMONT_WINEPREFIX=$WINEPREFIX
    # The session's keeper holds its server.
    export VERDALMONT_WINESERVER_SHARED=1
}

# The numbers of the processes listed in the "pids" files given (PID START a line) that
# are still those listed.
still_listed()
{
    local pid start
    cat "$@" 2>/dev/null | while read -r pid start; do
        same_process "$pid" "$start" && echo "$pid"
    done
    return 0
}

# Ends every session of the pool: its keeper, what runs in its prefix, its servers.
end_pool()
{
    local folder pid
    for folder in "$VERDALMONT_POOL"/*/; do
        [ -f "$folder/pids" ] || continue
        local prefix
        prefix="$VERDALMONT_POOL_PREFIXES/$(basename "$folder")"
        local keeper
        keeper=$(tail -n 1 "$folder/pids")
        end_keeper "$folder/idle" "${keeper%% *}" "${keeper#* }"
        # The session's prefix is the pool's alone: what a test left running in it ends.
        WINEPREFIX=$prefix "$WINESERVER" -k >/dev/null 2>&1
        for pid in $(still_listed "$folder/pids"); do
            kill "$pid" >/dev/null 2>&1
        done
    done
    # They are not this run's children: it waits for them by polling, and ends for
    # good what is still there after ten seconds.
    local i
    for i in $(seq 1 100); do
        [ -z "$(still_listed "$VERDALMONT_POOL"/*/pids)" ] && break
        sleep 0.1
    done
    for pid in $(still_listed "$VERDALMONT_POOL"/*/pids); do
        kill -KILL "$pid" >/dev/null 2>&1
    done
    rm -rf "$VERDALMONT_POOL_PREFIXES"
    rmdir "$(dirname "$VERDALMONT_POOL_PREFIXES")" 2>/dev/null
}

join_session
ensure_display
ensure_sound
ensure_prefix
ensure_wineserver
[ "$1" = "--host" ] && own_pool
[ "${VERDALMONT_INTERACTIVE:-0}" = 1 ] || export VERDALMONT_HEADLESS=1
# Nothing run from here reaches the maker's servers: usage statistics and crash
# mail go to a loopback port where nobody listens, unless a test names its own.
export VERDALMONT_TEST_ANALYTICS=${VERDALMONT_TEST_ANALYTICS:-http://127.0.0.1:9}
export VERDALMONT_TEST_SMTP=${VERDALMONT_TEST_SMTP:-127.0.0.1:9}

if [ "$1" = "--host" ]; then
    shift
    [ $# -ge 1 ] || die "--host needs a command"
    "$@"
    exit $?
fi

program=$1
shift
[ -f "$program" ] || die "no such program: $program"
ensure_exit_launcher
run_program "$program" "$@"
exit $?
