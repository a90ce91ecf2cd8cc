#!/usr/bin/env bash
# The 32-bit installer under wine32, which needs the i386 architecture this
# machine leaves out: inside a private Debian 12 root (debootstrap's minbase
# with wine, wine64 and wine32:i386, cached outside the clone), through a
# throw-away overlay. CTest of the i686 tree runs as on the 64-bit one, with
# every wine program started inside the root: by default the silent
# end-to-end check (every file against the manifest, the same registry keys
# in both views and the same shortcut folders as the 64-bit build), or the
# tests named by a CTest regular expression. Needs root.
#   i686-in-root.sh I686_BUILD_DIR [CTEST_REGEX]
set -euo pipefail
[[ $# -ge 1 ]] || { echo "usage: $0 I686_BUILD_DIR [CTEST_REGEX]" >&2; exit 2; }
[[ $(id -u) -eq 0 ]] || { echo "i686-in-root.sh needs root (chroot, mounts)" >&2; exit 1; }
build=$(realpath "$1") tests=${2:-installer_e2e}
here=$(cd "$(dirname "$0")" && pwd)
source_root=$(realpath "$here/../..")
root=${XDG_CACHE_HOME:-$HOME/.cache}/tarvik-roots/bookworm-wine32
[[ -f $build/CTestTestfile.cmake ]] || { echo "no i686 build in $build: run ./tarvik.sh windows32 first" >&2; exit 1; }

# Mounts made in here vanish with the namespace, whatever ends the run.
if [[ ${TARVIK_IN_NAMESPACE:-} != 1 ]]; then
    "$source_root/tools/release/debian-root.sh" bookworm "$root" wine wine64 wine32:i386
    exec env TARVIK_IN_NAMESPACE=1 unshare -m --propagation private "$0" "$@"
fi
# Shared: no other run removes the root while this one uses it.
exec 9>"$root.lock"
flock -s 9

work=$(mktemp -d /tmp/tarvik-i686.XXXXXX)
merged=$work/merged
# Removed only once nothing is mounted below it: the root holds the source
# tree and /dev.
cleanup() {
    if mountpoint -q "$merged"; then
        umount -R "$merged" || { echo "left $work: still mounted" >&2; return; }
    fi
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work"/{upper,overlay-work} "$merged"
mount -t overlay overlay -o "lowerdir=$root,upperdir=$work/upper,workdir=$work/overlay-work" "$merged"
mount -t proc proc "$merged/proc"
mount --rbind /dev "$merged/dev"
# The trees the tests name by absolute path, at the same paths inside.
for dir in "$source_root" "$build"; do
    mkdir -p "$merged$dir"
    mount --bind "$dir" "$merged$dir"
done

# wine and its server run inside the root, everything else (CTest, the
# checks, the native tarvik-channel) here; the paths are the same in both.
for program in wine wineserver; do
    printf '#!/bin/sh\nexec chroot %q /usr/lib/wine/%s "$@"\n' "$merged" "$program" >"$work/$program"
    chmod +x "$work/$program"
done
export TARVIK_WINDOWS_ARCH=i686 TARVIK_WINE=$work/wine TARVIK_WINESERVER=$work/wineserver
ctest --test-dir "$build" --output-on-failure -R "$tests"
