#!/usr/bin/env bash
# A second TarvikInstaller.exe while the first shows its window, under wine64
# on a private Xvfb: the second exits 0 without a window of its own, and the
# first, covered by another program's window, comes back on top.
#   second-start.sh <wine-run.sh> <run-dir> <TarvikInstaller.exe>
set -euo pipefail

# A prefix of its own, made once the display exists: wine's desktop process
# picks the display driver when the prefix starts, and the run's shared
# prefix was started without one.
readonly wine_run=$1 run_dir=$2-second-start installer=$3
readonly work=$run_dir.work
rm -rf "$work"
mkdir -p "$work"

# Window names are matched as UTF-8.
export LC_ALL=C.UTF-8
source "$(dirname "$wine_run")/wine-programs.sh"
in_prefix() { WINEPREFIX=$run_dir/prefix HOME=$run_dir/home WINEDEBUG=-all "$WINE" "$@"; }

xvfb= first= cover=
# Ending the prefix's wineserver ends every wine program in it; their
# wrappers then end by themselves, and the display goes last.
cleanup() {
    "$wine_run" "$run_dir" stop
    local pid
    for pid in $first $cover; do
        wait "$pid" 2>/dev/null || true
    done
    [[ -z $xvfb ]] || { kill "$xvfb" && wait "$xvfb"; } 2>/dev/null || true
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
until [[ -s $work/display ]]; do sleep 0.05; done
export DISPLAY=:$(head -1 "$work/display")
"$wine_run" "$run_dir" start

# Top-level windows, top to bottom, with their names.
stacking() { xwininfo -root -children 2>/dev/null | grep -E '^ +0x'; }
window_named() { timeout 60 xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -1; }
# Whether the window named first lies above the one named second.
above() { stacking | grep -oE "\"($1|$2)\"" | head -1 | grep -q "$1"; }

"$wine_run" "$run_dir" "$installer" '/DIR=C:\second-start' >"$work/first.txt" 2>&1 &
first=$!
[[ -n $(window_named '泽托加速器安装程序') ]] || fail "the first installer showed no window"

# Another program's window over it, on top.
in_prefix notepad >/dev/null 2>&1 &
cover=$!
notepad=$(window_named 'Notepad')
[[ -n $notepad ]] || fail "no window to cover the installer with"
xdotool windowsize "$notepad" 1280 800 windowmove "$notepad" 0 0
covered() { above 'Untitled - Notepad' '泽托加速器安装程序'; }
for _ in $(seq 1 100); do covered && break; sleep 0.1; done
covered || fail "the covering window did not come on top: $(stacking)"

status=0
"$wine_run" "$run_dir" "$installer" >"$work/second.txt" 2>&1 || status=$?
[[ $status -eq 0 ]] || fail "the second start exited $status"
[[ $(xdotool search --onlyvisible --name '泽托加速器安装程序' 2>/dev/null | wc -l) -eq 1 ]] ||
    fail "the second start showed a window of its own"
on_top() { above '泽托加速器安装程序' 'Untitled - Notepad'; }
for _ in $(seq 1 100); do on_top && break; sleep 0.1; done
on_top || fail "the first installer's window stayed behind"
echo "PASS: the second start exits 0 and brings the first window to the front"
