#!/usr/bin/env bash
# Builds the decoders every Linux build links, from the Debian sources the
# Windows build uses (tools/windows/common.sh pins them, apt-sources.sh
# fetches them): liblzma, and libarchive against it, both static and
# position-independent, so a process holds one liblzma and it is the pinned
# one. libarchive reads LZMA, LZMA2, BCJ, BCJ2, PPMd, Deflate and BZip2 for
# 7z: zlib and libbz2 come from the system, nothing else is used.
#   build.sh PREFIX     builds into PREFIX unless it is current; prints PREFIX
# PREFIX/stamp holds what it was built from; a difference rebuilds it.
set -euo pipefail
[[ $# -eq 1 ]] || { echo "usage: $0 PREFIX" >&2; exit 2; }
source "$(dirname "$0")/../windows/common.sh"
prefix=$(realpath -m "$1")
readonly prefix
readonly build=$prefix.build jobs=${TARVIK_DECODER_JOBS:-$(nproc)}

xz_options() {
    printf '%s\n' --prefix="$prefix" --enable-static --disable-shared --with-pic \
        --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo --disable-lzma-links \
        --disable-scripts --disable-doc --disable-nls
}

libarchive_options() {
    printf '%s\n' --prefix="$prefix" --enable-static --disable-shared --with-pic \
        --disable-bsdtar --disable-bsdcpio --disable-bsdcat --disable-acl --disable-xattr \
        --with-lzma --with-zlib --with-bz2lib --without-libb2 --without-lz4 --without-zstd \
        --without-lzo2 --without-mbedtls --without-nettle --without-openssl --without-xml2 --without-expat \
        CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib"
}

stamp() {
    printf '%s\n' "xz $XZ_VERSION" "libarchive $LIBARCHIVE_VERSION" "$(cc --version | head -1)" \
        "$(xz_options)" "$(libarchive_options)"
}

# configure and make in a build folder of its own, the log kept on failure.
make_component() {
    local name=$1 src=$2 targets=$3 install=$4
    shift 4
    local dir=$build/$name log=$build/$name.log
    mkdir -p "$dir"
    if ! (cd "$dir" && "$src/configure" "$@" && make -j"$jobs" $targets && make $install) >"$log" 2>&1; then
        tail -n 30 "$log" >&2
        echo "Building $name failed; the whole log is $log" >&2
        return 1
    fi
}

build_all() {
    local xz libarchive
    xz=$(source_dir xz-utils "$XZ_VERSION")
    libarchive=$(source_dir libarchive "$LIBARCHIVE_VERSION")
    [[ -n $xz && -n $libarchive ]] || { echo "no sources: run tools/windows/apt-sources.sh" >&2; return 1; }
    # Its output is no part of this script's: standard output names the prefix.
    regenerate_build_files "$libarchive" >&2
    rm -rf "$prefix" "$build"
    mapfile -t options < <(xz_options)
    make_component xz "$xz" "-C src/liblzma" "-C src/liblzma install" "${options[@]}"
    mapfile -t options < <(libarchive_options)
    make_component libarchive "$libarchive" libarchive.la "install-libLTLIBRARIES install-includeHEADERS" \
        "${options[@]}"
    rm -rf "$build"
}

mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
if [[ ! -f $prefix/stamp || $(<"$prefix/stamp") != "$(stamp)" ]]; then
    echo "Building liblzma ${XZ_VERSION%%-*} and libarchive ${LIBARCHIVE_VERSION%%-*} into $prefix" >&2
    build_all
    stamp >"$prefix/stamp"
fi
echo "$prefix"
