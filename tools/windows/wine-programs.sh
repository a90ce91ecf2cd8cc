# The wine programs that run the target's executables: wine64 runs 64-bit
# programs only, the 32-bit loader (from wine32) the i686 build. Sourced by
# every script that starts wine. TARVIK_WINE and TARVIK_WINESERVER replace
# them, as the 32-bit check does to run them inside a root of its own.
case ${TARVIK_WINDOWS_ARCH:-x86_64} in
    x86_64) WINE=${TARVIK_WINE:-/usr/lib/wine/wine64} ;;
    i686) WINE=${TARVIK_WINE:-/usr/lib/wine/wine} ;;
    *) echo "TARVIK_WINDOWS_ARCH is x86_64 or i686, not $TARVIK_WINDOWS_ARCH" >&2; exit 2 ;;
esac
WINESERVER=${TARVIK_WINESERVER:-/usr/lib/wine/wineserver}
readonly WINE WINESERVER
