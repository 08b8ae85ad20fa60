#!/usr/bin/env bash
# Signs a Windows program in place with Authenticode (SHA-256), through osslsigncode: the build
# runs it on the player as it is linked, and makensis on the uninstaller and the installer. The
# key's password, if any, comes from DIZOD_SIGN_PASSWORD; none is ever asked for.
# Usage: authenticode-sign.sh --cert PEM|PFX [--key PEM] --name NAME --url URL
#        [--timestamp URL] FILE
set -euo pipefail
cert='' key='' name='' url='' timestamp=''
while [ $# -gt 1 ]; do
  case $1 in
  --cert) cert=$2 ;;
  --key) key=$2 ;;
  --name) name=$2 ;;
  --url) url=$2 ;;
  --timestamp) timestamp=$2 ;;
  *)
    echo "authenticode-sign: unknown option $1" >&2
    exit 2
    ;;
  esac
  shift 2
done
file=${1:?a file to sign}
[ -n "$cert" ] && [ -n "$name" ] && [ -n "$url" ] || {
  echo "authenticode-sign: --cert, --name and --url are needed" >&2
  exit 2
}

case $cert in
*.pfx | *.p12 | *.PFX | *.P12) credentials=(-pkcs12 "$cert") ;;
*)
  [ -n "$key" ] || {
    echo "authenticode-sign: a PEM certificate needs its key (DIZOD_SIGN_KEY)" >&2
    exit 2
  }
  credentials=(-certs "$cert" -key "$key")
  ;;
esac
# The password in a file of this run's own, as the command line shows to every user.
password=()
if [ -n "${DIZOD_SIGN_PASSWORD:-}" ]; then
  secrets=$(mktemp -d)
  trap 'rm -rf "$secrets"' EXIT
  printf '%s' "$DIZOD_SIGN_PASSWORD" >"$secrets/password"
  password=(-readpass "$secrets/password")
fi
options=(-h sha256 -n "$name" -i "$url")
if [ -n "$timestamp" ]; then options+=(-ts "$timestamp"); fi

# osslsigncode writes a new file: the signed one replaces the original only once it is whole. It
# runs without a terminal, so that an encrypted key without its password fails instead of asking,
# and for two minutes at the most, a time-stamping server's answer included.
signed=$file.signed
rm -f "$signed"
if ! setsid -w timeout 120 osslsigncode sign "${credentials[@]}" "${password[@]}" "${options[@]}" \
  -in "$file" -out "$signed" </dev/null >"$signed.log" 2>&1; then
  cat "$signed.log" >&2
  rm -f "$signed" "$signed.log"
  echo "authenticode-sign: could not sign $file" >&2
  exit 1
fi
rm -f "$signed.log"
mv -f "$signed" "$file"
