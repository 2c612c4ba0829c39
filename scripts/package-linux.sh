#!/usr/bin/env bash
# Makes the Linux packages, a .deb and an .rpm, from a build tree:
#
#   bash scripts/package-linux.sh [--version X.Y.Z] [BUILD_DIR]
#
# BUILD_DIR (default: build) is configured first when it has no CMake cache yet (RelWithDebInfo,
# warnings as errors, through ccache when there is one). The program is built, CPack writes
# nuvaridokel-helper_<version>_<arch>.deb and nuvaridokel-helper-<version>-1.<arch>.rpm into
# BUILD_DIR/packages, and their paths are printed, one a line.
#
# --version builds the same sources as another version: the program then reports that version and
# the packages carry it (the update tests make a second release this way). Without it the tree
# is built as the project's own version again.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; }
version=""
build="build"
while [ $# -gt 0 ]; do
  case "$1" in
    --version) [ $# -ge 2 ] || { usage >&2; exit 2; }; version="$2"; shift 2 ;;
    --version=*) version="${1#--version=}"; shift ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "package-linux.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) build="$1"; shift ;;
  esac
done
if [ -n "$version" ] && ! [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "package-linux.sh: --version wants x.y.z, not '$version'" >&2
  exit 2
fi

# Paths inside the checkout are hashed relative to it, as scripts/test.sh does: a new tree with the
# same settings as another finds its objects in the compiler cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
settings=(-DNUVARIDOKEL_VERSION_OVERRIDE="$version")
if [ ! -f "$build/CMakeCache.txt" ]; then
  # A new tree is the plain preset's, without the tests.
  settings=(--preset plain -DNUVARIDOKEL_BUILD_TESTS=OFF "${settings[@]}")
elif grep -Eq '^NUVARIDOKEL_(SANITIZE|FUZZ):BOOL=ON$' "$build/CMakeCache.txt"; then
  echo "package-linux.sh: $build is a sanitizer or fuzzing build; package a plain one" >&2
  exit 2
fi
cmake -S . -B "$build" "${settings[@]}" >/dev/null
cmake --build "$build" --target nuvaridokel-helper >&2
# A tree built with the placeholder deposit makes packages whose helper inspects no signature.
bash scripts/warn-trust-roots.sh "$build" package-linux.sh

# Only this run's packages in the output directory.
rm -rf "$build/packages"
# CPack's own chatter (and CPackRPM's notes on relocation, which these packages do not offer) goes
# to a log that is shown only when it fails.
if ! (cd "$build" && cpack -G "DEB;RPM" >packages.log 2>&1); then
  cat "$build/packages.log" >&2
  exit 1
fi
find "$build/packages" -maxdepth 1 -type f \( -name '*.deb' -o -name '*.rpm' \) | sort
