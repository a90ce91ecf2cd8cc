#!/usr/bin/env bash
# Cross-builds the installer and its tests for Windows (32-bit with
# TARVIK_WINDOWS_ARCH=i686) with the cached static libraries. The sample
# payload is packed by the native build's tools, so that build comes first.
# Further arguments go to CMake (a publisher's -DTARVIK_PAYLOAD_ARCHIVE=...).
#   build-installer.sh <native-build-dir> <windows-build-dir> [cmake options]
set -euo pipefail
source "$(dirname "$0")/common.sh"

readonly host_build=$1
readonly build=$2
shift 2

if [[ ! -f $(stamp_file qtbase) ]]; then
    echo "The Windows libraries are not built yet: run tools/windows/build-deps.sh" >&2
    exit 1
fi
posix_compilers
cmake -S "$WIN_TOOLS_DIR/../.." -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$WIN_TOOLCHAIN" -DTARVIK_WINDOWS_PREFIX="$WIN_PREFIX" \
    -DTARVIK_HOST_BUILD="$host_build" -DTARVIK_WERROR="${TARVIK_WERROR:-OFF}" "$@" >/dev/null
# The machine is shared: at the lowest priority, on two cores.
timed "installer cross-build" nice -n 19 cmake --build "$build" -j 2
