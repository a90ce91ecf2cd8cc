#!/usr/bin/env bash
# Builds one libFuzzer target with clang and runs it for a while, at the
# lowest priority:
#   fuzz/run.sh archive|manifest|elf SECONDS
# Seeds are made here (7zz, clang); the corpus grows in build-fuzz/fuzz/corpus,
# crashes land in build-fuzz/fuzz/findings, the log in build-fuzz/fuzz/TARGET.log.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${TARVIK_FUZZ_BUILD_DIR:-$root/build-fuzz}
target=${1:-}
seconds=${2:-}
case $target in
    archive) max_len=65536 ;;
    manifest) max_len=4096 ;;
    elf) max_len=65536 ;;
    *) echo "usage: $0 archive|manifest|elf SECONDS" >&2; exit 2 ;;
esac
[[ $seconds =~ ^[0-9]+$ ]] || { echo "SECONDS must be a number" >&2; exit 2; }

# Fuzzing is not part of the build, so its compiler comes only when asked for.
missing=()
for pkg in clang libclang-rt-14-dev; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if [[ ${#missing[@]} -gt 0 ]]; then
    sudo=()
    [[ $(id -u) -ne 0 ]] && sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Against the decoders every build links.
if [[ ! -f $build/CMakeCache.txt ]]; then
    decoders=$("$root/tarvik.sh" decoders)
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_FUZZ=ON \
        -DTARVIK_DECODER_PREFIX="$decoders" >/dev/null
fi
nice -n 19 cmake --build "$build" -j 2 --target "fuzz_$target" >/dev/null

work=$build/fuzz
seeds=$work/seeds/$target
corpus=$work/corpus/$target
findings=$work/findings/$target
mkdir -p "$seeds" "$corpus" "$findings"

# A small tree with the awkward cases: nesting, Chinese, an empty file, an empty directory.
make_tree() {
    rm -rf "$1" && mkdir -p "$1/locales" "$1/资源" "$1/empty dir"
    printf 'MZ\x90\x00\x03\x00\x00\x00\x04\x00' >"$1/zelto.exe"
    printf 'pak pak pak pak' >"$1/locales/en-US.pak"
    printf '说明' >"$1/资源/说明.txt"
    : >"$1/empty.txt"
}

seed_archive() {
    make_tree "$work/tree-archive"
    local i=0 switches
    rm -f "$seeds"/*.7z
    for switches in "-m0=lzma2" "-m0=lzma" "-m0=ppmd" "-m0=bzip2" "-m0=deflate" "-m0=copy" \
                    "-mf=BCJ -m0=lzma" "-mf=BCJ2" "-mf=Delta:4 -m0=lzma2" "-ms=off" "-mhc=off" "-mf=off -mhc=off -m0=copy" \
                    "-pfuzz" "-pfuzz -mhe=on"; do
        i=$((i + 1))
        # shellcheck disable=SC2086
        (cd "$work/tree-archive" && 7zz a -bso0 -bsp0 $switches "$seeds/$i.7z" .)
    done
    (cd "$work/tree-archive" && 7zz a -bso0 -bsp0 "$seeds/empty.7z" zelto.exe && 7zz d -bso0 "$seeds/empty.7z" zelto.exe)
}

seed_manifest() {
    local tree=$work/tree-manifest
    make_tree "$tree"
    rm -f "$work/manifest-payload.7z"
    (cd "$tree" && 7zz a -bso0 -bsp0 -snl "$work/manifest-payload.7z" .)
    (cd "$tree" && find . -type f -printf '%P\n' | sort | while read -r f; do
        printf '"%s": "%s"\n' "${f//\//\\\\}" "$(md5sum <"$f" | cut -c1-32)"
    done | paste -sd, | sed 's/^/{/; s/$/}/') >"$seeds/good.json"
    sed 's/"[0-9a-f]\{32\}"/"d41d8cd98f00b204e9800998ecf8427e"/' "$seeds/good.json" >"$seeds/wrong.json"
    printf '{}' >"$seeds/empty.json"
    printf '[]' >"$seeds/array.json"
}

seed_elf() {
    local source=$work/channel.c
    printf 'char channelCode[24] = "guanwang";\nint main(void) { return channelCode[0]; }\n' >"$source"
    clang -O1 -shared -fPIC -o "$seeds/shared.so" "$source"
    clang -O1 -shared -fPIC -s -o "$seeds/stripped.so" "$source"
    clang -O1 -rdynamic -o "$seeds/program" "$source"
    clang -O1 -c -o "$seeds/object.o" "$source"
    # The Windows installer's form too, 64- and 32-bit, where MinGW is installed.
    local pe_source=$work/channel-pe.c arch
    printf '__declspec(dllexport) char channelCode[24] = "guanwang";\nint main(void) { return channelCode[0]; }\n' >"$pe_source"
    for arch in x86_64 i686; do
        command -v "$arch-w64-mingw32-gcc" >/dev/null || continue
        "$arch-w64-mingw32-gcc" -O1 -s -o "$seeds/$arch.exe" "$pe_source"
        "$arch-w64-mingw32-gcc" -O1 -s -shared -o "$seeds/$arch.dll" "$pe_source"
    done
}

[[ -n $(ls -A "$seeds") ]] || "seed_$target"
[[ $target != manifest || -f $work/manifest-payload.7z ]] || seed_manifest

export TARVIK_FUZZ_TREE=$work/tree-manifest TARVIK_FUZZ_PAYLOAD=$work/manifest-payload.7z
# Temporary files of each run on a memory file system when there is one.
[[ -d /dev/shm && -w /dev/shm ]] && export TMPDIR=/dev/shm
# A huge allocation that fails returns null, as in a release build.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
cd "$work"
rc=0
nice -n 19 "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=120 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$seeds" \
    >"$work/$target.log" 2>&1 || rc=$?
grep -E 'DONE|ERROR|broken|stat::|Test unit written' "$work/$target.log" || true
echo "fuzz_$target exit code $rc; log in $work/$target.log, crashes in $findings"
exit "$rc"
