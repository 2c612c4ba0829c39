#!/usr/bin/env bash
# Installs what is needed, builds the helper and runs it in the foreground (Ctrl-C stops it),
# together with the demo editor page on http://localhost:4200/demo/ (one of the helper's default
# allowed origins), served from web/ by Python's static file server and stopped with the helper.
# The configuration is read from build/src/app/appsettings.json when present (port 31443 when not);
# the log goes to $LOCALAPPDATA/NuvariDokel/Logs/helper.log, or ~/.local/state/NuvariDokel/Logs.
# NUVARIDOKEL_DEMO_PAGE_PORT=0 runs the helper without the page.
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

page_port="${NUVARIDOKEL_DEMO_PAGE_PORT:-4200}"
page_pid=""
stop_page() {
  if [ -n "$page_pid" ]; then
    kill "$page_pid" 2>/dev/null || true
    wait "$page_pid" 2>/dev/null || true
    page_pid=""
  fi
}
trap stop_page EXIT

# A helper configured for another port is named in the page's address.
helper_port=$(python3 -c 'import json, sys
print(json.load(open(sys.argv[1])).get("NuvariDokelService", {}).get("Port") or "")' \
  build/src/app/appsettings.json 2>/dev/null || true)
page_query=""
if [ -n "$helper_port" ] && [ "$helper_port" != "31443" ]; then
  page_query="?helper=http://127.0.0.1:$helper_port"
fi

if [ "$page_port" != "0" ]; then
  # Loopback only: the page is for this computer's browser.
  python3 -m http.server "$page_port" --bind 127.0.0.1 --directory web >/dev/null 2>&1 &
  page_pid=$!
  sleep 0.5
  if ! kill -0 "$page_pid" 2>/dev/null; then
    echo "The demo page could not be served on port $page_port (taken?); the helper runs without it." >&2
    page_pid=""
  fi
  echo
  echo "Demo editor page: http://localhost:$page_port/demo/$page_query"
  echo "  Open this address (with \"localhost\", the origin the helper allows) in a browser."
  echo "  The demo card's PIN was shown when the demo token was made (scripts/demo-token.sh)."
  echo
fi

status=0
build/src/app/nuvaridokel-helper "$@" || status=$?
if [ "$status" -ne 0 ]; then
  echo "The helper ended with exit code $status (is its port taken? its log says why)." >&2
fi
exit "$status"
