#!/usr/bin/env bash
# The window at 96, 120, 144 and 192 DPI, under wine64 (wine's LogPixels) and
# on Linux (the X server's DPI), each on a private Xvfb: the window is
# 700x450 scaled by DPI/96 on both, the exit question opens centred over it,
# and "确认退出" in that question ends the installer. Whole-screen pictures at
# 144 and 192 DPI go to <picture-dir>.
#   window-dpi.sh <wine-run.sh> <run-dir> <TarvikInstaller.exe> <Linux TarvikInstaller> <picture-dir>
set -euo pipefail

readonly wine_run=$1 run_dir=$2 windows_installer=$3 linux_installer=$4 pictures=$5
source "$(dirname "$wine_run")/wine-programs.sh"
readonly work=$run_dir/dpi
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
# LogPixels in both places wine versions read it. Other tests share the
# prefix: it goes back to 96 DPI.
set_log_pixels() {
    "$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
    "$WINE" reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' \
        /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
}
trap 'stop_xvfb; set_log_pixels 96' EXIT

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

# The first visible top-level window other than $1, waiting for it.
other_window() {
    local main=$1 tries=0 id
    while ((tries++ < 600)); do
        for id in $(installer_windows); do
            [[ $id != "$main" ]] && { echo "$id"; return 0; }
        done
        sleep 0.05
    done
    return 1
}

# A press at a point given in the form's pixels, scaled by the DPI.
click_at() {
    local x=$1 y=$2 dpi=$3
    xdotool mousemove "$((x * dpi / 96))" "$((y * dpi / 96))" click 1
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
    # The window's close button, at (650, 8) with 32 pixels in the form.
    xdotool mousemove "$((wx + 666 * dpi / 96))" "$((wy + 24 * dpi / 96))" click 1
    question=$(other_window "$main") || { kill "$pid" 2>/dev/null; echo "window $ww $wh; no question"; return 0; }
    sleep 0.5
    read -r qx qy qw qh < <(geometry "$question")
    [[ $side == wine && ($dpi == 144 || $dpi == 192) ]] && import -window root "$pictures/exit-question-${dpi}dpi.png"
    # "确认退出" at (210, 180), 173x40, in the question's form.
    xdotool mousemove "$((qx + 296 * dpi / 96))" "$((qy + 200 * dpi / 96))" click 1
    timeout 60 tail --pid="$pid" -f /dev/null || kill "$pid" 2>/dev/null
    echo "window $ww $wh; question $(((2 * qx + qw) - (2 * wx + ww))) $(((2 * qy + qh) - (2 * wy + wh)))"
}

for dpi in 96 120 144 192; do
    start_xvfb "$dpi"
    # Half pixels round up, as Qt rounds the scaled size.
    width=$(((700 * dpi + 48) / 96)) height=$(((450 * dpi + 48) / 96))
    linux=$(measure linux "$dpi")
    wine=$(measure wine "$dpi")
    stop_xvfb
    echo "$dpi DPI: Linux $linux / wine $wine"
    [[ $wine == "window $width $height;"* ]] && pass "$dpi DPI: the wine window is ${width}x${height}" ||
        fail "$dpi DPI: the wine window is not ${width}x${height}: $wine"
    [[ $wine == "$linux" ]] && pass "$dpi DPI: wine and Linux agree" || fail "$dpi DPI: wine ($wine) and Linux ($linux) differ"
    # Twice the offset of the centres: an odd size leaves one pixel over.
    read -r dx dy < <(sed -n 's/.*question \(-\?[0-9]*\) \(-\?[0-9]*\)$/\1 \2/p' <<<"$wine") || true
    [[ -n ${dx:-} && ${dx#-} -le 2 && ${dy#-} -le 2 ]] && pass "$dpi DPI: the question opens centred" ||
        fail "$dpi DPI: the question is off centre: $wine"
done

echo "$((failures == 0 ? 1 : 0)) passed, $((failures > 0 ? 1 : 0)) failed"
[[ $failures -eq 0 ]]
