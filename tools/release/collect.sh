#!/usr/bin/env bash
# Runs inside the Debian 11 build root: gathers the built installer and what it
# loads into one folder for bundle.sh.
#   collect.sh INSTALLER FOLDER
# FOLDER/TarvikInstaller (DT_RPATH $ORIGIN/lib), lib/ (every library ldd names
# for it and the plugins, except glibc's own), plugins/ with qt.conf pointing
# at them, fonts/ with the CJK font the installer loads itself.
set -euo pipefail
[[ $# -eq 2 ]] || { echo "usage: $0 INSTALLER FOLDER" >&2; exit 2; }
installer=$1 folder=$2
qt_plugins=/usr/lib/$(gcc -print-multiarch)/qt5/plugins
# The X platform, the window icon's format, and typing Chinese (compose, ibus,
# fcitx5). No GL integration: the window never draws through GL.
plugins=(
    platforms/libqxcb.so
    imageformats/libqico.so
    platforminputcontexts/libcomposeplatforminputcontextplugin.so
    platforminputcontexts/libibusplatforminputcontextplugin.so
    platforminputcontexts/libfcitx5platforminputcontextplugin.so
)
font=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
# glibc's own libraries: every Linux desktop has them, and they must match
# the system's dynamic loader.
glibc='^(ld-linux.*|libc|libm|libdl|libpthread|librt|libresolv|libutil|libnsl|libanl|libBrokenLocale|libcrypt|libmvec|libnss_.*|libthread_db)\.so'

rm -rf "$folder"
mkdir -p "$folder/lib" "$folder/fonts"
cp "$installer" "$folder/TarvikInstaller"
for plugin in "${plugins[@]}"; do
    mkdir -p "$folder/plugins/$(dirname "$plugin")"
    cp "$qt_plugins/$plugin" "$folder/plugins/$plugin"
done
printf '[Paths]\nPlugins = plugins\n' >"$folder/qt.conf"
cp "$font" "$folder/fonts/"

# Each library under the name the loader asks for (its soname).
{ ldd "$folder/TarvikInstaller"; for plugin in "${plugins[@]}"; do ldd "$folder/plugins/$plugin"; done; } |
    awk '$2 == "=>" && $3 ~ /^\// { print $1, $3 }' | sort -u |
    while read -r name path; do
        if grep -Eq "$glibc" <<<"$name"; then
            continue
        fi
        cp -L "$path" "$folder/lib/$name"
    done
if ldd "$folder/TarvikInstaller" "$folder"/plugins/*/*.so | grep -q 'not found'; then
    echo "a library is missing:" >&2
    ldd "$folder/TarvikInstaller" "$folder"/plugins/*/*.so | grep 'not found' >&2
    exit 1
fi
strip --strip-unneeded "$folder/TarvikInstaller" "$folder/lib/"*.so* "$folder"/plugins/*/*.so
