#!/usr/bin/env bash
# Checks the naming rule of the tree (.clang-tidy: types in PascalCase, namespaces in lower case)
# with clang-tidy's readability-identifier-naming, over a configured Linux build tree:
#
#   scripts/check-names.sh [BUILD_DIR]     (default build; needs its compile_commands.json)
#
# Only declarations are checked, so the units parsed are the sources that declare a type
# themselves, one unit that includes every header of the product, and each test header.
# Exit status 1 after clang-tidy has named each offending declaration.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="${1:-build}"
tidy="${CLANG_TIDY:-clang-tidy-19}"
[ -f "$build/compile_commands.json" ] || { echo "check-names.sh: no $build/compile_commands.json" >&2; exit 2; }

sources=$(git ls-files 'src/*.cpp' 'tests/*.cpp' 'bench/*.cpp' 'fuzz/*.cpp' | grep -v '/windows/' |
  xargs grep -lE '^[^/]*\b(class|struct|union|enum|typedef)\b|\busing\s+\w+\s*=' || true)

# The product's headers through one unit (the Windows layer's need the Windows headers).
headers_unit="$build/check-names/all_headers.cpp"
mkdir -p "$(dirname "$headers_unit")"
git ls-files 'src/*.h' | grep -v '/windows/' | sed 's|.*|#include "'"$root"'/&"|' >"$headers_unit"
# Test headers may share helper names with one another, so each is parsed on its own.
test_headers=$(git ls-files 'tests/*.h' 'bench/*.h' 'fuzz/*.h')
# -w: the compiler's own warnings are the build's business; here only the naming rule counts.
flags=(-w -std=c++2b -I"$root/src" -I"$root/tests" -I"$root/fuzz" -I"$build/generated" -I/usr/include/p11-kit-1
  $(pkg-config --cflags gio-2.0 ayatana-appindicator3-0.1) '-DDOKEL_HELPER_PATH=""'
  '-DDOKEL_LINUX_DATA_DIR=""' '-DDOKEL_TRUST_PLACEHOLDER_DEPOSIT=""')

status=0
"$tidy" --quiet "$headers_unit" -- "${flags[@]}" || status=1
for h in $test_headers; do
  "$tidy" --quiet "$h" -- -x c++-header "${flags[@]}" || status=1
done
printf '%s\n' $sources | xargs -P "$(nproc)" -n 8 "$tidy" --quiet --extra-arg=-w -p "$build" || status=1
if [ "$status" -ne 0 ]; then
  echo "check-names.sh: names break the rule in .clang-tidy (see above)" >&2
  exit 1
fi
echo "Names follow the rule: $(printf '%s\n' $sources | wc -l) sources and every header checked"
