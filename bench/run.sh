#!/usr/bin/env bash
# Silent installation against `7zz x` and `bsdtar -xf` of the same archive.
# Run by hand, never by CI:
#   bench/run.sh [ROUNDS]        (default 5; TARVIK_BENCH_DIR, default build-bench/)
# It builds, in its own directory, a large payload (Qt, ICU and compiler
# programs, system headers as text) and a small one of the same kind, packs both
# with tarvik-payload, builds an installer around each through the
# TARVIK_PAYLOAD_* options, then times ROUNDS alternating runs of the three
# extractors, each into a new empty directory, and prints median wall times,
# their ratios and peak resident memory (GNU time, package "time").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${TARVIK_BENCH_DIR:-$root/build-bench}
rounds=${1:-5}
build=$work/build
libdir=/usr/lib/$(gcc -dumpmachine)
text_part_kib=220

die() { echo "bench: $*" >&2; exit 1; }

check_tools() {
    local tool
    for tool in /usr/bin/time 7zz bsdtar cmake gcc pkg-config; do
        command -v "$tool" >/dev/null || die "$tool missing; ./tarvik.sh build installs what the bench needs"
    done
}

# Programs of the large payload: every build machine has them.
large_programs() {
    find "$libdir" -maxdepth 1 -type f \( -name 'libQt5*.so.5.*' -o -name 'libicu*.so.*' \)
    local prog
    for prog in cc1plus cc1 lto1; do gcc -print-prog-name="$prog"; done
    command -v cmake ctest cpack
}

small_programs() {
    find "$libdir" -maxdepth 1 -type f \( -name 'libQt5Core.so.5.*' -o -name 'libQt5Gui.so.5.*' \
        -o -name 'libQt5Widgets.so.5.*' -o -name 'libicuuc.so.*' -o -name 'libicui18n.so.*' \)
}

header_dirs() {
    pkg-config --variable=includedir Qt5Core
    local dir
    for dir in /usr/include/c++ /usr/include/unicode /usr/include/linux; do
        [[ -d $dir ]] && echo "$dir"
    done
}

# The headers, then each header with its lines reversed: text enough for the
# large payload, cut into equal parts (at most the given number), twenty to a
# directory.
text_stream() {
    local files
    mapfile -t files < <(header_dirs | xargs -I{} find {} -type f | LC_ALL=C sort)
    cat "${files[@]}"
    tac "${files[@]}" 2>/dev/null || true
}

split_text() {
    local tree=$1 parts=$2 part n=0
    mkdir -p "$tree/include"
    # head ends the stream early on purpose.
    { text_stream || true; } | head -c "$((parts * text_part_kib * 1024))" | split -b "${text_part_kib}K" -d -a 4 - "$tree/include/part-"
    for part in "$tree"/include/part-*; do
        mkdir -p "$tree/include/group $((n / 20))"
        mv "$part" "$tree/include/group $((n / 20))/$(basename "$part").h"
        n=$((n + 1))
    done
}

make_tree() {
    local tree=$1 programs=$2 parts=$3 prog
    rm -rf "$tree"
    mkdir -p "$tree/bin"
    while read -r prog; do cp -L "$prog" "$tree/bin/"; done < <($programs | LC_ALL=C sort -u)
    split_text "$tree" "$parts"
    find "$tree" -exec touch -h -d '2024-01-01 00:00:00 UTC' {} +
}

configure() {
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
}

build_installer() {
    local name=$1
    configure "-DTARVIK_PAYLOAD_ARCHIVE=$work/$name/payload/tarvik_resource.7z" \
        "-DTARVIK_PAYLOAD_MANIFEST=$work/$name/payload/fileMd5.json"
    cmake --build "$build" -j "$(nproc)" --target TarvikInstaller >/dev/null
    cp "$build/bin/TarvikInstaller" "$work/$name/TarvikInstaller"
}

prepare() {
    echo "building tarvik-payload and the payloads in $work ..."
    configure -DTARVIK_PAYLOAD_ARCHIVE= -DTARVIK_PAYLOAD_MANIFEST=
    cmake --build "$build" -j "$(nproc)" --target tarvik-payload >/dev/null
    make_tree "$work/large/app" large_programs 1000
    make_tree "$work/small/app" small_programs 30
    local name
    for name in large small; do
        "$build/bin/tarvik-payload" make "$work/$name/app" "$work/$name/payload"
        build_installer "$name"
    done
}

# Runs a command under GNU time; sets wall (s) and rss (KiB).
measure() {
    /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" \
        || die "failed: $* ($(tail -3 "$work/stderr.txt"))"
    read -r wall rss < "$work/time.txt"
}

# A silent installation that writes nothing outside the sandbox.
install_silently() {
    local installer=$1 target=$2 sandbox=$work/sandbox
    rm -rf "$sandbox"
    mkdir -p "$sandbox/home" "$sandbox/share" "$sandbox/xdg"
    measure env -u SUDO_USER HOME="$sandbox/home" TARVIK_REGISTRY_DIR="$sandbox/registry" \
        XDG_DATA_HOME="$sandbox/home/.local/share" XDG_CONFIG_HOME="$sandbox/home/.config" \
        XDG_CACHE_HOME="$sandbox/home/.cache" XDG_DATA_DIRS="$sandbox/share" XDG_CONFIG_DIRS="$sandbox/xdg" \
        "$installer" /VERYSILENT "/DIR=$target"
}

run_one() {
    local tool=$1 payload=$2 target=$work/out/$1
    rm -rf "$work/out"
    mkdir -p "$work/out"
    case $tool in
        installer) install_silently "$work/$payload/TarvikInstaller" "$target" ;;
        7zz) measure 7zz x -y -bso0 -bsp0 "-o$target" "$work/$payload/payload/tarvik_resource.7z" ;;
        bsdtar) mkdir "$target"; measure bsdtar -xf "$work/$payload/payload/tarvik_resource.7z" -C "$target" ;;
    esac
    echo "$wall $rss" >> "$work/results/$payload-$tool"
}

# The installation must hold every file 7zz extracts, byte for byte.
verify_installation() {
    run_one 7zz large
    mv "$work/out/7zz" "$work/reference"
    run_one installer large
    local extra
    extra=$(diff -rq "$work/reference" "$work/out/installer" | grep -v "^Only in $work/out/installer" || true)
    rm -rf "$work/reference"
    [[ -z $extra ]] || die "the installation differs from 7zz x: $extra"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
wall_of() { cut -d' ' -f1 "$work/results/$1" | median; }
rss_of() { cut -d' ' -f2 "$work/results/$1" | sort -n | tail -1 | awk '{ printf "%.0f", $1 / 1024 }'; }
mb() { du -sb "$1" | awk '{ printf "%.0f MB", $1 / 1e6 }'; }

report() {
    local archive=$work/large/payload/tarvik_resource.7z
    echo
    echo "payload: $(mb "$work/large/app") unpacked, $(find "$work/large/app" -mindepth 1 | wc -l) entries," \
        "archive $(mb "$archive") in $(7zz l -slt "$archive" | sed -n 's/^Blocks = //p') solid folders:"
    7zz l -slt "$archive" | awk -F' = ' '$1 == "Method" && $2 != "" { split($2, m, /[ :]/); n[m[1]]++ }
        END { for (c in n) printf "  %d files in the %s folder\n", n[c], c }' | sort
    echo "rounds: $rounds, alternating"
    printf '%-18s %10s %14s\n' "" "median wall" "peak RSS"
    local tool
    for tool in installer 7zz bsdtar; do
        printf '%-18s %8s s %11s MB\n' "$tool" "$(wall_of "large-$tool")" "$(rss_of "large-$tool")"
    done
    echo "installer / 7zz x:     $(awk -v a="$(wall_of large-installer)" -v b="$(wall_of large-7zz)" 'BEGIN { printf "%.2f", a / b }') (target <= 1.0)"
    echo "installer / bsdtar -xf: $(awk -v a="$(wall_of large-installer)" -v b="$(wall_of large-bsdtar)" 'BEGIN { printf "%.2f", a / b }')"
    echo "installer peak RSS: $(rss_of small-installer) MB for the small payload ($(mb "$work/small/app"))," \
        "$(rss_of large-installer) MB for the large one ($(mb "$work/large/app"))"
}

main() {
    check_tools
    prepare
    rm -rf "$work/results"
    mkdir -p "$work/results"
    verify_installation
    rm -f "$work/results"/*
    local round tool
    for ((round = 1; round <= rounds; round++)); do
        for tool in installer 7zz bsdtar; do run_one "$tool" large; done
        run_one installer small
    done
    rm -rf "$work/out" "$work/sandbox"
    report
}

main
