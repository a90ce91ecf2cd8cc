#!/usr/bin/env bash
# Silent installation against `7zz x`, `7zz x -mmt1`, 7-Zip 25.01 built with
# its assembler decoder (bench/peer-7zip.sh, as 7-Zip for Windows is) and
# `bsdtar -xf` of the same archive. Run by hand, never by CI:
#   bench/run.sh [ROUNDS]        (default 5; TARVIK_BENCH_DIR, default build-bench/)
#   bench/run.sh --prepare       only make the payloads and installers
#   bench/run.sh --application [ROUNDS]   only the real application's three archives
# It builds, in its own directory, a large tree (Qt, ICU and compiler programs,
# system headers as text), a small one of the same kind, a tree of 20,000
# small files in 400 folders and a real application whose main program is
# most of it (Debian's chromium, downloaded with `apt-get download`, unpacked
# with `dpkg-deb -x`, never installed). Payloads: each tree packed by
# tarvik-payload, the large tree and the application packed by
# `7zz a -t7z -mx=9` (same files, same manifest; the application also with
# -mmt=8, which writes LZMA2 in blocks), and half the small files
# (10,000) packed non-solid by `7zz a -t7z -ms=off`, a folder a file. It
# builds an installer around each through the TARVIK_PAYLOAD_* options, then
# times ROUNDS alternating runs of the extractors, each into a new empty
# directory, and prints median wall and CPU times, their ratios and peak
# resident memory (GNU time, package "time"). From the processor time the
# installer reports for each thread, folder and block it models 4 and 8
# cores (bench/cpu-model.awk), and checks that model once against the
# application installed pinned to one core and to two (taskset).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${TARVIK_BENCH_DIR:-$root/build-bench}
application_only=
[[ ${1:-} == --application ]] && { application_only=1; shift; }
rounds=${1:-5}
[[ $rounds == --prepare ]] && prepare_only=1 || prepare_only=
build=$work/build
libdir=/usr/lib/$(gcc -dumpmachine)
text_part_kib=220
decoders=$("$root/tarvik.sh" decoders)

die() { echo "bench: $*" >&2; exit 1; }

check_tools() {
    local tool
    for tool in /usr/bin/time 7zz bsdtar cmake gcc pkg-config rev apt-get dpkg-deb Xvfb xdotool taskset; do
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

# 20,000 text files of 6 KiB in 400 folders (the shape of an unpacked node_modules).
make_small_files() {
    local tree=$1
    rm -rf "$tree"
    mkdir -p "$tree"
    # The headers, then with their lines spelled backwards: text enough.
    { text_stream; text_stream | rev; } 2>/dev/null | head -c $((20000 * 6 * 1024)) \
        | (cd "$tree" && split -b 6K -d -a 5 --additional-suffix=.js - f-) || true
    local files i
    mapfile -t files < <(cd "$tree" && ls)
    for ((i = 0; i < ${#files[@]}; i += 50)); do
        mkdir "$tree/m$((i / 50))"
        (cd "$tree" && mv -t "m$((i / 50))" "${files[@]:i:50}")
    done
    find "$tree" -exec touch -h -d '2024-01-01 00:00:00 UTC' {} +
}

# Chromium and its resources as Debian ships them: one 297 MB program of 349 MB.
make_application() {
    local tree=$1 debs=$work/debs deb
    rm -rf "$tree" "$debs"
    mkdir -p "$tree" "$debs"
    (cd "$debs" && apt-get download -q chromium chromium-common >/dev/null 2>&1) \
        || die "apt-get download chromium chromium-common failed"
    for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$debs/root"; done
    cp -a "$debs/root/usr/lib/chromium/." "$tree/"
    rm -rf "$debs"
    find "$tree" -exec touch -h -d '2024-01-01 00:00:00 UTC' {} +
}

# 10,000 of those files in 200 folders.
make_half_files() {
    local tree=$1
    rm -rf "$tree"
    mkdir -p "$tree"
    cp -a "$work/files/app/m"{0..199} "$tree/"
}

# The same tree and manifest as payload $1, packed by `7zz a -t7z` and the
# switches that follow as $2.
pack_7zz() {
    local from=$1 name=$2
    shift 2
    mkdir -p "$work/$name/payload"
    rm -f "$work/$name/payload/tarvik_resource.7z"
    (cd "$work/$from/app" && 7zz a -t7z "$@" -bso0 -bsp0 "$work/$name/payload/tarvik_resource.7z" .)
    cp "$work/$from/payload/fileMd5.json" "$work/$name/payload/"
}

make_tree() {
    local tree=$1 programs=$2 parts=$3 prog
    rm -rf "$tree"
    mkdir -p "$tree/bin"
    while read -r prog; do cp -L "$prog" "$tree/bin/"; done < <($programs | LC_ALL=C sort -u)
    split_text "$tree" "$parts"
    find "$tree" -exec touch -h -d '2024-01-01 00:00:00 UTC' {} +
}

# The decoders every build links (./tarvik.sh decoders).
configure() {
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARVIK_DECODER_PREFIX="$decoders" "$@" >/dev/null
}

build_installer() {
    local name=$1
    configure "-DTARVIK_PAYLOAD_ARCHIVE=$work/$name/payload/tarvik_resource.7z" \
        "-DTARVIK_PAYLOAD_MANIFEST=$work/$name/payload/fileMd5.json"
    cmake --build "$build" -j "$(nproc)" --target TarvikInstaller >/dev/null
    cp "$build/bin/TarvikInstaller" "$work/$name/TarvikInstaller"
}

# A payload is made once and kept in $work; delete its folder to make it anew.
made() { [[ -f $work/$1/payload/tarvik_resource.7z && -f $work/$1/payload/fileMd5.json ]]; }

make_payloads() {
    echo "building tarvik-payload and the payloads in $work ..."
    configure -DTARVIK_PAYLOAD_ARCHIVE= -DTARVIK_PAYLOAD_MANIFEST=
    cmake --build "$build" -j "$(nproc)" --target tarvik-payload >/dev/null
    made app || make_application "$work/app/app"
    made app || "$build/bin/tarvik-payload" make "$work/app/app" "$work/app/payload" >/dev/null
    made app-mx9 || pack_7zz app app-mx9 -mx=9
    # As 7zz packs on 8 cores, in LZMA2 blocks (four dictionaries each; with
    # -mmt=2 a stream is one block).
    made app-mt || pack_7zz app app-mt -mx=9 -mmt=8
    [[ -z $application_only ]] || return 0
    made large || make_tree "$work/large/app" large_programs 1000
    made small || make_tree "$work/small/app" small_programs 30
    made files || make_small_files "$work/files/app"
    made half || make_half_files "$work/half/app"
    local name
    for name in large small files half; do
        made "$name" || "$build/bin/tarvik-payload" make "$work/$name/app" "$work/$name/payload" >/dev/null
    done
    made mx9 || pack_7zz large mx9 -mx=9
    made nonsolid || pack_7zz half nonsolid -ms=off
}

# The payloads timed against 7zz, each round.
timed_payloads() {
    if [[ -n $application_only ]]; then
        echo app app-mx9 app-mt
    else
        echo mx9 files app app-mx9 app-mt nonsolid
    fi
}

# The installers are built anew every time: they carry today's engine.
build_installers() {
    echo "building an installer around each payload ..."
    local name
    for name in $(timed_payloads) $([[ -n $application_only ]] || echo large small); do build_installer "$name"; done
}

# Runs a command under GNU time; sets wall (s), rss (KiB) and cpu (user + system s).
measure() {
    /usr/bin/time -f '%e %M %U %S' -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" \
        || die "failed: $* ($(tail -3 "$work/stderr.txt"))"
    local user system
    read -r wall rss user system < "$work/time.txt"
    cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')
}

# The installer's whole world in a throw-away tree: HOME, every XDG_* folder,
# the registry and the current directory (where /DEBUG puts its log).
sandbox=$work/sandbox
# The installer reports its threads' processor time on stderr.
sandbox_env=(env -C "$sandbox" -u SUDO_USER -u SUDO_UID -u SUDO_GID HOME="$sandbox/home" TARVIK_REGISTRY_DIR="$sandbox/registry"
    QT_LOGGING_RULES=tarvik.cputally.info=true
    XDG_DATA_HOME="$sandbox/home/.local/share" XDG_CONFIG_HOME="$sandbox/home/.config"
    XDG_CACHE_HOME="$sandbox/home/.cache" XDG_STATE_HOME="$sandbox/home/.local/state"
    XDG_DATA_DIRS="$sandbox/share" XDG_CONFIG_DIRS="$sandbox/xdg" XDG_RUNTIME_DIR="$sandbox/run")

new_sandbox() {
    rm -rf "$sandbox"
    mkdir -p "$sandbox/home" "$sandbox/share" "$sandbox/xdg" "$sandbox/run"
    chmod 700 "$sandbox/run"
}

# Seconds between the worker's first and last log lines: the installation
# itself, without start-up, registration or the window's delayed launch.
extraction_seconds() {
    awk '/设置当前路径成功/ { start = $2 } /还原当前路径成功/ { end = $2 }
         function s(t, p) { split(t, p, ":"); return p[1] * 3600 + p[2] * 60 + p[3] }
         END { printf "%.3f", s(end) - s(start) }' "$sandbox/TarvikInstaller.log"
}

# Sets extraction (s) and leaves the processor time report in $work/tally.txt.
# Anything after the target runs before the installer (taskset).
install_silently() {
    local installer=$1 target=$2
    shift 2
    new_sandbox
    measure "${sandbox_env[@]}" "$@" "$installer" /VERYSILENT /DEBUG "/DIR=$target"
    extraction=$(extraction_seconds)
    grep -a 'tarvik.cputally: cpu ' "$work/stderr.txt" > "$work/tally.txt" || true
}

# The first visible window of process $1 other than $2, waited for.
window_of() {
    local pid=$1 other=${2:-} window tries
    for ((tries = 0; tries < 600; tries++)); do
        for window in $(DISPLAY=$display xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
            [[ $window != "$other" ]] && { echo "$window"; return 0; }
        done
        sleep 0.05
    done
    return 1
}

# The window road on the bench's own X server: "立即安装" without the ticked
# agreement brings the reminder, whose "同意" starts the installation; the
# finished page then launches the application after 3 s and the installer ends.
install_with_window() {
    local installer=$1 target=$2 window reminder tries
    new_sandbox
    "${sandbox_env[@]}" DISPLAY="$display" QT_QPA_PLATFORM=xcb "$installer" /DEBUG "/DIR=$target" 2>"$work/window-stderr.txt" &
    local pid=$!
    window=$(window_of "$pid") || die "no installer window"
    for ((tries = 0; tries < 100; tries++)); do
        DISPLAY=$display xdotool mousemove --window "$window" 354 322 click 1
        reminder=$(window_of "$pid" "$window") && break
    done
    [[ -n $reminder ]] || die "no agreement reminder"
    DISPLAY=$display xdotool mousemove --window "$reminder" 106 190 click 1
    wait "$pid" || die "the installer's window road failed"
    extraction=$(extraction_seconds)
}

start_display() {
    local fifo=$work/display
    rm -f "$fifo" && mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -noreset -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    display_pid=$!
    trap 'kill $display_pid 2>/dev/null' EXIT
    display=:$(head -1 "$fifo")
    rm -f "$fifo"
}

run_one() {
    local tool=$1 payload=$2 target=$work/out/$1
    rm -rf "$work/out"
    mkdir -p "$work/out"
    case $tool in
        installer) install_silently "$work/$payload/TarvikInstaller" "$target"
            echo "$extraction" >> "$work/results/$payload-extraction"
            cp "$work/tally.txt" "$work/results/$payload-tally" ;;
        window) install_with_window "$work/$payload/TarvikInstaller" "$target"
            echo "$extraction" >> "$work/results/$payload-window-extraction"
            return ;;
        7zz) measure 7zz x -y -bso0 -bsp0 "-o$target" "$work/$payload/payload/tarvik_resource.7z" ;;
        7zz-mmt1) measure 7zz x -mmt1 -y -bso0 -bsp0 "-o$target" "$work/$payload/payload/tarvik_resource.7z" ;;
        7zz-asm) measure "$peer" x -y -bso0 -bsp0 "-o$target" "$work/$payload/payload/tarvik_resource.7z" ;;
        bsdtar) mkdir "$target"; measure bsdtar -xf "$work/$payload/payload/tarvik_resource.7z" -C "$target" ;;
    esac
    echo "$wall $rss $cpu" >> "$work/results/$payload-$tool"
}

# The installation must hold every file 7zz extracts, byte for byte.
verify_installation() {
    local payload=$1
    run_one 7zz "$payload"
    mv "$work/out/7zz" "$work/reference"
    run_one installer "$payload"
    local extra
    extra=$(diff -rq "$work/reference" "$work/out/installer" | grep -v "^Only in $work/out/installer" || true)
    rm -rf "$work/reference"
    [[ -z $extra ]] || die "the $payload installation differs from 7zz x: $extra"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
wall_of() { cut -d' ' -f1 "$work/results/$1" | median; }
cpu_of() { cut -d' ' -f3 "$work/results/$1" | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
rss_of() { cut -d' ' -f2 "$work/results/$1" | sort -n | tail -1 | awk '{ printf "%.0f", $1 / 1024 }'; }
size_of() { stat -c %s "$work/$1/payload/tarvik_resource.7z"; }
mb() { du -sb "$1" | awk '{ printf "%.0f MB", $1 / 1e6 }'; }

describe() {
    local name=$1 archive=$work/$1/payload/tarvik_resource.7z
    echo
    echo "$name: $(mb "$work/${2:-$1}/app") unpacked, $(find "$work/${2:-$1}/app" -mindepth 1 | wc -l) entries," \
        "archive $(mb "$archive") in $(7zz l -slt "$archive" | sed -n 's/^Blocks = //p') solid folders"
}

report_payload() {
    local payload=$1 tool
    shift
    printf '  %-12s %11s %10s %10s %10s %10s\n' "" "median wall" "CPU" "peak RSS" "/ 7zz x" "/ 7zz-asm"
    for tool in installer "$@"; do
        printf '  %-12s %9s s %8s s %7s MB %10s %10s\n' "$tool" "$(wall_of "$payload-$tool")" \
            "$(cpu_of "$payload-$tool")" "$(rss_of "$payload-$tool")" \
            "$(ratio "$(wall_of "$payload-$tool")" "$(wall_of "$payload-7zz")")" \
            "$(ratio "$(wall_of "$payload-$tool")" "$(wall_of "$payload-7zz-asm")")"
    done
    echo "  the installer's extraction, median $(median < "$work/results/$payload-extraction") s; its last round:"
    cpu_model "2 4 8" < "$work/results/$payload-tally"
}

cpu_model() { awk -v cores="$1" -f "$root/bench/cpu-model.awk"; }

# The model made from a run on two cores, against runs pinned to one core and to two.
check_model() {
    local round cores
    for ((round = 1; round <= 3; round++)); do
        for cores in 0 0,1; do
            rm -rf "$work/out"
            mkdir -p "$work/out"
            install_silently "$work/app/TarvikInstaller" "$work/out/installer" taskset -c "$cores"
            echo "$extraction" >> "$work/results/pinned-$cores"
            [[ $cores == 0 ]] || cp "$work/tally.txt" "$work/results/pinned-tally"
        done
    done
}

report_model_check() {
    echo
    echo "the model checked (app, 3 alternating runs each pinned with taskset -c 0 and -c 0,1):"
    echo "  measured extraction, median: 1 core $(median < "$work/results/pinned-0") s," \
        "2 cores $(median < "$work/results/pinned-0,1") s; from the last 2-core run:"
    cpu_model "1 2" < "$work/results/pinned-tally"
}

report_application() {
    describe app
    report_payload app 7zz 7zz-mmt1 7zz-asm
    describe app-mx9 app
    report_payload app-mx9 7zz 7zz-mmt1 7zz-asm
    echo "  the packer's archive is $(ratio "$(size_of app)" "$(size_of app-mx9)") x the -mx=9 archive"
    describe app-mt app
    report_payload app-mt 7zz 7zz-mmt1 7zz-asm
}

report() {
    echo "rounds: $rounds, alternating; medians; the machine's other load shows in every figure alike"
    if [[ -n $application_only ]]; then
        report_application
        report_model_check
        return
    fi
    describe large
    report_payload large 7zz 7zz-mmt1 7zz-asm bsdtar
    describe mx9 large
    report_payload mx9 7zz 7zz-mmt1 7zz-asm
    describe files
    report_payload files 7zz 7zz-mmt1 7zz-asm
    report_application
    describe nonsolid half
    report_payload nonsolid 7zz 7zz-mmt1 7zz-asm
    echo "  a folder a file: the installer should take at most 2 x 7zz x"
    echo
    echo "the installation itself (the worker's log), silent against the window road:"
    for payload in large files; do
        printf '  %-6s silent %s s, window %s s\n' "$payload" "$(median < "$work/results/$payload-extraction")" \
            "$(median < "$work/results/$payload-window-extraction")"
    done
    echo "installer peak RSS: $(rss_of small-installer) MB for the small payload ($(mb "$work/small/app"))," \
        "$(rss_of large-installer) MB for the large one ($(mb "$work/large/app"))"
    report_model_check
}

main() {
    check_tools
    peer=$("$root/bench/peer-7zip.sh")
    make_payloads
    build_installers
    [[ -z $prepare_only ]] || return 0
    start_display
    rm -rf "$work/results"
    mkdir -p "$work/results"
    local payload round tool
    for payload in $([[ -n $application_only ]] || echo large) $(timed_payloads); do verify_installation "$payload"; done
    rm -f "$work/results"/*
    for ((round = 1; round <= rounds; round++)); do
        [[ -n $application_only ]] || for tool in installer 7zz 7zz-mmt1 7zz-asm bsdtar; do run_one "$tool" large; done
        for payload in $(timed_payloads); do
            for tool in installer 7zz 7zz-mmt1 7zz-asm; do run_one "$tool" "$payload"; done
        done
        [[ -n $application_only ]] && continue
        run_one installer small
        for payload in large files; do run_one window "$payload"; done
    done
    check_model
    rm -rf "$work/out" "$work/sandbox"
    report
}

main
