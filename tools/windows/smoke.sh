#!/usr/bin/env bash
# Cross-builds tests/windows/smoke with the cached libraries and runs it under
# wine64 on a private X server: it must list a 7z archive with Chinese names
# with every MD5 right, read the installer's icon and show a window.
#   smoke.sh <build-dir>
# Everything it writes stays in <build-dir>; the cache is only read.
set -euo pipefail
source "$(dirname "$0")/common.sh"

source "$(dirname "$0")/wine-programs.sh"

build_smoke() {
    local build=$1
    local log=$build.log
    if ! { cmake -S "$WIN_TOOLS_DIR/../../tests/windows/smoke" -B "$build" \
               -DCMAKE_TOOLCHAIN_FILE="$WIN_TOOLCHAIN" -DTARVIK_WINDOWS_PREFIX="$WIN_PREFIX" \
               -DCMAKE_BUILD_TYPE=Release && cmake --build "$build" -j 2; } >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "The cross-build failed; the whole log is $log" >&2
        return 1
    fi
}

# A few files, one in a folder, with Chinese names and one empty.
make_archive() {
    local dir=$1
    mkdir -p "$dir/files/资料"
    printf 'Zelto 安装说明\n' >"$dir/files/说明.txt"
    seq 1 50000 >"$dir/files/资料/数字.txt"
    : >"$dir/files/空.txt"
    printf 'plain\n' >"$dir/files/readme.txt"
    (cd "$dir/files" && LC_ALL=C.UTF-8 7zz a -t7z -m0=lzma2 "$dir/sample.7z" . >/dev/null)
    (cd "$dir/files" && LC_ALL=C.UTF-8 find . -type f -printf '%P\n' | sort |
        while read -r file; do printf '%s  %s\n' "$(md5sum <"$file" | cut -d' ' -f1)" "$file"; done)
}

# HOME, XDG folders and the wine prefix all live in the throw-away folder.
# Wine hands the environment to the program: no Qt platform from the caller.
# The C runtime writes "\r\n"; the carriage returns are dropped.
run_under_wine() {
    local dir=$1 exe=$2 archive=$3
    mkdir -p "$dir"/{home,cache,config,data,state,run,tmp}
    chmod 700 "$dir/run"
    env -u SUDO_USER -u SUDO_UID -u SUDO_GID -u QT_QPA_PLATFORM HOME="$dir/home" TMPDIR="$dir/tmp" \
        XDG_CACHE_HOME="$dir/cache" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" \
        XDG_STATE_HOME="$dir/state" XDG_RUNTIME_DIR="$dir/run" \
        XDG_DATA_DIRS="$dir/data" XDG_CONFIG_DIRS="$dir/config" \
        WINEPREFIX="$dir/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' \
        LC_ALL=C.UTF-8 \
        xvfb-run -a -s '-screen 0 1024x768x24' bash -c '
            "$1" wineboot --init >/dev/null 2>&1
            "$1" "$3" "Z:${4//\//\\}" 2>/dev/null || echo "exit code $?"
            "$2" -k || true' _ "$WINE" "$WINESERVER" "$exe" "$archive" | tr -d '\r'
}

# The output must hold exactly the expected entries, the icon and the window.
check_output() {
    local expected=$1 output=$2
    local ok=1
    diff <(sort <<<"$expected") <(grep -E '^[0-9a-f]{32}  ' <<<"$output" | tr '\\' '/' | sort) || ok=0
    grep -qx 'platform windows' <<<"$output" || { echo "not on the windows platform plugin" >&2; ok=0; }
    grep -qE '^icon [1-9][0-9]*x[1-9][0-9]*$' <<<"$output" || { echo "the icon did not load" >&2; ok=0; }
    grep -qx 'window exposed' <<<"$output" || { echo "the window was never exposed" >&2; ok=0; }
    [[ $ok -eq 1 ]]
}

main() {
    [[ $# -eq 1 ]] || { echo "usage: $0 <build-dir>" >&2; return 2; }
    if ! "$WIN_TOOLS_DIR/build-deps.sh" --check; then
        echo "The Windows libraries are not built yet: run ./tarvik.sh windows" >&2
        return 1
    fi
    local build=$1
    mkdir -p "$build"
    build=$(cd "$build" && pwd)
    build_smoke "$build/smoke"
    # Global, so that the trap still knows it once main has returned.
    work=$(mktemp -d "$build/run.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    local expected output
    expected=$(make_archive "$work")
    output=$(run_under_wine "$work" "$build/smoke/tarvik-windows-smoke.exe" "$work/sample.7z")
    printf '%s\n' "$output"
    check_output "$expected" "$output"
    echo "Windows smoke check passed"
}

main "$@"
