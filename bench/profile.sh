#!/usr/bin/env bash
# Where the installer's processor time goes: one silent installation of each
# payload bench/run.sh made, sampled by perf (Debian's linux-perf), and the
# symbols that took the most samples. Run by hand after bench/run.sh
# --prepare:
#   bench/profile.sh [PAYLOAD...]    (default: every payload with an installer)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${TARVIK_BENCH_DIR:-$root/build-bench}
top=${TARVIK_PROFILE_TOP:-12}
command -v perf >/dev/null || { echo "perf missing: apt-get install linux-perf" >&2; exit 1; }

# Everything the installer writes stays in the sandbox.
profile() {
    local payload=$1 sandbox=$work/profile/$1
    rm -rf "$sandbox"
    mkdir -p "$sandbox/run" && chmod 700 "$sandbox/run"
    (cd "$sandbox" && env -i PATH=/usr/bin:/bin HOME="$sandbox" XDG_RUNTIME_DIR="$sandbox/run" \
        XDG_DATA_HOME="$sandbox/data" XDG_CONFIG_HOME="$sandbox/config" XDG_CACHE_HOME="$sandbox/cache" \
        XDG_STATE_HOME="$sandbox/state" XDG_DATA_DIRS="$sandbox/data-dirs" XDG_CONFIG_DIRS="$sandbox/config-dirs" \
        TARVIK_REGISTRY_DIR="$sandbox/registry" \
        perf record -q -F 2000 -o "$sandbox/perf.data" -- "$work/$payload/TarvikInstaller" /VERYSILENT \
        "/DIR=$sandbox/Zelto") >/dev/null 2>&1
    echo "$payload:"
    perf report -i "$sandbox/perf.data" --no-children --sort dso,symbol --stdio 2>/dev/null |
        grep -E '^ +[0-9.]+%' | sed 's/[ -]*$//' | awk -v top="$top" 'NR <= top'
    rm -rf "$sandbox"
}

payloads=("$@")
if [[ ${#payloads[@]} -eq 0 ]]; then
    for installer in "$work"/*/TarvikInstaller; do
        payloads+=("$(basename "$(dirname "$installer")")")
    done
fi
for payload in "${payloads[@]}"; do profile "$payload"; done
