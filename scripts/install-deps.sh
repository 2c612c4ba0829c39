#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks and the demo need.
# Safe to run again: apt-get only installs what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl ccache
  libboost-dev libssl-dev openssl libcurl4-openssl-dev nlohmann-json3-dev
  libp11-kit-dev p11-kit
  libgtest-dev libgmock-dev googletest
  softhsm2 opensc
  # The virtual card behind pcscd (tests/fixtures/vcard): the daemon, its TCP reader driver, the
  # card emulation, the NSS tools that make the card's database and the PC/SC client library the
  # rig asks whether pcscd sees the card.
  pcscd vsmartcard-vpcd libcacard-dev libnss3-tools libpcsclite-dev
  clang-format
  # The naming rule's check (scripts/check-names.sh).
  clang-tidy-19
  clang-19 libfuzzer-19-dev libclang-rt-19-dev
  chromium
  libglib2.0-dev libgtk-3-dev libayatana-appindicator3-dev
  xvfb xauth dbus python3-dbus python3-gi gir1.2-glib-2.0
  librsvg2-bin python3-pil
  linux-perf
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 dpkg-dev
  # the browser module's tests (node's test runner, the browser driver) and the demo page's server
  nodejs python3
  # the Linux packages: rpmbuild for the .rpm, and the checks of tests/packaging
  rpm lintian desktop-file-utils
  # The Windows package (scripts/build-msi.sh) and its checks: wixl builds the MSI, msitools reads it.
  wixl msitools
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm: Debian's package, unless the installed nodejs brings its own (and then conflicts with it).
if ! command -v npm >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends npm
fi

# The browser driver of the web tests, at the versions of web/package-lock.json, into
# web/node_modules. It drives Debian's chromium and never downloads a browser of its own.
# A copy of the lock file beside the modules says they are current.
web_dir="$(dirname "$0")/../web"
if ! cmp -s "$web_dir/package-lock.json" "$web_dir/node_modules/.installed-lock.json" 2>/dev/null; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefix "$web_dir" --ignore-scripts --no-audit --no-fund \
    --loglevel=error
  cp "$web_dir/package-lock.json" "$web_dir/node_modules/.installed-lock.json"
fi
