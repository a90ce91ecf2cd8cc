#!/usr/bin/env bash
# Makes, or reuses, a private Debian root for building and trying the release:
# debootstrap's minimal variant from Debian's archive plus the packages named.
# The root is kept while its suite and package list stay the same and made
# anew when they change; its users hold DIR.lock shared (flock -s) meanwhile.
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
include=$(IFS=,; echo "$*")
echo "Making a $suite root in $dir (log: $dir.log)" >&2
if ! debootstrap --variant=minbase ${include:+--include="$include"} "$suite" "$dir.tmp" "$mirror" >"$dir.log" 2>&1; then
    tail -5 "$dir.log" >&2
    exit 1
fi
mv "$dir.tmp" "$dir"
echo "$want" >"$dir.stamp"
