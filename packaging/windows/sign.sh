#!/usr/bin/env bash
# Signs one Windows file in place with osslsigncode (Authenticode, SHA-256):
#   VELARIX_SIGN_PFX       the certificate with its private key (.pfx / .p12)
#   VELARIX_SIGN_PASS      its password
#   VELARIX_SIGN_TIMESTAMP optional: a timestamp server's URL, so the signature outlives the certificate
# scripts/build-windows.sh calls it for the program, its DLLs, the uninstaller and the installer.
set -euo pipefail
file=$1
: "${VELARIX_SIGN_PFX:?}" "${VELARIX_SIGN_PASS:?}"
# The password goes through a private file, not the command line that every process can read.
pass=$(mktemp)
trap 'rm -f "$pass" "$file.signed"' EXIT
chmod 600 "$pass"
printf '%s' "$VELARIX_SIGN_PASS" > "$pass"
ts=()
[ -n "${VELARIX_SIGN_TIMESTAMP:-}" ] && ts=(-ts "$VELARIX_SIGN_TIMESTAMP")
osslsigncode sign -pkcs12 "$VELARIX_SIGN_PFX" -readpass "$pass" -h sha256 -n "Velarix" \
  -i "https://tavrenco.example" "${ts[@]}" -in "$file" -out "$file.signed" >/dev/null
mv "$file.signed" "$file"
