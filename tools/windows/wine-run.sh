#!/usr/bin/env bash
# Runs a Windows program under wine64 in the private prefix of a test run.
#   wine-run.sh <run-dir> start|stop     make the prefix and keep a wineserver
#                                        for the run / end it
#   wine-run.sh <run-dir> <program.exe> [arguments...]
# HOME, the XDG folders and the prefix all live in <run-dir>. A program that
# cannot start under wine may still exit 0, so a QtTest program (tst_*) must
# print its "Totals:" line.
set -euo pipefail

source "$(dirname "$0")/wine-programs.sh"

run_dir=$(realpath -m "$1")
readonly run_dir
shift

export HOME=$run_dir/home WINEPREFIX=$run_dir/prefix
export XDG_CACHE_HOME=$run_dir/cache XDG_CONFIG_HOME=$run_dir/config XDG_DATA_HOME=$run_dir/data
export XDG_RUNTIME_DIR=$run_dir/run
# No Mono or Gecko prompts, and no menu entries made on the host from the
# shortcuts programs create.
export WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
unset SUDO_USER SUDO_UID SUDO_GID

case ${1:-} in
start)
    rm -rf "$run_dir"
    mkdir -p "$HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    mkdir -p "$WINEPREFIX"
    # Kept running until stop: each program then starts in a fraction of a
    # second. Started first, as it refuses to start beside a running one.
    "$WINESERVER" -p </dev/null >/dev/null 2>&1
    "$WINE" wineboot --init </dev/null >/dev/null 2>&1
    exit 0 ;;
stop)
    "$WINESERVER" -k 2>/dev/null || true
    exit 0 ;;
esac

[[ -d $WINEPREFIX ]] || { echo "No wine prefix in $run_dir: the run's setup did not start" >&2; exit 1; }
readonly program=$1
shift
output=$(mktemp "$run_dir/output.XXXXXX")
report=$(mktemp "$run_dir/report.XXXXXX")
trap 'rm -f "$output" "$report"' EXIT
# Without a console QtTest reports to the debugger channel, which wine drops
# (and wine hands no QT_* variable over that could say otherwise): a test
# program writes its report to a file instead, its qDebug lines included.
report_option=()
[[ $(basename "$program") == tst_* ]] && report_option=(-o "Z:${report//\//\\},txt")
status=0
"$WINE" "$program" "$@" "${report_option[@]}" >"$output" 2>&1 </dev/null || status=$?
cat "$report" >>"$output"
# The C runtime ends lines with "\r\n".
tr -d '\r' <"$output"
# A silent installation rightly prints nothing: what other programs did is
# checked by their callers, on disk and in the registry.
if [[ $(basename "$program") == tst_* ]] && ! grep -q '^Totals:' "$output"; then
    echo "$(basename "$program") ended without its totals (exit code $status)" >&2
    [[ $status -ne 0 ]] || status=1
fi
exit "$status"
