#!/usr/bin/env bash
# The real TarvikInstaller.exe under wine64, silent, in the test run's prefix,
# as a download gets it (a copy with its own channel, set by the native
# tarvik-channel): every file against the manifest, the registry values in
# their views, the shortcuts, and the exit codes.
# Then what Windows enforces and Linux does not: a folder others may change,
# and a file another program holds open.
#   installer-e2e.sh <wine-run.sh> <run-dir> <TarvikInstaller.exe> <fileMd5.json> <tarvik-channel> <holdfile.exe>
set -euo pipefail

readonly wine_run=$1 run_dir=$2 built=$3 manifest=$4 channel_tool=$5 holdfile=$6
source "$(dirname "$wine_run")/wine-programs.sh"
export WINEPREFIX=$run_dir/prefix HOME=$run_dir/home WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
readonly work=$run_dir/e2e
rm -rf "$work"
mkdir -p "$work"
readonly drive_c=$WINEPREFIX/drive_c
# What an earlier run in the same prefix left must not decide this one.
rm -rf "$drive_c/e2e"
readonly target_unix="$drive_c/e2e/泽托 加速器"
readonly target_windows='C:\e2e\泽托 加速器'

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "PASS: $*"; }

readonly installer=$work/ZeltoSetup_e2e.exe channel=e2e_channel
cp "$built" "$installer"
"$channel_tool" set "$installer" "$channel"

# A key of one view as text: wine writes .reg files in UTF-16.
export_key() {
    local key=$1 view=$2 out=$work/export.reg
    rm -f "$out"
    "$WINE" reg export "$key" "$out" "/reg:$view" /y >/dev/null 2>&1 || return 0
    iconv -f UTF-16LE -t UTF-8 "$out" | tr -d '\r'
}

install() {
    local status=0
    "$wine_run" "$run_dir" "$installer" /VERYSILENT "$@" >"$work/output.txt" 2>&1 || status=$?
    echo "$status"
}

status=$(install "/DIR=$target_windows")
[[ $status -eq 0 ]] && pass "silent installation exits 0" || fail "silent installation exited $status"

# Every file of the manifest, with its MD5.
if python3 - "$manifest" "$target_unix" <<'PY'; then pass "every file matches the manifest"; else fail "files differ from the manifest"; fi
import hashlib, json, os, sys
manifest = json.load(open(sys.argv[1], encoding="utf-8"))
bad = 0
for key, md5 in manifest.items():
    path = os.path.join(sys.argv[2], *key.split("\\"))
    try:
        digest = hashlib.md5(open(path, "rb").read()).hexdigest()
    except OSError as error:
        print(f"  {key}: {error}"); bad += 1; continue
    if digest != md5.lower():
        print(f"  {key}: {digest}, expected {md5}"); bad += 1
print(f"  {len(manifest)} files checked")
sys.exit(1 if bad else 0)
PY

uninstall=$(export_key 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\3F6B2C10-5A7E-4E21-9C4D-7B18E0A5D392_is1' 64)
expect_value() {
    local text=$1 line=$2 what=$3
    grep -qxF -- "$line" <<<"$text" && pass "$what" || fail "$what: no line $line"
}
expect_value "$uninstall" '"DisplayName"="泽托加速器"' "uninstall entry names the product"
expect_value "$uninstall" "\"InstallLocation\"=\"${target_windows//\\/\\\\}\"" "uninstall entry has the install location"
expect_value "$uninstall" "\"UninstallString\"=\"\\\"${target_windows//\\/\\\\}\\\\Uninstall.exe\\\"\"" "uninstall string quoted"
expect_value "$uninstall" '"NoRepair"=dword:00000001' "NoRepair is a DWORD"
expect_value "$uninstall" '"DisplayVersion"="1.0.2.3"' "version from the version resource"

channel32=$(export_key 'HKLM\Software\Zelto' 32)
channel64=$(export_key 'HKLM\Software\Zelto' 64)
expect_value "$channel32" "\"src_channel\"=\"$channel\"" "channel in the 32-bit view"
expect_value "$channel64" "\"src_channel\"=\"$channel\"" "channel in the 64-bit view"
if grep -q 'electron.app.lanmo' <<<"$(export_key 'HKLM\Software\Microsoft\Windows\CurrentVersion\Run' 32)"; then
    fail "a silent installation set the start with Windows"
else
    pass "no start with Windows from a silent installation"
fi

for link in "$drive_c/users/Public/Desktop/泽托加速器.lnk" \
    "$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/泽托加速器.lnk"; do
    [[ -s $link ]] && pass "shortcut ${link#$drive_c/}" || fail "no shortcut ${link#$drive_c/}"
done
[[ $(tr -d '\r' <"$target_unix/user.ini") == $'[set]\nsrc_channel='"$channel" ]] &&
    pass "user.ini" || fail "user.ini: $(od -c "$target_unix/user.ini" | head -2)"

# A folder that cannot be made, and an installation that cannot complete.
printf 'x' >"$drive_c/e2e/file"
status=$(install '/DIR=C:\e2e\file\below')
[[ $status -eq 1 ]] && pass "unusable directory exits 1" || fail "unusable directory exited $status"
mkdir -p "$drive_c/e2e/blocked/locales"
rm -rf "$drive_c/e2e/blocked/locales"
printf 'x' >"$drive_c/e2e/blocked/locales"
status=$(install '/DIR=C:\e2e\blocked')
[[ $status -eq 2 ]] && pass "failed installation exits 2" || fail "failed installation exited $status"

# An existing folder others may change (wine shows mode 0777 as "Everyone:
# modify"): refused before anything is written.
mkdir -p "$drive_c/e2e/open"
chmod 0777 "$drive_c/e2e/open"
status=$(install '/DIR=C:\e2e\open')
[[ $status -eq 1 ]] && pass "folder others may change exits 1" || fail "folder others may change exited $status"
[[ -z $(ls -A "$drive_c/e2e/open") ]] && pass "nothing written into a folder others may change" ||
    fail "written into a folder others may change: $(ls -A "$drive_c/e2e/open" | head -3)"

# zelto.exe held open without sharing delete, as a scanner or a program
# still running holds it: the installation waits a few seconds for it.
readonly held_dir=$drive_c/e2e/held
mkdir -p "$held_dir"
hold() {
    printf 'planted' >"$held_dir/zelto.exe"
    # Straight through wine: wine-run.sh hands a program's output over only
    # once it has ended.
    "$WINE" "$holdfile" 'C:\e2e\held\zelto.exe' "$1" >"$work/holder.txt" 2>&1 &
    holder=$!
    for _ in $(seq 600); do
        grep -q held "$work/holder.txt" && return 0
        kill -0 "$holder" 2>/dev/null || break
        sleep 0.1
    done
    echo "the holder did not start: $(cat "$work/holder.txt")"
    return 1
}
if hold -1; then
    status=$(install '/DIR=C:\e2e\held')
    # Its own holder only: a test program beside it may hold a file too.
    kill "$holder" 2>/dev/null || true
    wait "$holder" || true
    [[ $status -eq 2 ]] && pass "a file never let go fails the installation" ||
        fail "a file never let go: exit code $status"
    [[ $(cat "$held_dir/zelto.exe") == planted ]] && pass "the held file stays as it was" ||
        fail "the held file changed"
    grep -qF 'e2e\\held' <<<"$(export_key 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\3F6B2C10-5A7E-4E21-9C4D-7B18E0A5D392_is1' 64)" &&
        fail "a failed installation was registered" || pass "a failed installation is not registered"
else
    fail "no holder"
fi
if hold 3000; then
    status=$(install '/DIR=C:\e2e\held')
    wait "$holder" || true
    [[ $status -eq 0 ]] && pass "a file let go in time: installed" || fail "a file let go in time: exit code $status"
    cmp -s "$held_dir/zelto.exe" "$target_unix/zelto.exe" && pass "the held file replaced" ||
        fail "the held file not replaced"
else
    fail "no holder"
fi

echo "$((failures == 0 ? 1 : 0)) passed, $((failures > 0 ? 1 : 0)) failed"
[[ $failures -eq 0 ]]
