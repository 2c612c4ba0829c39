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
  clang-format
  clang-19 libfuzzer-19-dev libclang-rt-19-dev
  chromium
  libglib2.0-dev libgtk-3-dev libayatana-appindicator3-dev
  xvfb xauth dbus python3-dbus python3-gi gir1.2-glib-2.0
  librsvg2-bin python3-pil
  linux-perf
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 dpkg-dev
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
