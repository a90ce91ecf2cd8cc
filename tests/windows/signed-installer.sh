#!/usr/bin/env bash
# The publisher's recipe under wine64: build, set the channel, sign with
# osslsigncode. A throw-away certificate made here signs a copy; the copy
# verifies, keeps its channel readable, refuses a new channel unless told to
# drop the signature, and installs silently.
#   signed-installer.sh <wine-run.sh> <run-dir> <TarvikInstaller.exe> <fileMd5.json> <tarvik-channel>
set -euo pipefail

readonly wine_run=$1 run_dir=$2 built=$3 manifest=$4 channel_tool=$5
readonly work=$run_dir/signed
rm -rf "$work"
mkdir -p "$work"
# openssl and osslsigncode see only the test's own tree.
export HOME=$work RANDFILE=$work/.rnd
readonly drive_c=$run_dir/prefix/drive_c
rm -rf "$drive_c/signed"
readonly target_unix=$drive_c/signed/Zelto target_windows='C:\signed\Zelto'

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "PASS: $*"; }

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Tarvik Test Publisher' \
    -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1

readonly installer=$work/ZeltoSetup_signed.exe channel=signed_channel
cp "$built" "$work/unsigned.exe"
"$channel_tool" set "$work/unsigned.exe" "$channel"
osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -n '泽托加速器' \
    -in "$work/unsigned.exe" -out "$installer" >"$work/sign.txt" 2>&1 ||
    { cat "$work/sign.txt"; fail "osslsigncode could not sign the installer"; }

if osslsigncode verify -CAfile "$work/cert.pem" -in "$installer" >"$work/verify.txt" 2>&1; then
    pass "the signed installer verifies"
else
    cat "$work/verify.txt"
    fail "the signed installer does not verify"
fi
[[ $("$channel_tool" get "$installer") == "$channel" ]] &&
    pass "get reads the channel of the signed installer" || fail "get on the signed installer"

cp "$installer" "$work/before.exe"
status=0
"$channel_tool" set "$installer" other >"$work/set.txt" 2>&1 || status=$?
if [[ $status -eq 1 ]] && grep -q 'would break its signature' "$work/set.txt" && cmp -s "$installer" "$work/before.exe"; then
    pass "set refuses the signed installer and leaves it alone"
else
    fail "set on the signed installer exited $status: $(cat "$work/set.txt")"
fi

# Dropped on a copy: a file without a signature and with a true checksum.
readonly dropped=$work/dropped.exe
cp "$installer" "$dropped"
"$channel_tool" set --drop-signature "$dropped" other >"$work/drop.txt" 2>&1 || fail "set --drop-signature failed: $(cat "$work/drop.txt")"
osslsigncode verify -in "$dropped" >"$work/verify-dropped.txt" 2>&1 || true
# osslsigncode prints one "PE checksum" line when the header's is right, and
# the header's and its own with a warning otherwise.
checksum=$(sed -n 's/^PE checksum *: //p' "$work/verify-dropped.txt")
if grep -q 'No signature found' "$work/verify-dropped.txt" && ! grep -q 'invalid PE checksum' "$work/verify-dropped.txt" &&
    [[ -n $checksum && $checksum != 00000000 ]] && [[ $("$channel_tool" get "$dropped") == other ]]; then
    pass "--drop-signature removes the signature and fixes the checksum"
else
    cat "$work/drop.txt" "$work/verify-dropped.txt"
    fail "--drop-signature did not leave an unsigned file with a true checksum"
fi

status=0
"$wine_run" "$run_dir" "$installer" /VERYSILENT "/DIR=$target_windows" >"$work/output.txt" 2>&1 || status=$?
[[ $status -eq 0 ]] && pass "the signed installer installs silently" || fail "the signed installer exited $status"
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
sys.exit(1 if bad else 0)
PY
[[ $(tr -d '\r' <"$target_unix/user.ini") == $'[set]\nsrc_channel='"$channel" ]] &&
    pass "the signed installer wrote its channel" || fail "user.ini: $(head -c 200 "$target_unix/user.ini")"

echo "$((failures == 0 ? 1 : 0)) passed, $((failures > 0 ? 1 : 0)) failed"
[[ $failures -eq 0 ]]
