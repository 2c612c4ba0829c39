#!/usr/bin/env bash
# Installs what is needed, builds the helper and runs it in the foreground (Ctrl-C stops it).
# The configuration is read from build/src/app/appsettings.json when present (port 31443 when not);
# the log goes to $LOCALAPPDATA/NuvariDokel/Logs/helper.log, or ~/.local/state/NuvariDokel/Logs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --preset plain
cmake --build build -j "$(nproc)" --target nuvaridokel-helper

# The SoftHSM2 demo token, unless SOFTHSM2_CONF already names a token store of the user's own.
if [ -z "${SOFTHSM2_CONF:-}" ] && demo_conf=$(bash scripts/demo-token.sh); then
  export SOFTHSM2_CONF="$demo_conf"
fi

exec build/src/app/nuvaridokel-helper "$@"
