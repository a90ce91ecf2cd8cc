#!/usr/bin/env bash
# Appends a folder to the launcher as one compressed bundle: the one file.
#   bundle.sh LAUNCHER FOLDER OUTPUT
# The folder becomes a ustar stream of folders and regular files only (fixed
# order, owners and times, so the same folder gives the same bytes),
# compressed with zstd (TARVIK_ZSTD_LEVEL, default 19), then a trailer: magic,
# the bundle's offset and size (little-endian), as launcher/launcher.h reads it.
set -euo pipefail
[[ $# -eq 3 ]] || { echo "usage: $0 LAUNCHER FOLDER OUTPUT" >&2; exit 2; }
launcher=$1 folder=$2 output=$3
level=${TARVIK_ZSTD_LEVEL:-19}
tmp="$output.tmp"
trap 'rm -f "$tmp" "$tmp.tar" "$tmp.zst"' EXIT
if [[ -n $(find "$folder" ! -type f ! -type d -print -quit) ]]; then
    echo "$folder holds something other than folders and regular files" >&2
    exit 1
fi
(cd "$folder" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort |
    tar --format=ustar --no-recursion --owner=0 --group=0 --numeric-owner --mtime=@0 -cf - -T -) >"$tmp.tar"
# From a file zstd knows the size, so the window it asks the launcher to hold
# is no larger than the bundle.
zstd -q -"$level" -T0 "$tmp.tar" -o "$tmp.zst"
cp "$launcher" "$tmp"
offset=$(stat -c %s "$tmp")
size=$(stat -c %s "$tmp.zst")
cat "$tmp.zst" >>"$tmp"
perl -e 'print "TARVIK-BUNDLE-1\n", pack("Q<Q<", @ARGV)' "$offset" "$size" >>"$tmp"
chmod 0755 "$tmp"
mv "$tmp" "$output"
