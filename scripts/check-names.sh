#!/usr/bin/env bash
# Checks the naming rule of the tree (.clang-tidy: types in PascalCase, namespaces in lower case)
# with clang-tidy's readability-identifier-naming, over a configured Linux build tree:
#
#   scripts/check-names.sh [BUILD_DIR]     (default build; needs its compile_commands.json)
#   NAMES_FULL=1 scripts/check-names.sh    every unit again, whatever passed before
#
# The units parsed are every Linux source, one unit that includes every header of the product,
# and each test header. A unit that passed is remembered in
# ${XDG_CACHE_HOME:-~/.cache}/nuvaridokel-names/ by a hash of its text, of every header of the tree
# (so a changed header checks everything again) and of its compile command; a later run parses
# only the units whose hash it has not seen pass. The remembered passes belong to one rule: a
# change to .clang-tidy, to this script or to clang-tidy's version starts afresh.
# Exit status 1 after clang-tidy has named each offending declaration.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="${1:-build}"
tidy="${CLANG_TIDY:-clang-tidy-19}"
[ -f "$build/compile_commands.json" ] || { echo "check-names.sh: no $build/compile_commands.json" >&2; exit 2; }
command -v "$tidy" >/dev/null || { echo "check-names.sh: $tidy not found" >&2; exit 2; }

sources=$(git ls-files 'src/*.cpp' 'tests/*.cpp' 'bench/*.cpp' 'fuzz/*.cpp' | grep -v '/windows/')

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

# The remembered passes of this rule; those of an earlier rule go.
cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/nuvaridokel-names"
rule=$({ cat .clang-tidy "$0"; "$tidy" --version; } | sha256sum | cut -c1-32)
cache="$cache_root/$rule"
mkdir -p "$cache"
find "$cache_root" -mindepth 1 -maxdepth 1 ! -name "$rule" -exec rm -rf {} +
# Passes not seen for a month are forgotten, so the directory does not grow without end.
find "$cache" -type f -mtime +30 -delete

# Every header a unit may include: the tree's own (committed or not) and the generated ones.
headers_hash=$({
  git ls-files -z --cached --others --exclude-standard -- '*.h' | xargs -0 -r sha256sum
  find "$build/generated" -type f -name '*.h' -print0 | sort -z | xargs -0 -r sha256sum
} | sha256sum | cut -c1-64)
# Each source's compile command as clang-tidy reads it; a source without one (the harnesses in
# a tree built without them) gets a command borrowed from a neighbour, so the whole database
# stands for it.
declare -A command_hash
while read -r file hash; do command_hash[$file]=$hash; done < <(
  python3 - "$build/compile_commands.json" <<'EOF'
import hashlib, json, os, sys
for entry in json.load(open(sys.argv[1])):
    command = entry.get("command") or " ".join(entry["arguments"])
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    print(path, hashlib.sha256(command.encode()).hexdigest())
EOF
)
database_hash=$(sha256sum "$build/compile_commands.json" | cut -c1-64)
flags_hash=$(printf '%s\n' "${flags[@]}" | sha256sum | cut -c1-64)

# One job per unit: "<hash> <kind> <path>", kept only if its hash has not passed before.
jobs=()
while read -r content path; do
  case "$path" in
    "$headers_unit") kind=headers; context=$flags_hash ;;
    *.h) kind=header; context=$flags_hash ;;
    *) kind=source; context=${command_hash[$root/$path]:-$database_hash} ;;
  esac
  hash=$(printf '%s %s %s\n' "$content" "$headers_hash" "$context" | sha256sum | cut -c1-64)
  if [ "${NAMES_FULL:-}" != 1 ] && [ -e "$cache/$hash" ]; then
    touch "$cache/$hash"
  else
    jobs+=("$hash $kind $path")
  fi
done < <(sha256sum "$headers_unit" $test_headers $sources)
total=$((1 + $(printf '%s\n' $test_headers $sources | wc -l)))

# Runs clang-tidy over one unit and remembers it when it passes (a pass that cannot be written
# down, as when another run of an older rule clears the directory, is only parsed again).
checkUnit() {
  local hash=$1 kind=$2 path=$3
  case "$kind" in
    headers) "$tidy" --quiet "$path" -- "${flags[@]}" ;;
    header) "$tidy" --quiet "$path" -- -x c++-header "${flags[@]}" ;;
    source) "$tidy" --quiet --extra-arg=-w -p "$build" "$path" ;;
  esac || return 1
  touch "$cache/$hash" 2>/dev/null || true
}
export -f checkUnit
export tidy build cache
export FLAGS_LIST="${flags[*]}"

status=0
if [ "${#jobs[@]}" -gt 0 ]; then
  # The flags hold no spaces of their own (pkg-config's and ours), so a word list carries them.
  printf '%s\n' "${jobs[@]}" |
    xargs -P "$(nproc)" -L 1 bash -c 'read -ra flags <<<"$FLAGS_LIST"; checkUnit "$@"' _ || status=1
fi
if [ "$status" -ne 0 ]; then
  echo "check-names.sh: names break the rule in .clang-tidy (see above)" >&2
  exit 1
fi
echo "Names follow the rule: $total units, of which ${#jobs[@]} parsed and $((total - ${#jobs[@]})) unchanged since they passed"
