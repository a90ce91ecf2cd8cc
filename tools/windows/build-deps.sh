#!/usr/bin/env bash
# Builds liblzma, libarchive and qtbase statically for Windows (64-bit, or
# 32-bit with TARVIK_WINDOWS_ARCH=i686) with the -posix MinGW compilers into the cache's prefix. A component is rebuilt only
# when its stamp (pinned version + build options) no longer matches.
#   build-deps.sh [xz|libarchive|qtbase]...   (all three when none is named)
#   build-deps.sh --check    exits 0 when all three are built and current
set -euo pipefail
source "$(dirname "$0")/common.sh"

# The machine is shared: long builds run at the lowest priority, on two cores
# unless TARVIK_WINDOWS_JOBS says otherwise.
make_quietly() { nice -n 19 make -j"${TARVIK_WINDOWS_JOBS:-2}" "$@"; }

# Build output goes to a log in the cache; on failure its tail is shown.
logged() {
    local log=$WIN_CACHE/logs/$1.log; shift
    mkdir -p "$WIN_CACHE/logs"
    log_step "building, log in $log"
    if ! "$@" >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "Build failed; the whole log is $log" >&2
        return 1
    fi
}

# A build tree survives an interrupted run: when it was configured with the
# same stamp, make goes on where it stopped instead of starting over.
build_dir() {
    local dir=$WIN_CACHE/build/$1
    if [[ $(cat "$dir/.configured" 2>/dev/null) != "$(component_stamp "$1")" ]]; then
        rm -rf "$dir"
        mkdir -p "$dir"
    fi
    printf '%s' "$dir"
}

configured() { [[ -f $1/.configured ]]; }
mark_configured() { component_stamp "$2" >"$1/.configured"; }

xz_options() {
    printf '%s\n' --host=$WIN_TRIPLE --prefix="$WIN_PREFIX" --enable-static --disable-shared \
        --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo --disable-lzma-links \
        --disable-scripts --disable-doc --disable-nls
}

# Only liblzma itself: the xz programs are of no use to the installer.
build_xz() {
    local src dir
    src=$(source_dir xz-utils "$XZ_VERSION")
    dir=$(build_dir xz)
    mapfile -t options < <(xz_options)
    (cd "$dir" && { configured . || { CC=$WIN_TRIPLE-gcc-posix nice -n 19 "$src/configure" "${options[@]}" &&
        mark_configured . xz; }; } &&
        make_quietly -C src/liblzma && make_quietly -C src/liblzma install)
}

# Autotools rather than CMake: libarchive's CMake run needs try_run checks
# that CMake cannot answer (and crashes on) when cross-compiling.
libarchive_options() {
    printf '%s\n' --host=$WIN_TRIPLE --prefix="$WIN_PREFIX" --enable-static --disable-shared \
        --disable-bsdtar --disable-bsdcpio --disable-bsdcat --disable-acl --disable-xattr \
        --with-lzma --with-zlib --without-bz2lib --without-libb2 --without-iconv --without-lz4 \
        --without-zstd --without-lzo2 --without-cng --without-mbedtls --without-nettle \
        --without-openssl --without-xml2 --without-expat \
        CPPFLAGS="-I$WIN_PREFIX/include -DLZMA_API_STATIC -DLIBARCHIVE_STATIC" LDFLAGS="-L$WIN_PREFIX/lib"
}

# Only the static library and its two headers. LIBARCHIVE_STATIC, here and
# for its users (the toolchain file), keeps its functions from being marked
# for export: the installer would export them all. Debian's patches touch configure.ac and
# Makefile.am, so the build files are made again as Debian's own build does.
build_libarchive() {
    local src dir
    src=$(source_dir libarchive "$LIBARCHIVE_VERSION")
    dir=$(build_dir libarchive)
    mapfile -t options < <(libarchive_options)
    regenerate_build_files "$src"
    (cd "$dir" && { configured . || {
        CC=$WIN_TRIPLE-gcc-posix nice -n 19 "$src/configure" "${options[@]}" &&
        mark_configured . libarchive; }; } &&
        make_quietly libarchive.la && make_quietly install-libLTLIBRARIES install-includeHEADERS)
}

qtbase_options() {
    printf '%s\n' -opensource -confirm-license -prefix "$WIN_PREFIX" \
        -platform linux-g++ -xplatform win32-g++ -device-option CROSS_COMPILE=$WIN_TRIPLE- \
        -static -static-runtime -release -no-opengl -no-dbus -no-icu -schannel -no-openssl \
        -no-sql-sqlite -no-feature-tabletevent -nomake examples -nomake tests \
        -system-zlib -qt-libpng -no-libjpeg -no-gif -qt-pcre -qt-harfbuzz -qt-freetype \
        -no-feature-sql -no-feature-xml -no-feature-concurrent -no-feature-printer \
        -no-feature-tuiotouch -no-feature-bearermanagement -no-feature-direct2d -no-feature-vulkan
}

build_qtbase() {
    local src dir
    src=$(source_dir qtbase-opensource-src "$QTBASE_VERSION")
    dir=$(build_dir qtbase)
    mapfile -t options < <(qtbase_options)
    # Without examples and tests this builds qmake's tools for this machine,
    # Core, Gui, Widgets, Network, Test and the plugins the features above leave.
    # A run stopped while qmake wrote a Makefile leaves it empty, which make
    # would take as made; qmake writes it again.
    find "$dir" -name Makefile -empty -delete
    (cd "$dir" && { configured . || { nice -n 19 "$src/configure" "${options[@]}" &&
        mark_configured . qtbase; }; } && make_quietly && make_quietly install)
}

component_stamp() {
    case $1 in
        xz) printf '%s\n%s' "$XZ_VERSION" "$(xz_options)" ;;
        # Built against liblzma's headers: a new liblzma builds it again.
        libarchive) printf '%s\n%s\n%s' "$LIBARCHIVE_VERSION" "$XZ_VERSION" "$(libarchive_options)" ;;
        qtbase) printf '%s\n%s' "$QTBASE_VERSION" "$(qtbase_options)" ;;
        *) echo "unknown component: $1" >&2; return 2 ;;
    esac
}

all_current() {
    local c
    for c in xz libarchive qtbase; do
        stamp_current "$c" "$(component_stamp "$c")" || return 1
    done
}

prefix_files() {
    [[ -d $WIN_PREFIX ]] || return 0
    (cd "$WIN_PREFIX" && find . ! -type d | LC_ALL=C sort)
}

# A stale component's files go before it is built again, so that nothing an
# earlier option set installed lingers in the prefix.
remove_installed() {
    local list
    list=$(stamp_file "$1").files
    [[ -f $list ]] || return 0
    (cd "$WIN_PREFIX" && xargs -r -d '\n' rm -f <"$list")
    rm -f "$list"
}

run_component() {
    local name=$1 stamp before
    stamp=$(component_stamp "$name")
    if stamp_current "$name" "$stamp"; then
        log_step "$name: up to date in $WIN_PREFIX"
        return
    fi
    log_step "$name: building"
    rm -f "$(stamp_file "$name")"
    remove_installed "$name"
    before=$(prefix_files)
    timed "$name" logged "$name" "build_$name"
    mkdir -p "$WIN_CACHE/stamps"
    LC_ALL=C comm -13 <(printf '%s\n' "$before") <(prefix_files) >"$(stamp_file "$name").files"
    stamp_write "$name" "$stamp"
}

# Two runs at once would wipe each other's build trees: the second one waits.
hold_build_lock() {
    mkdir -p "$WIN_CACHE"
    exec 9>"$WIN_CACHE/build.lock"
    if ! flock -n 9; then
        log_step "another build of the Windows libraries is running; waiting for it"
        flock 9
    fi
}

main() {
    if [[ ${1:-} == --check ]]; then
        all_current
        return
    fi
    hold_build_lock
    posix_compilers
    local components=("$@")
    [[ ${#components[@]} -eq 0 ]] && components=(xz libarchive qtbase)
    local c
    for c in "${components[@]}"; do
        component_stamp "$c" >/dev/null
        run_component "$c"
    done
}

main "$@"
