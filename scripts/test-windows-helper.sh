#!/usr/bin/env bash
# The Windows helper as a process: starts nuvaridokel-helper.exe under Wine with the fake card
# module (a DLL) holding a card made here, reads "/api/health" and "/api/readers", signs a document
# through "/api/sign" and checks the signature with OpenSSL on Linux.
# Usage: scripts/test-windows-helper.sh <windows build directory>; WINEPREFIX must be ready
# (scripts/test-windows.sh makes one).
set -euo pipefail
build="$(cd "${1:?windows build directory}" && pwd)"
exe="$build/src/app/nuvaridokel-helper.exe"
module="$build/tests/fixtures/fake_pkcs11/libfakepkcs11a.dll"
# The requests come from a Windows program under Wine: the helper serves only programs of its own
# user, and a Linux program is none that Wine can name.
fetch="$build/tests/httpclient/dokel_fetch.exe"
for f in "$exe" "$module" "$fetch"; do
  [ -f "$f" ] || { echo "missing $f" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/dokel-winhelper.XXXXXX")"
helper_pid=""
finish() {
  if [ -n "$helper_pid" ]; then kill "$helper_pid" 2>/dev/null || true; wait "$helper_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap finish EXIT

# The card: an RSA key and its certificate, as the fake module reads them.
mkdir -p "$work/card" "$work/app"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/card/key.pem" -subj "/CN=Wine Test Signer/C=TR" \
  -days 30 -outform DER -out "$work/card/certificate.der" 2>/dev/null
openssl pkcs8 -topk8 -nocrypt -in "$work/card/key.pem" -outform DER -out "$work/card/key.p8"

# The helper beside its configuration, on a port of its own.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cp "$exe" "$work/app/"
cat >"$work/app/appsettings.json" <<JSON
{"NuvariDokelService": {"Port": $port, "Pkcs11LibPaths": ["Z:$module"], "AutoUpdate": false}}
JSON

export DOKEL_FAKE_PKCS11_CARD="Z:$work/card"
wine "$work/app/nuvaridokel-helper.exe" >"$work/helper.out" 2>&1 &
helper_pid=$!

base="http://127.0.0.1:$port"
for _ in $(seq 1 120); do
  if wine "$fetch" GET "$base/api/health" >"$work/health.json" 2>/dev/null; then break; fi
  if ! kill -0 "$helper_pid" 2>/dev/null; then
    echo "the helper ended before answering" >&2; cat "$work/helper.out" >&2; exit 1
  fi
  sleep 0.5
done
grep -q '"status"' "$work/health.json" || { echo "no health answer" >&2; exit 1; }
echo "health: $(cat "$work/health.json")"

wine "$fetch" GET "$base/api/readers" >"$work/readers.json"
echo "readers: $(cat "$work/readers.json")"
python3 - "$work/readers.json" <<'PY'
import json, sys
readers = json.load(open(sys.argv[1]))
card = [r for r in readers if r["slotId"] == 1 and r["hasToken"] and r["label"] == "FAKE CARD"]
sys.exit(0 if card else "the fake card is not listed")
PY

printf '<?xml version="1.0" encoding="UTF-8"?><belge>Wine altında imza</belge>' >"$work/content.xml"
content_b64=$(base64 -w0 "$work/content.xml")
printf '{"slotId":1,"pin":"1234","contentXmlBase64":"%s"}' "$content_b64" >"$work/sign-request.json"
wine "$fetch" POST "$base/api/sign" "Z:$work/sign-request.json" application/json >"$work/sign.json"
python3 - "$work/sign.json" "$work/signature.sgn" <<'PY'
import base64, json, sys
answer = json.load(open(sys.argv[1]))
print("signer:", answer["certificateSubject"], answer["certificateSerial"])
open(sys.argv[2], "wb").write(base64.b64decode(answer["sgnBase64"]))
PY

# The signature verifies over the content with the card's certificate, and names it as signer.
openssl x509 -inform DER -in "$work/card/certificate.der" -out "$work/card/certificate.pem"
openssl cms -verify -binary -inform DER -in "$work/signature.sgn" -content "$work/content.xml" \
  -CAfile "$work/card/certificate.pem" -purpose any -signer "$work/signer.pem" -out /dev/null
cmp <(openssl x509 -in "$work/signer.pem" -outform DER) "$work/card/certificate.der"
echo "Windows helper under Wine: health, readers and a verified signature"
