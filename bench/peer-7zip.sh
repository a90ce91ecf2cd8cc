#!/usr/bin/env bash
# 7-Zip at its best, as 7-Zip for Windows is built: 7-Zip 25.01 from Debian
# 13's source with its assembler LZMA decoder, assembled by asmc from Debian
# 13's asmc-linux package (unpacked here, never installed). Both come through
# a private apt configuration in the cache (write_private_apt of
# tools/windows/common.sh); nothing in /etc changes. Built once into the
# cache; prints the path of its 7zz.
set -euo pipefail
readonly version=25.01+dfsg-1~deb13u2
readonly cache=${XDG_CACHE_HOME:-$HOME/.cache}/tarvik-bench/7zip-$version
readonly program=$cache/7zz
[[ -x $program ]] && { echo "$program"; exit 0; }
[[ $(dpkg --print-architecture) == amd64 ]] || { echo "the assembler decoder is x86-64's" >&2; exit 1; }

source "$(dirname "$0")/../tools/windows/common.sh"
readonly apt=$cache/apt
write_private_apt "$apt" <<LIST
deb [signed-by=$DEBIAN_KEYRING] http://deb.debian.org/debian trixie main
deb-src [signed-by=$DEBIAN_KEYRING] http://deb.debian.org/debian trixie main
deb [signed-by=$DEBIAN_KEYRING] http://deb.debian.org/debian-security trixie-security main
deb-src [signed-by=$DEBIAN_KEYRING] http://deb.debian.org/debian-security trixie-security main
LIST
export APT_CONFIG=$apt/apt.conf
apt-get update -qq

readonly work=$cache/build
rm -rf "$work"
mkdir -p "$work"
if ! (cd "$work" && apt-get source -qq "7zip=$version" >/dev/null && apt-get download -qq asmc-linux); then
    echo "Debian no longer serves 7zip $version or asmc-linux: move the pin in $0" >&2
    exit 1
fi
dpkg-deb -x "$work"/asmc-linux_*.deb "$work/asmc"
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name '7zip-*')
# Debian's own recipe for amd64 (debian/rules): gcc with the x86-64 assembler code.
if ! PATH=$work/asmc/usr/bin:$PATH make -C "$src/CPP/7zip/Bundles/Alone2" -f ../../cmpl_gcc_x64.mak \
    DISABLE_RAR=1 -j"$(nproc)" >"$work/build.log" 2>&1; then
    tail -n 20 "$work/build.log" >&2
    exit 1
fi
cp "$src/CPP/7zip/Bundles/Alone2/b/g_x64/7zz" "$program.tmp"
mv "$program.tmp" "$program"
rm -rf "$work"
echo "$program"
