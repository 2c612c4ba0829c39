#!/usr/bin/env bash
# Builds nuvaridokel-helper.exe and the unit tests for Windows x64 (mingw-w64, from the same
# sources) and runs them under Wine, then starts the helper under Wine and signs through the fake
# card module, checking the signature with OpenSSL on Linux; last, the desktop as a user has it:
# the tray on Xvfb, toasts, the browser, the Explorer-menu switch, log-off, and the MSI (built with
# scripts/build-msi.sh, also as a newer version) installed, upgraded and removed
# (scripts/test-windows-desktop.sh), and its opt-in browser policies
# (scripts/test-windows-msi-policy.sh).
#
#   scripts/test-windows.sh            everything
#   BUILD_DIR=...                      the build directory (default build-windows)
#   NUVARIDOKEL_WIN_DEPS=...           the dependency prefix (see scripts/build-windows-deps.sh)
#   JOBS=N                             parallel compile jobs (default 2)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
# A step that fails says which on standard output, with the free space where this run writes
# (a full disk stops Wine before it prints anything).
trap 'rc=$?; echo "test-windows.sh: line $LINENO failed (exit $rc): $BASH_COMMAND"; df -h "$root" "${TMPDIR:-/tmp}"' ERR
build="${BUILD_DIR:-build-windows}"
jobs="${JOBS:-2}"

# What each step took, for the cost of a run (docs/testing.md keeps this machine's figures).
step_start=$SECONDS
step_done() { echo "[time] $1: $((SECONDS - step_start)) s"; step_start=$SECONDS; }

bash scripts/install-deps.sh
bash scripts/build-windows-deps.sh
step_done "dependencies"

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
# The preset builds with -O2, as the Linux build has it: the cross compiler's -O3 raises a false
# -Wrestrict in libstdc++.
cmake --preset windows -B "$build" >/dev/null

# Only what the Windows run needs: the listed test executables, the fake card module, the helper.
tests=$(cmake -L -N "$build" 2>/dev/null | sed -n 's/^NUVARIDOKEL_WINDOWS_TESTS:STRING=//p' | tr ';' ' ')
targets=()
for t in $tests fake_pkcs11_a fake_pkcs11_b dokel_fetch nuvaridokel-helper windows_tray_tests \
  record_arguments post_to_helper watch_helper_end; do
  if ninja -C "$build" -t query "$t" >/dev/null 2>&1; then targets+=("$t"); fi
done
ninja -C "$build" -j"$jobs" "${targets[@]}"
step_done "Windows build"

# A fresh Wine prefix for this run, removed at the end with its server.
wine_home="$(mktemp -d "${TMPDIR:-/tmp}/dokel-wine.XXXXXX")"
export WINEPREFIX="$wine_home/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$wine_home"
}
trap cleanup EXIT
make_prefix() {
  echo "Making a fresh Wine prefix in $WINEPREFIX"
  wine wineboot --init >"$wine_home/wineboot.log" 2>&1 && wineserver -w && return 0
  echo "Wine could not make its prefix; what it printed:"
  tail -n 40 "$wine_home/wineboot.log"
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  return 1
}
# A second try on a new prefix: Wine's first start is the one step here that is not ours.
make_prefix || make_prefix

# One test program at a time: every one now loads user32, and two Wine processes that bring up
# the prefix's window station together were seen to stall for minutes (or for good, on a loaded
# machine); one at a time each takes seconds.
ctest --test-dir "$build" -L windows --output-on-failure --timeout 900 -j 1
step_done "unit tests under Wine"

bash scripts/test-windows-helper.sh "$build"
step_done "the helper under Wine"

# The packages: this version and the next patch version, each built with an update key made
# here (kept in the build tree, never committed) so that the installed helper can update itself
# from a manifest this run signs. Build trees of their own: the test key never reaches a build
# that scripts/build-msi.sh is run on by hand.
version=$(sed -n 's/^project(NuvariDokelHelper VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
newer="${version%.*}.$((${version##*.} + 1))"
export DOKEL_UPDATE_TEST_KEY="$(cd "$build" && pwd)/update-test-key.pem"
[ -f "$DOKEL_UPDATE_TEST_KEY" ] || openssl genpkey -algorithm ed25519 -out "$DOKEL_UPDATE_TEST_KEY"
update_key=$(openssl pkey -in "$DOKEL_UPDATE_TEST_KEY" -pubout -outform DER | tail -c 32 | od -An -tx1 | tr -d ' \n')
# Wine lists another process's sockets without their process, so these builds hand a file over
# without asking who listens on the port (every other build asks).
msi=$(bash scripts/build-msi.sh --version "$version" --build-dir "$build-package-$version" \
  "-DNUVARIDOKEL_UPDATE_PUBLIC_KEY=$update_key" -DNUVARIDOKEL_HANDOFF_OWNER_CHECK=OFF | tail -n 1)
newer_msi=$(bash scripts/build-msi.sh --version "$newer" --build-dir "$build-package-$newer" \
  "-DNUVARIDOKEL_UPDATE_PUBLIC_KEY=$update_key" -DNUVARIDOKEL_HANDOFF_OWNER_CHECK=OFF | tail -n 1)
step_done "two MSIs"
xvfb-run -a -s "-screen 0 1024x768x24" bash scripts/test-windows-desktop.sh "$build" "$msi" "$newer_msi"
step_done "desktop and MSI test"
bash scripts/test-windows-msi-policy.sh "$msi" "$newer_msi"
step_done "MSI browser-policy test"
echo "Windows build and tests passed"
