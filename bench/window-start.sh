#!/usr/bin/env bash
# Time from start to the visible window: the one file against the bare
# installer of the host's build, alternating, on a private Xvfb. Run by hand:
#   bench/window-start.sh ONE_FILE BUILD_DIR [ROUNDS]     (default 5)
# Prints each run and the medians; every run gets a fresh home, so nothing
# the previous one cached (fontconfig, the unpacked folder) helps it.
set -euo pipefail
[[ $# -ge 2 ]] || { echo "usage: $0 ONE_FILE BUILD_DIR [ROUNDS]" >&2; exit 2; }
one=$(realpath "$1") bare=$(realpath "$2")/bin/TarvikInstaller rounds=${3:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-window-start.XXXXXX")
xvfb=
cleanup() {
    [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
until [[ -s $work/display ]]; do sleep 0.05; done
display=:$(head -1 "$work/display")

# Seconds from the start of PROGRAM to its window being visible.
time_to_window() {
    local home=$work/run-$RANDOM$RANDOM
    mkdir -p "$home/run"
    chmod 700 "$home/run"
    local start=$EPOCHREALTIME
    env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_CACHE_HOME="$home/.cache" \
        XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_STATE_HOME="$home/.local/state" \
        XDG_DATA_DIRS="$home/usr/share" XDG_CONFIG_DIRS="$home/etc/xdg" TARVIK_REGISTRY_DIR="$home/registry" \
        DISPLAY="$display" "$1" "/DIR=$home/Zelto" 2>/dev/null &
    local pid=$!
    DISPLAY=$display timeout 120 xdotool search --sync --onlyvisible --classname TarvikInstaller >/dev/null
    local end=$EPOCHREALTIME
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    rm -rf "$home"
    echo "$start $end" | awk '{ printf "%.2f\n", $2 - $1 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/one" >"$work/bare"
for ((i = 1; i <= rounds; ++i)); do
    time_to_window "$one" | tee -a "$work/one" | sed 's/^/one file: /'
    time_to_window "$bare" | tee -a "$work/bare" | sed 's/^/bare installer: /'
done
one_median=$(median <"$work/one") bare_median=$(median <"$work/bare")
echo "median to the window: one file ${one_median} s, bare installer ${bare_median} s," \
    "difference $(awk -v a="$one_median" -v b="$bare_median" 'BEGIN { printf "%.2f", a - b }') s" \
    "(load average $(cut -d' ' -f1 /proc/loadavg))"
