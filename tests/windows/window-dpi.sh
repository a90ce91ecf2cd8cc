#!/usr/bin/env bash
# The window at 96, 120, 144 and 192 DPI, under wine64 (wine's LogPixels) and
# on Linux (the X server's DPI), each on a private Xvfb: the window is
# 700x450 scaled by DPI/96 on both, the exit question opens centred over it,
# and "确认退出" in that question ends the installer. Whole-screen pictures at
# 144 and 192 DPI go to <picture-dir>. Each DPI has a prefix of its own,
# started once its display exists: wine's desktop process takes the screen's
# size when the prefix starts, and drops input beyond the size it took.
#   window-dpi.sh <wine-run.sh> <run-dir> <TarvikInstaller.exe> <Linux TarvikInstaller> <picture-dir>
set -euo pipefail

readonly wine_run=$1 run_dir=$2-dpi windows_installer=$3 linux_installer=$4 pictures=$5
source "$(dirname "$wine_run")/wine-programs.sh"
readonly work=$run_dir.work
rm -rf "$work"
mkdir -p "$work" "$pictures"
export WINEPREFIX=$run_dir/prefix HOME=$run_dir/home WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "PASS: $*"; }

xvfb=
stop_xvfb() {
    [[ -z $xvfb ]] && return
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    xvfb=
}
# LogPixels in both places wine versions read it.
set_log_pixels() {
    "$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
    "$WINE" reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' \
        /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
}
trap '"$wine_run" "$run_dir" stop; stop_xvfb' EXIT

# Xvfb rounds the screen's size in millimetres; these sizes keep it exact,
# so the DPI Qt derives on Linux is the one asked for.
screen_for() {
    case $1 in
    96) echo 1920x1440 ;;
    120) echo 1800x1200 ;;
    144) echo 1440x1440 ;;
    192) echo 1920x1920 ;;
    esac
}

start_xvfb() {
    local dpi=$1
    rm -f "$work/display"
    Xvfb -displayfd 3 -screen 0 "$(screen_for "$dpi")x24" -dpi "$dpi" -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
    xvfb=$!
    local tries=0
    until [[ -s $work/display ]]; do
        ((++tries < 200)) || { echo "Xvfb did not start" >&2; return 1; }
        sleep 0.05
    done
    export DISPLAY=:$(head -1 "$work/display")
}

# x y width height of a window, on the screen.
geometry() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
        /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }'
}

# The installer's visible top-level windows (Qt names the class after the
# program, wine after the .exe).
installer_windows() {
    local root
    root=$(xwininfo -root | awk '/Window id:/ { print $4; exit }')
    xdotool search --onlyvisible --maxdepth 1 --classname '[Tt]arvik[Ii]nstaller' 2>/dev/null |
        grep -vx "$((root))" || true
}

# The first visible top-level window other than $1, waiting up to 5 s for it.
other_window() {
    local main=$1 tries=0 id
    while ((tries++ < 100)); do
        for id in $(installer_windows); do
            [[ $id != "$main" ]] && { echo "$id"; return 0; }
        done
        sleep 0.05
    done
    return 1
}

# A press at x y inside window $1. The pointer rests there first: under wine
# a button pressed by a pointer that has just arrived may not take it.
press() {
    xdotool mousemove --window "$1" "$2" "$3"
    sleep 0.2
    xdotool click 1
}

# Starts one installer, measures its window and the exit question, and ends
# it through that question. Prints "window W H; question DX DY" (the question's
# offset from being centred).
measure() {
    local side=$1 dpi=$2 pid main question
    local home=$work/$side-$dpi
    mkdir -p "$home/run" && chmod 700 "$home/run"
    if [[ $side == wine ]]; then
        set_log_pixels "$dpi"
        "$wine_run" "$run_dir" "$windows_installer" "/DIR=C:\\dpi\\Zelto" >"$home/output.txt" 2>&1 &
    else
        env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" HOME="$home" XDG_RUNTIME_DIR="$home/run" \
            XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
            XDG_STATE_HOME="$home/state" XDG_DATA_DIRS="$home/data-dirs" XDG_CONFIG_DIRS="$home/config-dirs" \
            TARVIK_REGISTRY_DIR="$home/registry" "$linux_installer" "/DIR=$home/Zelto" >"$home/output.txt" 2>&1 &
    fi
    pid=$!
    local tries=0
    until main=$(installer_windows | head -1) && [[ -n $main ]]; do
        ((tries++ < 2400)) || { kill "$pid" 2>/dev/null; echo "no window"; return 0; }
        sleep 0.05
    done
    # Let the first paint settle before measuring and picturing.
    sleep 1
    read -r wx wy ww wh < <(geometry "$main")
    [[ $side == wine && ($dpi == 144 || $dpi == 192) ]] && import -window root "$pictures/window-${dpi}dpi.png"
    # The window's close button, at (650, 8) with 32 pixels in the form. A
    # click can be lost while the window is still being set up: it is
    # repeated until the question shows.
    local clicks=0
    until question=$(other_window "$main"); do
        ((clicks++ < 6)) || { kill "$pid" 2>/dev/null; echo "window $ww $wh; no question"; return 0; }
        press "$main" "$((666 * dpi / 96))" "$((24 * dpi / 96))"
    done
    sleep 0.5
    read -r qx qy qw qh < <(geometry "$question")
    [[ $side == wine && ($dpi == 144 || $dpi == 192) ]] && import -window root "$pictures/exit-question-${dpi}dpi.png"
    # "确认退出" at (210, 180), 173x40, in the question's form.
    press "$question" "$((296 * dpi / 96))" "$((200 * dpi / 96))"
    timeout 60 tail --pid="$pid" -f /dev/null || kill "$pid" 2>/dev/null
    echo "window $ww $wh; question $(((2 * qx + qw) - (2 * wx + ww))) $(((2 * qy + qh) - (2 * wy + wh)))"
}

# Twice the offset of the centres: an odd size leaves a pixel over on
# either side, as each system rounds it.
centred() {
    local dx dy
    read -r dx dy < <(sed -n 's/.*question \(-\?[0-9]*\) \(-\?[0-9]*\)$/\1 \2/p' <<<"$1") || true
    [[ -n ${dx:-} && ${dx#-} -le 2 && ${dy#-} -le 2 ]]
}

for dpi in 96 120 144 192; do
    start_xvfb "$dpi"
    "$wine_run" "$run_dir" start
    # Half pixels round up, as Qt rounds the scaled size.
    width=$(((700 * dpi + 48) / 96)) height=$(((450 * dpi + 48) / 96))
    linux=$(measure linux "$dpi")
    wine=$(measure wine "$dpi")
    "$wine_run" "$run_dir" stop
    stop_xvfb
    echo "$dpi DPI: Linux $linux / wine $wine"
    [[ $wine == "window $width $height;"* ]] && pass "$dpi DPI: the wine window is ${width}x${height}" ||
        fail "$dpi DPI: the wine window is not ${width}x${height}: $wine"
    [[ ${wine%%;*} == "${linux%%;*}" ]] && pass "$dpi DPI: wine's window is Linux's size" ||
        fail "$dpi DPI: wine ($wine) and Linux ($linux) differ"
    for side in "$wine" "$linux"; do
        centred "$side" && pass "$dpi DPI: the question opens centred ($side)" ||
            fail "$dpi DPI: the question is off centre: $side"
    done
done

echo "$((failures == 0 ? 1 : 0)) passed, $((failures > 0 ? 1 : 0)) failed"
[[ $failures -eq 0 ]]
