#!/usr/bin/env bash
# Set-up, build and the two everyday commands on a fresh Debian 12 machine:
#   ./tarvik.sh run    install what is missing, build, start the installer with its
#                      window on the sample payload (add /VERYSILENT for no window;
#                      without a display it installs silently and says so)
#   ./tarvik.sh test   install what is missing, build, run every test
#   ./tarvik.sh release [PAYLOAD_DIR]
#                      the one file people download, build-release/TarvikInstaller,
#                      for the sample payload or PAYLOAD_DIR's tarvik_resource.7z
#                      and fileMd5.json (needs root: it builds in a Debian 11 root)
#   ./tarvik.sh windows  install the MinGW and wine packages, build the static
#                      Windows libraries into the cache once, cross-build the
#                      installer and its tests into build-windows/, run them
#                      under wine
#   ./tarvik.sh windows32  the same for 32-bit Windows into build-windows-i686/;
#                      as root its silent installation then runs under wine32
#                      in a private Debian root (wine64 cannot run it)
#   ./tarvik.sh windows-sources  only the packages and sources the Windows
#                      libraries need (CI then builds them in the background)
#   ./tarvik.sh decoders  the static liblzma and libarchive every Linux build
#                      links, built once into the cache; prints their prefix
# TARVIK_SANITIZE=ON builds with AddressSanitizer and UndefinedBehaviorSanitizer
# (use its own TARVIK_BUILD_DIR); TARVIK_WERROR=ON fails the build on any warning.
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
build=${TARVIK_BUILD_DIR:-$root/build}

install_dependencies() {
    local list=${1:-debian-packages.txt}
    local missing=()
    while read -r pkg; do
        [[ -z $pkg || $pkg == \#* ]] && continue
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done < "$list"
    [[ ${#missing[@]} -eq 0 ]] && return
    local sudo=()
    [[ $(id -u) -ne 0 ]] && sudo=(sudo)
    echo "Installing: ${missing[*]}" >&2
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The pinned liblzma and the libarchive built against it, static, from
# Debian's sources; built once into the cache.
decoders() {
    tools/windows/apt-sources.sh --decoders >/dev/null
    tools/decoders/build.sh "${XDG_CACHE_HOME:-$HOME/.cache}/tarvik-decoders/$(cc -dumpmachine)"
}

build_all() {
    local prefix
    prefix=$(decoders)
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_DECODER_PREFIX="$prefix" \
        -DTARVIK_SANITIZE="${TARVIK_SANITIZE:-OFF}" -DTARVIK_WERROR="${TARVIK_WERROR:-OFF}" >/dev/null
    cmake --build "$build" -j "$(nproc)"
}

# Every place the installer writes, inside one throw-away tree, as root too.
run_installer() {
    local demo=${TARVIK_DEMO_DIR:-$build/demo}
    # The window is the default; "--window" insists on it.
    local window_asked=0
    [[ ${1:-} == --window ]] && { window_asked=1; shift; }
    if [[ " $* " != *" /VERYSILENT "* && -z ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; then
        if [[ $window_asked -eq 1 ]]; then
            echo "No display for the installer's window: run it on a desktop" >&2
            return 2
        fi
        echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): installing silently instead." >&2
        echo "To see the window, run ./tarvik.sh run on a desktop, or over ssh -X." >&2
        set -- "$@" /VERYSILENT
    fi
    mkdir -p "$demo"/{home,share,config,cache,state,data-dirs,config-dirs,run}
    chmod 700 "$demo/run"
    # The window still needs the desktop's X credentials once HOME moves.
    local xauthority=${XAUTHORITY:-$HOME/.Xauthority}
    local rc=0
    (cd "$demo" && env -u SUDO_USER -u SUDO_UID -u SUDO_GID XAUTHORITY="$xauthority" \
        TARVIK_REGISTRY_DIR="$demo/registry" HOME="$demo/home" \
        XDG_DATA_HOME="$demo/share" XDG_CONFIG_HOME="$demo/config" XDG_CACHE_HOME="$demo/cache" \
        XDG_STATE_HOME="$demo/state" XDG_DATA_DIRS="$demo/data-dirs" XDG_CONFIG_DIRS="$demo/config-dirs" \
        XDG_RUNTIME_DIR="$demo/run" \
        "$build/bin/TarvikInstaller" "/DIR=$demo/Zelto" /DEBUG "$@") || rc=$?
    echo "Installer exit code $rc; files in $demo/Zelto, log in $demo/TarvikInstaller.log"
    return $rc
}

# Run through sudo, the host's build stays the invoking user's, as it is
# for every other command.
as_invoking_user() {
    if [[ $(id -u) -eq 0 && -n ${SUDO_USER:-} && ${SUDO_USER} != root ]]; then
        runuser -u "$SUDO_USER" -- "$@"
    else
        "$@"
    fi
}

# The sample payload comes from the host's build; a publisher's from PAYLOAD_DIR.
make_release() {
    local payload=${1:-}
    if [[ -z $payload ]]; then
        local prefix
        prefix=$(as_invoking_user "$root/tarvik.sh" decoders)
        as_invoking_user cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DTARVIK_DECODER_PREFIX="$prefix" >/dev/null
        as_invoking_user cmake --build "$build" -j "$(nproc)" --target tarvik_sample_payload
        payload=$build/res/payload/sample
    fi
    "$root/tools/release/release.sh" "$payload/tarvik_resource.7z" "$payload/fileMd5.json"
}

# What the Windows libraries are built with and from: the packages and
# Debian's sources.
windows_sources() {
    install_dependencies
    install_dependencies tools/windows/packages.txt
    tools/windows/apt-sources.sh
}

# The Windows libraries for arch once, then the installer and its tests.
build_windows() {
    local arch=$1 folder=build-windows
    [[ $arch == x86_64 ]] || folder+=-$arch
    windows_sources
    TARVIK_WINDOWS_ARCH=$arch tools/windows/build-deps.sh
    build_all
    TARVIK_WINDOWS_ARCH=$arch tools/windows/build-installer.sh "$build" "$root/$folder"
}

# wine32 needs the i386 architecture, which only a private root gets.
run_windows32() {
    if [[ $(id -u) -ne 0 ]]; then
        echo "Built into build-windows-i686/; running it under wine32 needs root: sudo tests/windows/i686-in-root.sh build-windows-i686"
        return
    fi
    tests/windows/i686-in-root.sh "$root/build-windows-i686"
}

case ${1:-} in
    run)  shift; install_dependencies; build_all; run_installer "$@" ;;
    test) install_dependencies; build_all; ctest --test-dir "$build" --output-on-failure -j "$(nproc)" ;;
    build) install_dependencies; build_all ;;
    release) shift; install_dependencies; make_release "$@" ;;
    windows) build_windows x86_64; ctest --test-dir "$root/build-windows" --output-on-failure -j 2 ;;
    windows32) build_windows i686; run_windows32 ;;
    windows-sources) windows_sources ;;
    decoders) install_dependencies; decoders ;;
    *) echo "usage: $0 run|test|build|release|windows|windows32|windows-sources|decoders" >&2; exit 2 ;;
esac
