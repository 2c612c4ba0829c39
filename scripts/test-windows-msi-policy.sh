#!/usr/bin/env bash
# The MSI's opt-in browser policies under Wine: installed without EDITORLOCALNETWORK the package
# writes no Chrome or Edge policy; with it (and EDITORORIGIN) it writes the four list entries for
# the editor's site, an update without the property keeps them, and uninstall removes exactly them
# (an entry an administrator put beside them stays).
# Usage: scripts/test-windows-msi-policy.sh <MSI> [<newer MSI>]; WINEPREFIX must be ready
# (scripts/test-windows.sh makes one and builds the packages).
set -euo pipefail
msi="$(realpath "${1:?the MSI}")"
newer_msi="${2:+$(realpath "$2")}"
: "${WINEPREFIX:?a Wine prefix}"
fail() { echo "FAIL: $*" >&2; exit 1; }

origin="https://editor.test:8443"
policy_keys=(
  'HKCU\Software\Policies\Google\Chrome\LocalNetworkAccessAllowedForUrls'
  'HKCU\Software\Policies\Google\Chrome\LoopbackNetworkAllowedForUrls'
  'HKCU\Software\Policies\Microsoft\Edge\LocalNetworkAccessAllowedForUrls'
  'HKCU\Software\Policies\Microsoft\Edge\LoopbackNetworkAllowedForUrls'
)
# The data of a value, or nothing when there is none.
value() {
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_SZ *//p"
}
msiexec() {
  wine msiexec "$@" /qn >"$WINEPREFIX/msiexec.out" 2>&1 || fail "msiexec $*: $(cat "$WINEPREFIX/msiexec.out")"
}
no_policies() {
  for key in "${policy_keys[@]}"; do
    [ -z "$(value "$key" 1)" ] || fail "$1: a policy under $key"
  done
}

echo "== without the property: no browser policy"
msiexec /i "Z:$msi"
no_policies "installed without the property"
msiexec /x "Z:$msi"

echo "== with the property: the editor's site in each policy, kept by an update"
msiexec /i "Z:$msi" EDITORLOCALNETWORK=1 "EDITORORIGIN=$origin"
for key in "${policy_keys[@]}"; do
  [ "$(value "$key" 1)" = "$origin" ] || fail "no $origin under $key"
done
if [ -n "$newer_msi" ]; then
  msiexec /i "Z:$newer_msi"
  for key in "${policy_keys[@]}"; do
    [ "$(value "$key" 1)" = "$origin" ] || fail "the update dropped $key"
  done
  msi="$newer_msi"
fi

echo "== uninstall: exactly the package's values go"
wine reg add "${policy_keys[0]}" /v 2 /d https://other.example /f >/dev/null 2>&1
msiexec /x "Z:$msi"
no_policies "after uninstall"
[ "$(value "${policy_keys[0]}" 2)" = "https://other.example" ] || fail "uninstall removed an administrator's entry"
[ -z "$(value 'HKCU\Software\Nuvari\NuvariDokelHelper' EditorLocalNetwork)" ] || fail "the remembered choice stayed"
wine reg delete "${policy_keys[0]}" /f >/dev/null 2>&1

echo "MSI browser policies under Wine: off by default, written on request, kept by updates, removed on uninstall"
