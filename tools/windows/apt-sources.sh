#!/usr/bin/env bash
# Fetches Debian's sources of xz-utils, libarchive and qtbase at the pinned
# versions (Debian 12's and 13's) through a private apt configuration under
# the cache: the system's /etc/apt is only read, never changed.
#   apt-sources.sh [--decoders]    (--decoders: liblzma's and libarchive's only)
set -euo pipefail
source "$(dirname "$0")/common.sh"

write_apt_config() {
    write_private_apt "$WIN_APT" <<LIST
deb-src [signed-by=$DEBIAN_KEYRING] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$DEBIAN_KEYRING] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=$DEBIAN_KEYRING] http://deb.debian.org/debian-security bookworm-security main
deb-src [signed-by=$DEBIAN_KEYRING] http://deb.debian.org/debian trixie main
deb-src [signed-by=$DEBIAN_KEYRING] http://deb.debian.org/debian trixie-updates main
deb-src [signed-by=$DEBIAN_KEYRING] http://deb.debian.org/debian-security trixie-security main
LIST
}

# The lists are refreshed only when a pinned version is not in them yet.
ensure_lists() {
    if ! apt-cache showsrc "xz-utils=$XZ_VERSION" 2>/dev/null | grep -q "^Version: $XZ_VERSION$" ||
       ! apt-cache showsrc "libarchive=$LIBARCHIVE_VERSION" 2>/dev/null | grep -q "^Version: $LIBARCHIVE_VERSION$" ||
       ! apt-cache showsrc "qtbase-opensource-src=$QTBASE_VERSION" 2>/dev/null | grep -q "^Version: $QTBASE_VERSION$"; then
        apt-get update -qq
    fi
}

# Unpacks into sources/<package>-<version>/ with Debian's patches applied.
fetch() {
    local package=$1 version=$2
    local dest=$WIN_SOURCES/$package-$version
    [[ -f $dest/.complete ]] && return
    rm -rf "$dest"
    mkdir -p "$dest"
    if ! (cd "$dest" && apt-get source -qq "$package=$version" >/dev/null); then
        echo "Debian no longer serves $package $version: pin the version it serves now in tools/windows/common.sh" >&2
        return 1
    fi
    touch "$dest/.complete"
}

# The decoders' sources always; qtbase's unless only the decoders are wanted.
fetch_all() {
    fetch xz-utils "$XZ_VERSION"
    fetch libarchive "$LIBARCHIVE_VERSION"
    [[ ${1:-} == --decoders ]] || fetch qtbase-opensource-src "$QTBASE_VERSION"
}

write_apt_config
timed apt-lists ensure_lists
timed sources fetch_all "$@"
