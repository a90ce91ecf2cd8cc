#!/usr/bin/env bash
# Makes, or reuses, a private Debian root for building and trying the release:
# debootstrap's minimal variant from Debian's archive plus the packages named.
# The root is kept while its suite and package list stay the same and made
# anew when they change; its users hold DIR.lock shared (flock -s) meanwhile.
# A package of another architecture (wine32:i386) adds that architecture to
# the root and is installed with apt inside it, which debootstrap cannot do.
# Needs root (debootstrap, chroot).
#   debian-root.sh SUITE DIR [PACKAGE...]
set -euo pipefail
[[ $# -ge 2 ]] || { echo "usage: $0 SUITE DIR [PACKAGE...]" >&2; exit 2; }
suite=$1 dir=$2
shift 2
mirror=${TARVIK_DEBIAN_MIRROR:-http://deb.debian.org/debian}
want="$suite minbase $mirror $*"
# Two runs would remove or make the root under each other; whoever uses the
# root holds the same lock shared, so it is not removed while in use.
mkdir -p "$(dirname "$dir")"
exec 9>"$dir.lock"
flock -x 9
if [[ -f $dir.stamp && $(<"$dir.stamp") == "$want" ]]; then
    exit 0
fi
rm -rf "$dir" "$dir.tmp" "$dir.stamp"
native=() foreign=()
for package; do
    if [[ $package == *:* ]]; then foreign+=("$package"); else native+=("$package"); fi
done
include=$(IFS=,; echo "${native[*]}")

# Inside the new root, with its own /proc that vanishes with the namespace.
add_foreign_packages() {
    local arch
    for arch in $(printf '%s\n' "${foreign[@]#*:}" | sort -u); do
        chroot "$dir.tmp" dpkg --add-architecture "$arch"
    done
    unshare -m sh -ec 'root=$1; shift
        mount -t proc proc "$root/proc"
        chroot "$root" apt-get update -qq
        DEBIAN_FRONTEND=noninteractive chroot "$root" apt-get install -y -qq --no-install-recommends "$@"' \
        sh "$dir.tmp" "${foreign[@]}"
}

echo "Making a $suite root in $dir (log: $dir.log)" >&2
if ! debootstrap --variant=minbase ${include:+--include="$include"} "$suite" "$dir.tmp" "$mirror" >"$dir.log" 2>&1 ||
    { [[ ${#foreign[@]} -gt 0 ]] && ! add_foreign_packages >>"$dir.log" 2>&1; }; then
    tail -5 "$dir.log" >&2
    exit 1
fi
mv "$dir.tmp" "$dir"
echo "$want" >"$dir.stamp"
