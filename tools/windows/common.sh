# Shared by the Windows scripts: where the cache lives, the pinned Debian
# source versions, the private apt configuration and the cross compilers.
# Sourced, not run.

# Debian's own sources, pinned so a cache built once stays valid: Debian 12's
# libarchive and qtbase, and Debian 13's liblzma, whose decoder is about a
# third faster than Debian 12's. Every build decodes through this liblzma.
readonly XZ_VERSION=5.8.1-1+deb13u2
readonly LIBARCHIVE_VERSION=3.6.2-1+deb12u5
readonly QTBASE_VERSION=5.15.8+dfsg-11+deb12u3

# 64-bit by default; TARVIK_WINDOWS_ARCH=i686 builds everything for 32-bit
# Windows, into a prefix and build folder of its own.
readonly WIN_ARCH=${TARVIK_WINDOWS_ARCH:-x86_64}
case $WIN_ARCH in
    x86_64 | i686) ;;
    *) echo "TARVIK_WINDOWS_ARCH is x86_64 or i686, not $WIN_ARCH" >&2; exit 2 ;;
esac
readonly WIN_TRIPLE=$WIN_ARCH-w64-mingw32
readonly WIN_CACHE_ROOT=${XDG_CACHE_HOME:-$HOME/.cache}/tarvik-windows
# Only qtbase names the cache: liblzma and libarchive carry stamps of their
# own, so a new libarchive rebuilds just itself, a new liblzma both.
readonly WIN_KEY=$WIN_TRIPLE-qtbase$QTBASE_VERSION
readonly WIN_CACHE=$WIN_CACHE_ROOT/$WIN_KEY
readonly WIN_PREFIX=$WIN_CACHE/prefix
readonly WIN_APT=$WIN_CACHE_ROOT/apt
readonly WIN_SOURCES=$WIN_CACHE_ROOT/sources
WIN_TOOLS_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly WIN_TOOLS_DIR
readonly WIN_TOOLCHAIN=$WIN_TOOLS_DIR/../../cmake/mingw-w64-$WIN_ARCH.cmake
export APT_CONFIG=$WIN_APT/apt.conf

# Debian's default MinGW compilers use win32 threads (no std::mutex or
# std::thread); builds that only know the plain triplet names find the -posix
# ones first through this folder.
readonly WIN_BIN=$WIN_CACHE_ROOT/bin

log_step() { printf '[%s] %s\n' "$(date -u +%H:%M:%S)" "$*"; }

# Runs a step and reports its wall time, also into the cache's timing log.
timed() {
    local name=$1; shift
    local start=$SECONDS
    "$@"
    local took=$((SECONDS - start))
    log_step "$name took ${took}s"
    mkdir -p "$WIN_CACHE"
    printf '%s %s %ss\n' "$(date -u +%FT%TZ)" "$name" "$took" >>"$WIN_CACHE/timings.log"
}

posix_compilers() {
    mkdir -p "$WIN_BIN"
    local tool
    for tool in gcc g++; do
        ln -sfn "$(command -v "$WIN_TRIPLE-$tool-posix")" "$WIN_BIN/$WIN_TRIPLE-$tool"
    done
    case ":$PATH:" in *":$WIN_BIN:"*) ;; *) export PATH=$WIN_BIN:$PATH ;; esac
}

# A component's stamp holds what it was built from; any difference means stale.
stamp_file() { printf '%s/stamps/%s' "$WIN_CACHE" "$1"; }
stamp_current() { [[ -f $(stamp_file "$1") && $(cat "$(stamp_file "$1")") == "$2" ]]; }
stamp_write() { mkdir -p "$WIN_CACHE/stamps"; printf '%s' "$2" >"$(stamp_file "$1")"; }

# The unpacked sources of a pinned package.
source_dir() {
    find "$WIN_SOURCES/$1-$2" -mindepth 1 -maxdepth 1 -type d | head -n 1
}

# The sources are shared by every build of them (both Windows targets, the
# Linux decoders), which may run at once: build files that Debian's patches
# call for are made again once, under a lock of the sources' own.
regenerate_build_files() {
    local src=$1
    (
        exec 8>"$src.lock"
        flock 8
        [[ -f $src/.regenerated ]] || { (cd "$src" && autoreconf -fi) && touch "$src/.regenerated"; }
    )
}

readonly DEBIAN_KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg

# A private apt configuration in DIR whose sources are the lines on standard
# input: lists and downloads stay in DIR, the system's /etc/apt is only read.
# Use it with APT_CONFIG=DIR/apt.conf.
write_private_apt() {
    local dir=$1
    mkdir -p "$dir"/{sources.list.d,state/lists/partial,cache/archives/partial}
    cat >"$dir/sources.list"
    cat >"$dir/apt.conf" <<CONF
Dir::Etc::SourceList "$dir/sources.list";
Dir::Etc::SourceParts "$dir/sources.list.d";
Dir::State "$dir/state";
Dir::State::status "/var/lib/dpkg/status";
Dir::Cache "$dir/cache";
APT::Sandbox::User "root";
CONF
}
