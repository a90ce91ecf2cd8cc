#!/usr/bin/env bash
# Makes the one file people download, build-release/TarvikInstaller: built in
# a private Debian 11 root (so it needs nothing newer than glibc 2.31), with
# everything it loads bundled behind our static launcher.
#   release.sh ARCHIVE MANIFEST
# Needs root (debootstrap, chroot, mounts in a private namespace).
set -euo pipefail
[[ $# -eq 2 ]] || { echo "usage: $0 ARCHIVE MANIFEST" >&2; exit 2; }
archive=$(realpath "$1") manifest=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
out=${TARVIK_RELEASE_DIR:-$source/build-release}
roots=${XDG_CACHE_HOME:-$HOME/.cache}/tarvik-roots
root=$roots/bullseye-build
[[ $(id -u) -eq 0 ]] || { echo "release.sh needs root (debootstrap, chroot)" >&2; exit 1; }

# Changing this list makes the root anew (about 10 minutes).
"$here/debian-root.sh" bullseye "$root" g++ cmake make pkg-config qtbase5-dev zlib1g-dev libbz2-dev \
    libzstd-dev qttranslations5-l10n fonts-wqy-microhei fcitx5-frontend-qt5 ccache

# The decoders are built in the root from the sources every build uses; the
# build files Debian's patches call for are made here, where autotools are.
source "$source/tools/windows/common.sh"
"$source/tools/windows/apt-sources.sh" --decoders >/dev/null
regenerate_build_files "$(source_dir libarchive "$LIBARCHIVE_VERSION")" >/dev/null

# The tracked files as they are in the work tree (changes included): never
# a build folder or a file git does not know, which a release must not ship.
rm -rf "$out/src"
mkdir -p "$out/src" "$out/build" "$out/payload" "$roots/ccache-bullseye" "$roots/decoders-bullseye"
(cd "$source" && git ls-files -z | tar --null -T - -cf -) | tar -x -C "$out/src"
cp "$archive" "$out/payload/tarvik_resource.7z"
cp "$manifest" "$out/payload/fileMd5.json"
# Debian 11's Qt translations have no qtbase_zh_CN.qm (only the older, shorter
# qt_zh_CN.qm); Qt's Chinese texts come from this machine's Debian 12 package.
cp /usr/share/qt5/translations/qtbase_zh_CN.qm "$out/payload/"

# Mounts live in a namespace of their own and vanish with it.
unshare -m --propagation private -- bash -euo pipefail -c '
    root=$1 out=$2 ccache=$3 sources=$4 decoders=$5
    mkdir -p "$root/tarvik/src" "$root/tarvik/build" "$root/tarvik/payload" "$root/tarvik/ccache" \
        "$root/tarvik/cache/tarvik-windows/sources" "$root/tarvik/decoders"
    mount -t proc proc "$root/proc"
    mount --bind "$out/src" "$root/tarvik/src"
    mount --bind "$out/build" "$root/tarvik/build"
    mount --bind "$out/payload" "$root/tarvik/payload"
    mount --bind "$ccache" "$root/tarvik/ccache"
    mount --bind "$sources" "$root/tarvik/cache/tarvik-windows/sources"
    mount --bind "$decoders" "$root/tarvik/decoders"
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 CCACHE_DIR=/tarvik/ccache \
        XDG_CACHE_HOME=/tarvik/cache bash -euo pipefail -c "
        /tarvik/src/tools/decoders/build.sh /tarvik/decoders/prefix >/dev/null
        cmake -S /tarvik/src -B /tarvik/build -DCMAKE_BUILD_TYPE=Release \
            -DTARVIK_DECODER_PREFIX=/tarvik/decoders/prefix \
            -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
            -DCMAKE_EXE_LINKER_FLAGS=-Wl,--disable-new-dtags \"-DCMAKE_BUILD_RPATH=\\\$ORIGIN/lib\" \
            -DTARVIK_PAYLOAD_ARCHIVE=/tarvik/payload/tarvik_resource.7z \
            -DTARVIK_PAYLOAD_MANIFEST=/tarvik/payload/fileMd5.json \
            -DTARVIK_QTBASE_ZH_CN=/tarvik/payload/qtbase_zh_CN.qm >/dev/null
        cmake --build /tarvik/build -j2 --target TarvikInstaller tarvik-launcher
        /tarvik/src/tools/release/collect.sh /tarvik/build/bin/TarvikInstaller /tarvik/build/bundle"
' release "$root" "$out" "$roots/ccache-bullseye" "$WIN_SOURCES" "$roots/decoders-bullseye"

strip -o "$out/launcher" "$out/build/bin/tarvik-launcher"
"$here/bundle.sh" "$out/launcher" "$out/build/bundle" "$out/TarvikInstaller"
echo "$out/TarvikInstaller: $(du -h "$out/TarvikInstaller" | cut -f1)"
