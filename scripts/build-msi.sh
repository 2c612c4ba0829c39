#!/usr/bin/env bash
# Builds the helper's per-user Windows package (MSI) on Linux: the Windows build of
# nuvaridokel-helper.exe (mingw-w64, the windows preset), then wixl on
# packaging/windows/nuvaridokel-helper.wxs. The package's version is the program's own.
#
#   scripts/build-msi.sh                         the project's version, into build-windows
#   scripts/build-msi.sh --version 1.0.7         another version (its own build directory)
#   --build-dir DIR      the Windows build directory (default build-windows, or
#                        build-windows-<version> for another version)
#   --out FILE           the package (default <build dir>/nuvaridokel-helper-<version>-x64.msi)
#   -DNAME=VALUE ...     further CMake settings of the build (a test's manifest address and key)
#   NUVARIDOKEL_WIN_DEPS, JOBS   as for scripts/test-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

project_version=$(sed -n 's/^project(NuvariDokelHelper VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
version="$project_version"
build=""
out=""
cmake_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --version) version="$2"; shift 2 ;;
    --build-dir) build="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    -D*) cmake_args+=("$1"); shift ;;
    *) echo "build-msi.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
if ! [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "build-msi.sh: the version must be major.minor.patch, not $version" >&2
  exit 2
fi
if [ -z "$build" ]; then
  build=build-windows
  [ "$version" = "$project_version" ] || build="build-windows-$version"
fi
out="${out:-$build/nuvaridokel-helper-$version-x64.msi}"
command -v wixl >/dev/null || { echo "build-msi.sh: wixl is missing (scripts/install-deps.sh)" >&2; exit 1; }

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake --preset windows -B "$build" "-DNUVARIDOKEL_VERSION_OVERRIDE=$version" "${cmake_args[@]}" >/dev/null
ninja -C "$build" -j"${JOBS:-2}" nuvaridokel-helper
# The editor's site, for the opt-in browser policies (EDITORLOCALNETWORK=1).
editor_origin=$(sed -n 's/^NUVARIDOKEL_EDITOR_URL:[A-Z]*=//p' "$build/CMakeCache.txt")
# A tree built with the placeholder deposit makes a package whose helper inspects no signature.
bash scripts/warn-trust-roots.sh "$build" build-msi.sh

# wixl takes the files from the directory it runs in.
stage="$(mktemp -d "${TMPDIR:-/tmp}/dokel-msi.XXXXXX")"
trap 'rm -rf "$stage"' EXIT
cp "$build/src/app/nuvaridokel-helper.exe" data/icon/nuvaridokel.ico packaging/windows/nuvaridokel-helper.wxs "$stage/"
mkdir -p "$(dirname "$out")"
out_abs="$(cd "$(dirname "$out")" && pwd)/$(basename "$out")"
(cd "$stage" && wixl -a x64 -D "Version=$version" -D "EditorOrigin=$editor_origin" -o "$out_abs" nuvaridokel-helper.wxs)
echo "$out_abs"
