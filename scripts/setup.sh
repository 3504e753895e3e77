#!/usr/bin/env bash
# Prepares a Debian 12 machine (run as root) to build and test the project, and
# cross-builds the third-party libraries for 64-bit Windows into a cache outside
# the clone. Prints the prefix of those libraries as the only line on stdout:
#
#   deps=$(scripts/setup.sh)
#   cmake ... -DVERDALMONT_DEPS_PREFIX="$deps"
#
# A second run with the same scripts, pinned versions and cross compiler finds the
# finished prefix and does no apt work and no build.
#
# Environment:
#   VERDALMONT_CACHE  cache root (default /var/cache/verdalmont); the prefix is
#                     $VERDALMONT_CACHE/deps-<key>, downloaded sources stay in
#                     $VERDALMONT_CACHE/sources
#   VERDALMONT_JOBS   parallel compile jobs per library (default: nproc)
set -Eeuo pipefail

# stdout carries only the prefix; everything else goes to stderr.
exec 3>&1 1>&2

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/process-start.sh"
versions_file=$here/deps-versions.txt
cache=${VERDALMONT_CACHE:-/var/cache/verdalmont}
jobs=${VERDALMONT_JOBS:-$(nproc)}
triple=x86_64-w64-mingw32
export DEBIAN_FRONTEND=noninteractive

step="start"
say() { echo "setup: $*" >&2; }
die()
{
    echo "setup: FAILED in step '$step': $*" >&2
    exit 1
}
trap 'die "command failed (line $LINENO): $BASH_COMMAND"' ERR
begin()
{
    step=$1
    say "$1"
}

[ "$(id -u)" = 0 ] || die "run as root (it installs Debian packages)"
[ -f "$versions_file" ] || die "missing $versions_file"

# ---------------------------------------------------------------------------
# Debian packages for the build, the Wine test runs and the source builds.
packages=(
    # cross compilers and Windows headers/import libraries
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
    # build tools; host g++ builds the asset generators
    cmake make ninja-build g++ git ca-certificates
    # Windows programs under Wine in Xvfb with Mesa, sound through a PulseAudio null sink
    wine64 libwine xvfb xauth pulseaudio pulseaudio-utils libgl1-mesa-dri libglx-mesa0
    # libraries Wine loads at run time without depending on them: OpenGL through
    # libglvnd, the X extensions for display modes and cursors, TLS for Schannel
    libgl1 libxrandr2 libxrender1 libxcursor1 libxi6 libxinerama1 libxxf86vm1 libxcomposite1
    libxfixes3 libgnutls30
    # Wine's DirectShow decodes and parses media files through GStreamer (wave, MP3)
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good
    # protoc for the scene schema; header-only libraries used from the host
    protobuf-compiler libprotobuf-dev libboost-dev nlohmann-json3-dev googletest
    # fetching and unpacking Debian source packages
    dpkg-dev xz-utils
)
# Packages only the host tools use (fontgen: FreeType and the free font it rasterises).
packages+=(libfreetype-dev fonts-dejavu-core)
# soundgen: the Vorbis encoder for the authored sounds and music.
packages+=(libvorbis-dev libogg-dev)
# scenegen: DXT compression of the colour textures.
packages+=(libsquish-dev)
# imagecodec: the tools' PNG pictures and JPEG height maps and preview.
packages+=(libpng-dev libjpeg62-turbo-dev)
# The release archives: their stored times and owners are made fixed after packing.
packages+=(python3)
# The tests that hold a run's forks, as a loaded machine holds them now and then.
packages+=(strace)

missing_packages()
{
    local installed
    installed=$(dpkg-query -W -f '${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null |
        awk '$2 == "ii" { print $1 }') || true
    local p
    for p in "${packages[@]}"; do
        grep -qxF "$p" <<<"$installed" || echo "$p"
    done
}

apt_updated=0
apt_update()
{
    say "apt-get update"
    apt-get update -q >&2 || die "apt-get update failed"
    apt_updated=1
}

begin "checking Debian packages"
mapfile -t missing < <(missing_packages)
if [ ${#missing[@]} -gt 0 ]; then
    begin "installing ${#missing[@]} Debian packages: ${missing[*]}"
    apt_update
    apt-get install -y -q --no-install-recommends "${missing[@]}" >&2 || die "apt-get install failed"
    mapfile -t missing < <(missing_packages)
    [ ${#missing[@]} -eq 0 ] || die "still not installed: ${missing[*]}"
fi

# ---------------------------------------------------------------------------
# The cache key: the steps that fetch and build the libraries (this script from the
# source package indexes on; the package lists above only decide what is installed,
# so adding a host tool's package rebuilds nothing), the pinned versions and the
# cross toolchain.
begin "computing the dependency cache key"
toolchain_id=$(dpkg-query -W -f '${Package} ${Version}\n' g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
    binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev)
build_steps=$(sed -n '/^# Source package indexes/,$p' "${BASH_SOURCE[0]}")
[ -n "$build_steps" ] || die "the build steps' heading is missing from ${BASH_SOURCE[0]}"
key=$( {
    echo "$build_steps"
    cat "$versions_file"
    echo "$toolchain_id"
    "$triple-g++-posix" -dumpfullversion -dumpmachine
} | sha256sum | cut -c1-16)
prefix=$cache/deps-$key
stamp=$prefix/.verdalmont-deps

finish()
{
    echo "$prefix" >&3
    exit 0
}

if [ -f "$stamp" ]; then
    say "dependencies up to date ($prefix)"
    finish
fi

mkdir -p "$cache"
# One set-up at a time per cache: a second one waits, then finds the finished prefix.
exec 9>"$cache/.lock"
if ! flock -n 9; then
    say "waiting for another set-up holding $cache/.lock"
    flock 9
fi
if [ -f "$stamp" ]; then
    say "dependencies up to date ($prefix)"
    finish
fi

# ---------------------------------------------------------------------------
# Source package indexes: Debian's own repositories gain deb-src entries.
has_deb_src()
{
    grep -qsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' /etc/apt/sources.list \
        /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources
}

sources_changed=0
# replace_if_changed FILE: puts FILE.new in place of FILE when they differ (only
# lines are added, so nothing else in the file changes).
replace_if_changed()
{
    local f=$1
    if cmp -s "$f" "$f.new"; then
        rm -f "$f.new"
        return
    fi
    cat "$f.new" >"$f"
    rm -f "$f.new"
    sources_changed=1
    say "added deb-src entries to $f"
}

add_deb_src()
{
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        # deb822 stanzas are separated by blank lines; a stanza whose URIs are
        # Debian's gets "deb-src" added to its Types.
        awk '
            function flush(   i) {
                if (n == 0) return
                if (types && !has_src && debian) lines[types] = lines[types] " deb-src"
                for (i = 1; i <= n; i++) print lines[i]
                n = 0; types = 0; has_src = 0; debian = 0
            }
            /^[ \t]*$/ { flush(); print; next }
            {
                lines[++n] = $0
                if ($0 ~ /^Types:/) { types = n; if ($0 ~ /deb-src/) has_src = 1 }
                if ($0 ~ /^URIs:/ && $0 ~ /debian/) debian = 1
            }
            END { flush() }' "$f" >"$f.new"
        replace_if_changed "$f"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        # One-line entries: each Debian "deb" line gets its "deb-src" twin.
        awk '
            { lines[NR] = $0 }
            /^[ \t]*deb-src[ \t]/ { src[$0] = 1 }
            END {
                for (i = 1; i <= NR; i++) {
                    print lines[i]
                    if (lines[i] ~ /^[ \t]*deb[ \t]/ && lines[i] ~ /debian/) {
                        twin = lines[i]
                        sub(/deb/, "deb-src", twin)
                        if (!(twin in src)) print twin
                    }
                }
            }' "$f" >"$f.new"
        replace_if_changed "$f"
    done
}

begin "checking deb-src entries"
add_deb_src
has_deb_src || die "found no Debian repository to add deb-src entries to"
if [ "$sources_changed" = 1 ] || [ "$apt_updated" = 0 ]; then
    apt_update
fi

# ---------------------------------------------------------------------------
# Cross-build the pinned Debian source packages.
declare -A pinned=() version=()
order=()
while read -r name ver rest; do
    case "$name" in '' | '#'*) continue ;; esac
    [ -n "$ver" ] && [ -z "$rest" ] || die "bad line in $versions_file: $name $ver $rest"
    pinned[$name]=$ver
    order+=("$name")
done <"$versions_file"

# A pinned version that a security update has since replaced in the archive is
# taken at the newest revision of the same upstream version, with a warning.
begin "resolving source package versions"
for name in "${order[@]}"; do
    want=${pinned[$name]}
    available=$(apt-cache showsrc --only-source "$name" 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -u)
    [ -n "$available" ] || die "no source package '$name' in the apt indexes"
    if grep -qxF "$want" <<<"$available"; then
        version[$name]=$want
        continue
    fi
    upstream=${want%-*}
    best=""
    while read -r v; do
        [ "${v%-*}" = "$upstream" ] || continue
        if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
    done <<<"$available"
    [ -n "$best" ] || die "$name $want is not available (available: $(echo $available))"
    say "warning: $name $want is no longer in the archive; using $best"
    version[$name]=$best
done

# protoc generates code for exactly its own runtime version.
protoc_version=$(dpkg-query -W -f '${Version}' protobuf-compiler)
protoc_upstream=${protoc_version#*:}
protoc_upstream=${protoc_upstream%-*}
[ "$protoc_upstream" = "${version[protobuf]%-*}" ] ||
    die "host protoc is $protoc_version but protobuf ${version[protobuf]} is pinned: pin the same upstream version"

work=$(mktemp -d "${TMPDIR:-/tmp}/verdalmont-deps.XXXXXX")
stage=$prefix.tmp
keep_work=0
cleanup()
{
    if [ "$keep_work" = 1 ]; then
        say "build logs kept in $work/logs"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
# Library builds run as background jobs, each in a process group of its own: an
# interrupted set-up ends them too instead of leaving them writing into the cache. Only
# the groups of jobs that still run: the number of one that was waited for is free for
# any process of the machine, and so for another's group.
declare -A job_pid=()
interrupted()
{
    local pid
    for pid in "${job_pid[@]}"; do
        running_child "$pid" && { kill -TERM -- "-$pid" 2>/dev/null || true; }
    done
    say "interrupted"
    exit 130
}
trap interrupted INT TERM

begin "downloading source packages into $cache/sources"
mkdir -p "$cache/sources"
specs=()
for name in "${order[@]}"; do specs+=("$name=${version[$name]}"); done
(cd "$cache/sources" && apt-get source -q --download-only "${specs[@]}") >&2 ||
    die "apt-get source failed for: ${specs[*]}"

# Half-built prefixes of interrupted runs are started over.
rm -rf "$cache"/deps-*.tmp
mkdir -p "$stage/include" "$stage/lib" "$stage/hostinc" "$work/logs" "$work/src" "$work/build"

# The libraries' own CMake builds use the same compilers as the project.
cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $triple-gcc-posix)
set(CMAKE_CXX_COMPILER $triple-g++-posix)
set(CMAKE_RC_COMPILER $triple-windres)
set(CMAKE_AR $triple-ar CACHE FILEPATH "")
set(CMAKE_RANLIB $triple-ranlib CACHE FILEPATH "")
set(CMAKE_FIND_ROOT_PATH /usr/$triple $stage)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

CC="$triple-gcc-posix"
CXX="$triple-g++-posix"
AR="$triple-ar"
OPT="-O2"
# The host's .pc files describe Linux libraries: never let a cross build see them.
export PKG_CONFIG_LIBDIR=$stage/lib/pkgconfig PKG_CONFIG_PATH=""

# unpack NAME: extracts the source package (with Debian's patches applied) and
# prints its folder.
unpack()
{
    local name=$1 v=${version[$1]}
    local dsc=$cache/sources/${name}_${v#*:}.dsc
    [ -f "$dsc" ] || {
        echo "missing $dsc" >&2
        return 1
    }
    dpkg-source -x "$dsc" "$work/src/$name" >&2
    echo "$work/src/$name"
}

cmake_configure()
{
    local src=$1 build=$2
    shift 2
    cmake -S "$src" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_FLAGS_RELEASE="$OPT -pipe -DNDEBUG" \
        -DCMAKE_CXX_FLAGS_RELEASE="$OPT -pipe -DNDEBUG" \
        -DCMAKE_INSTALL_PREFIX="$stage" \
        -DBUILD_SHARED_LIBS=OFF \
        -DBUILD_TESTING=OFF \
        "$@"
}

cmake_build() { cmake --build "$1" --parallel "$jobs" "${@:2}"; }

# copy_headers SRC-ROOT DEST PATH...: copies the .h/.hpp/.inc files under each
# PATH (relative to SRC-ROOT), keeping their relative paths.
copy_headers()
{
    local root=$1 dest=$2
    shift 2
    (cd "$root" && find "$@" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.inc' \) -print0 |
        xargs -0 cp --parents -t "$dest")
}

# compile_archive OUT.a FLAGS... -- SOURCES...: compiles the sources in parallel and
# archives them.
compile_archive()
{
    local out=$1
    shift
    local flags=()
    while [ "$1" != "--" ]; do
        flags+=("$1")
        shift
    done
    shift
    local objdir
    objdir=$(mktemp -d "$work/build/obj.XXXXXX")
    local pids=() objs=() s o
    for s in "$@"; do
        o=$objdir/$(basename "${s%.*}").o
        objs+=("$o")
        "$CXX" -pipe "${flags[@]}" -c "$s" -o "$o" &
        pids+=($!)
    done
    for o in "${pids[@]}"; do wait "$o"; done
    rm -f "$out"
    "$AR" rcs "$out" "${objs[@]}"
}

build_protobuf()
{
    local src
    src=$(unpack protobuf)
    # Only the full runtime: protoc comes from the host package of the same version.
    cmake_configure "$src" "$work/build/protobuf" \
        -Dprotobuf_BUILD_TESTS=OFF -Dprotobuf_BUILD_PROTOC_BINARIES=OFF -Dprotobuf_BUILD_LIBPROTOC=OFF \
        -Dprotobuf_BUILD_EXAMPLES=OFF -Dprotobuf_WITH_ZLIB=OFF -Dprotobuf_INSTALL=OFF
    cmake_build "$work/build/protobuf" --target libprotobuf
    cp "$work/build/protobuf/libprotobuf.a" "$stage/lib/"
    copy_headers "$src/src" "$stage/include" google
}

build_bullet()
{
    local src
    src=$(unpack bullet)
    # Without OpenGL: only the demos use it, and Debian's library-renaming wrapper
    # of set_target_properties breaks FindOpenGL's imported targets. Built as a
    # unity build, which halves its compile time (checked: its sources merge with no
    # clash but one macro that each file redefines before use).
    cmake_configure "$src" "$work/build/bullet" \
        -DUSE_DOUBLE_PRECISION=OFF -DBUILD_BULLET3=OFF -DBUILD_EXTRAS=OFF -DBUILD_UNIT_TESTS=OFF \
        -DBUILD_BULLET2_DEMOS=OFF -DBUILD_CPU_DEMOS=OFF -DBUILD_OPENGL3_DEMOS=OFF -DBUILD_PYBULLET=OFF \
        -DBUILD_ENET=OFF -DBUILD_CLSOCKET=OFF -DUSE_GLUT=OFF -DUSE_GRAPHICAL_BENCHMARK=OFF -DINSTALL_LIBS=OFF \
        -DCMAKE_DISABLE_FIND_PACKAGE_OpenGL=ON -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16
    cmake_build "$work/build/bullet" --target LinearMath BulletCollision BulletDynamics
    local lib
    for lib in LinearMath BulletCollision BulletDynamics; do
        cp "$work/build/bullet/lib/lib$lib.a" "$stage/lib/"
    done
    mkdir -p "$stage/include/bullet"
    copy_headers "$src/src" "$stage/include/bullet" LinearMath BulletCollision BulletDynamics \
        btBulletCollisionCommon.h btBulletDynamicsCommon.h
}

build_luajit()
{
    local src
    src=$(unpack luajit)
    # buildvm runs on the host (HOST_CC); everything else is built by $CROSS$CC.
    make -C "$src/src" -j"$jobs" HOST_CC=gcc CROSS="$triple-" CC=gcc-posix TARGET_SYS=Windows \
        BUILDMODE=static CCOPT="$OPT -fomit-frame-pointer" CCDEBUG= libluajit.a
    cp "$src/src/libluajit.a" "$stage/lib/"
    mkdir -p "$stage/include/luajit"
    local h
    for h in lua.h lualib.h lauxlib.h luaconf.h lua.hpp luajit.h; do
        cp "$src/src/$h" "$stage/include/luajit/"
    done
}

build_ogg_vorbis()
{
    local src
    src=$(unpack libogg)
    cmake_configure "$src" "$work/build/libogg" -DINSTALL_DOCS=OFF -DINSTALL_PKG_CONFIG_MODULE=ON
    cmake_build "$work/build/libogg" --target install
    src=$(unpack libvorbis)
    cmake_configure "$src" "$work/build/libvorbis" -DCMAKE_PREFIX_PATH="$stage"
    cmake_build "$work/build/libvorbis" --target install
}

build_curl()
{
    local src
    src=$(unpack curl)
    # curl's own MinGW makefile with its Windows configuration header: no configure
    # checks to run, which take minutes in a cross build. TLS through Windows'
    # Schannel; of the protocols only mail (SMTP/SMTPS) and HTTP(S) are kept.
    local off=(DICT FILE FTP GOPHER IMAP LDAP LDAPS MQTT POP3 RTSP SMB TELNET TFTP)
    local cppflags="-DCURL_STATICLIB" p
    for p in "${off[@]}"; do cppflags+=" -DCURL_DISABLE_$p"; done
    mkdir -p "$src/lib/$triple"
    # Given in the environment, not as make arguments, so that the makefile's own
    # additions to them still apply.
    export CC AR CFLAGS="$OPT -pipe" CPPFLAGS="$cppflags"
    local mk=(make -C "$src/lib" -f Makefile.mk TRIPLET="$triple" CFG=-schannel-sspi-ipv6)
    # Every library source starts with curl_setup.h, which pulls in the Windows
    # headers: precompiled once with the very flags of the makefile's compile rule,
    # it saves most of the build's time. GCC ignores a header it finds unfit.
    local compile
    compile=$(printf 'print-compile:\n\t@echo $(CC) -W -Wall $(CFLAGS) $(CPPFLAGS)\n' |
        "${mk[@]}" -s --no-print-directory -f - print-compile)
    (cd "$src/lib" && $compile -x c-header curl_setup.h -o curl_setup.h.gch)
    "${mk[@]}" -j"$jobs" libcurl.a
    cp "$src/lib/libcurl.a" "$stage/lib/"
    mkdir -p "$stage/include/curl"
    cp "$src"/include/curl/*.h "$stage/include/curl/"
}

build_tinyxml()
{
    local src
    src=$(unpack tinyxml)
    compile_archive "$stage/lib/libtinyxml.a" $OPT -std=c++17 -DTIXML_USE_STL -- \
        "$src/tinyxml.cpp" "$src/tinystr.cpp" "$src/tinyxmlerror.cpp" "$src/tinyxmlparser.cpp"
    cp "$src/tinyxml.h" "$src/tinystr.h" "$stage/include/"
}

build_pugixml()
{
    local src
    src=$(unpack pugixml)
    compile_archive "$stage/lib/libpugixml.a" $OPT -std=c++17 -- "$src/src/pugixml.cpp"
    cp "$src/src/pugixml.hpp" "$src/src/pugiconfig.hpp" "$stage/include/"
}

build_googletest()
{
    local src
    src=$(unpack googletest)
    local gt=$src/googletest gm=$src/googlemock
    local flags=($OPT -std=c++17 -I"$gt/include" -I"$gt" -I"$gm/include" -I"$gm")
    compile_archive "$stage/lib/libgtest.a" "${flags[@]}" -- "$gt/src/gtest-all.cc"
    compile_archive "$stage/lib/libgtest_main.a" "${flags[@]}" -- "$gt/src/gtest_main.cc"
    compile_archive "$stage/lib/libgmock.a" "${flags[@]}" -- "$gm/src/gmock-all.cc"
    compile_archive "$stage/lib/libgmock_main.a" "${flags[@]}" -- "$gm/src/gmock_main.cc"
    cp -r "$gt/include/gtest" "$gm/include/gmock" "$stage/include/"
}

# Each library builds in the background with its own log; the CMake configure
# steps (mostly serial) overlap with the other libraries' compiles.
exec 4>&2
job_names=()
start_job()
{
    local name=$1 fn=$2
    (
        trap - ERR
        set -e
        t0=$SECONDS
        "$fn"
        echo "setup: built $name ($((SECONDS - t0)) s)" >&4
    ) >"$work/logs/$name.log" 2>&1 &
    job_pid[$name]=$!
    job_names+=("$name")
}

begin "cross-building the libraries ($jobs jobs each; logs in $work/logs)"
t_build=$SECONDS
set -m
start_job protobuf build_protobuf
start_job bullet build_bullet
start_job curl build_curl
start_job luajit build_luajit
start_job ogg+vorbis build_ogg_vorbis
start_job tinyxml build_tinyxml
start_job pugixml build_pugixml
start_job googletest build_googletest
set +m
failed=()
for name in "${job_names[@]}"; do
    wait "${job_pid[$name]}" || failed+=("$name")
done
if [ ${#failed[@]} -gt 0 ]; then
    keep_work=1
    for name in "${failed[@]}"; do
        say "---- last lines of the $name build log ($work/logs/$name.log):"
        tail -n 40 "$work/logs/$name.log" >&2
    done
    step="cross-building ${failed[*]}"
    die "see the logs above"
fi
say "all libraries built in $((SECONDS - t_build)) s"

# ---------------------------------------------------------------------------
# Finish the layout and publish it in one rename.
begin "installing into $prefix"
# Header-only host libraries are reached through links to their own folders only.
ln -sfn /usr/include/boost "$stage/hostinc/boost"
ln -sfn /usr/include/nlohmann "$stage/hostinc/nlohmann"
rm -rf "$stage/bin" "$stage/share" "$stage/lib/cmake" "$stage/lib/pkgconfig"
{
    echo "# cross-built by scripts/setup.sh; key $key"
    for name in "${order[@]}"; do echo "$name ${version[$name]}"; done
    echo "$toolchain_id"
} >"$stage/.verdalmont-deps"
rm -rf "$prefix"
mv "$stage" "$prefix"

# Older prefixes (other keys) are dropped, keeping the two most recent for
# switching between branches.
mapfile -t older < <(ls -1dt "$cache"/deps-* 2>/dev/null | grep -v -e '\.tmp$' -e "^$prefix\$" || true)
for old in "${older[@]:2}"; do
    say "removing old prefix $old"
    rm -rf "$old"
done

say "dependencies ready ($prefix)"
finish
