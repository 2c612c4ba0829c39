#!/usr/bin/env bash
# Warns on stderr when a build tree embeds a certificate deposit without root certificates (the
# repository's placeholder): the program made from it refuses every signature it is asked to
# inspect. The packaging scripts run it on the tree they package.
#
#   bash scripts/warn-trust-roots.sh BUILD_DIR [NAME]
#
# NAME (default: warn-trust-roots.sh) begins the warning. The deposit is the one the tree's
# NUVARIDOKEL_TRUST_DEPOSIT setting names; it holds roots when a "koksertifika" element stands
# outside its comments. Exits 0 whether it warned or not, 2 on wrong use.
set -euo pipefail
[ $# -ge 1 ] && [ $# -le 2 ] || { sed -n '6p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
build="$1"
name="${2:-warn-trust-roots.sh}"
cache="$build/CMakeCache.txt"
[ -f "$cache" ] || { echo "$name: no $cache" >&2; exit 2; }

deposit="$(sed -n 's/^NUVARIDOKEL_TRUST_DEPOSIT:[A-Z]*=//p' "$cache")"
if [ -z "$deposit" ] || [ ! -r "$deposit" ]; then
  echo "$name: warning: cannot read the trust deposit of $build ('$deposit')" >&2
  exit 0
fi
if ! perl -0777 -ne 's/<!--.*?-->//gs; exit(/<koksertifika[\s>]/ ? 0 : 1)' "$deposit"; then
  echo "$name: warning: the trust deposit $deposit holds no root certificate: the packaged" \
    "helper will refuse every signature it is asked to inspect (set NUVARIDOKEL_TRUST_DEPOSIT" \
    "and NUVARIDOKEL_TRUST_DEPOSIT_SHA256, see docs/packaging.md)" >&2
fi
exit 0
