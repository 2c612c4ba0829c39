#!/usr/bin/env bash
# Sets up, once per user, a SoftHSM2 demo token that the helper lists like a smart card:
# a demo root certificate and a signer certificate (subject C=TR, SERIALNUMBER, CN) made on this
# machine with the openssl command line, the signer's key and certificate imported into the token
# under the same CKA_ID. Nothing of it is committed; it lives in the per-user state directory.
#
# The helper finds SoftHSM2 through p11-kit's module list; SoftHSM2 finds the token through
# SOFTHSM2_CONF. On success the script prints the path for SOFTHSM2_CONF on standard output
# (everything else goes to standard error), so scripts/run.sh can export it:
#   SOFTHSM2_CONF=$(bash scripts/demo-token.sh)
#
# The user PIN is chosen at random and shown once, when the token is made; it is not stored.
# Set NUVARIDOKEL_DEMO_PIN (4 to 32 characters) to choose it yourself. To start over, delete the
# demo-token directory and run the script again.
set -euo pipefail

say() { printf '%s\n' "$*" >&2; }

# Runs a tool with its chatter hidden; on failure its output is shown.
quietly() {
  local out
  if ! out=$("$@" 2>&1); then
    printf '%s\n' "$out" >&2
    say "demo-token: $1 failed."
    return 1
  fi
}

for tool in softhsm2-util pkcs11-tool openssl; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    say "demo-token: $tool is not installed; no demo token (scripts/install-deps.sh installs it)."
    exit 1
  fi
done

find_softhsm_module() {
  local candidate
  candidate=$(sed -n 's/^[[:space:]]*module:[[:space:]]*//p' \
    /usr/share/p11-kit/modules/softhsm2.module 2>/dev/null | head -n 1 | sed 's/[[:space:]]*$//')
  for path in "$candidate" /usr/lib/softhsm/libsofthsm2.so \
    /usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so /usr/local/lib/softhsm/libsofthsm2.so; do
    if [ -n "$path" ] && [ -f "$path" ]; then
      printf '%s\n' "$path"
      return 0
    fi
  done
  return 1
}

if ! module=$(find_softhsm_module); then
  say "demo-token: the SoftHSM2 module file was not found; no demo token."
  exit 1
fi

state_base="${XDG_STATE_HOME:-}"
if [ -z "$state_base" ]; then
  if [ -z "${HOME:-}" ]; then
    say "demo-token: neither XDG_STATE_HOME nor HOME is set; no demo token."
    exit 1
  fi
  state_base="$HOME/.local/state"
fi
dir="$state_base/NuvariDokel/demo-token"
conf="$dir/softhsm2.conf"
label="Nuvari DOKEL Demo"
ready_marker="$dir/.ready"

slot_of_token() {
  # The slot number softhsm2-util shows for the token with our label.
  SOFTHSM2_CONF="$conf" softhsm2-util --show-slots 2>/dev/null | awk -v want="$label" '
    /^Slot [0-9]+/ { slot = $2 }
    /^[[:space:]]+Label:/ { sub(/^[[:space:]]+Label:[[:space:]]*/, ""); sub(/[[:space:]]+$/, "");
                            if ($0 == want) { print slot; exit } }'
}

if [ -f "$ready_marker" ] && [ -f "$conf" ]; then
  say "demo-token: using the demo token \"$label\" in $dir (slot $(slot_of_token))."
  say "demo-token: its PIN was shown when it was made; delete $dir to make a new one."
  printf '%s\n' "$conf"
  exit 0
fi

# A half-made token from an interrupted run is replaced.
rm -rf "$dir"
umask 077
mkdir -p "$dir/tokens"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$conf" <<EOF
directories.tokendir = $dir/tokens
objectstore.backend = file
log.level = ERROR
slots.removable = false
EOF

random_digits() {
  # n decimal digits from the system's random source.
  local n=$1 digits=""
  while [ "${#digits}" -lt "$n" ]; do
    digits+=$(od -An -N8 -tu8 /dev/urandom | tr -dc '0-9')
  done
  printf '%s' "${digits:0:$n}"
}

pin="${NUVARIDOKEL_DEMO_PIN:-$(random_digits 6)}"
if [ "${#pin}" -lt 4 ] || [ "${#pin}" -gt 32 ]; then
  say "demo-token: NUVARIDOKEL_DEMO_PIN must have 4 to 32 characters."
  exit 1
fi
so_pin=$(random_digits 16)

say "demo-token: making the demo certificates with openssl..."
openssl req -x509 -newkey rsa:2048 -nodes -utf8 -sha256 -days 3650 \
  -keyout "$work/root.key" -out "$dir/demo-root.crt" \
  -subj "/C=TR/O=Nuvari DOKEL Demo/CN=Nuvari DOKEL Demo Kök Sertifikası" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -new -newkey rsa:2048 -nodes -utf8 -sha256 \
  -keyout "$work/signer.key" -out "$work/signer.csr" \
  -subj "/C=TR/serialNumber=12345678950/CN=Demo İmzacı" 2>/dev/null
printf '%s\n' "basicConstraints=critical,CA:FALSE" \
  "keyUsage=critical,digitalSignature,nonRepudiation" >"$work/signer.ext"
openssl x509 -req -in "$work/signer.csr" -CA "$dir/demo-root.crt" -CAkey "$work/root.key" \
  -set_serial "0x$(openssl rand -hex 8)" -days 730 -sha256 \
  -extfile "$work/signer.ext" -out "$dir/demo-signer.crt" 2>/dev/null
openssl x509 -in "$dir/demo-signer.crt" -outform DER -out "$work/signer.der"
openssl pkcs8 -topk8 -nocrypt -in "$work/signer.key" -outform DER -out "$work/signer.key.der"

say "demo-token: making the SoftHSM2 token \"$label\"..."
export SOFTHSM2_CONF="$conf"
# The PINs reach pkcs11-tool through its environment, never on a command line that other users
# of the machine could read.
export DEMO_TOKEN_PIN="$pin" DEMO_TOKEN_SO_PIN="$so_pin"
p11() { quietly pkcs11-tool --module "$module" "$@"; }
p11 --init-token --label "$label" --so-pin env:DEMO_TOKEN_SO_PIN
p11 --token-label "$label" --init-pin --login --login-type so --so-pin env:DEMO_TOKEN_SO_PIN \
  --pin env:DEMO_TOKEN_PIN
p11 --token-label "$label" --login --pin env:DEMO_TOKEN_PIN --write-object "$work/signer.key.der" \
  --type privkey --id 01 --label "Demo imza anahtarı" --usage-sign
p11 --token-label "$label" --login --pin env:DEMO_TOKEN_PIN --write-object "$work/signer.der" \
  --type cert --id 01 --label "Demo imza sertifikası"
unset DEMO_TOKEN_PIN DEMO_TOKEN_SO_PIN
touch "$ready_marker"

say ""
say "demo-token: the demo token is ready (slot $(slot_of_token)), in $dir"
say "demo-token: its PIN is: $pin"
say "demo-token: note it now; it is not stored anywhere."
say ""
printf '%s\n' "$conf"
