#!/usr/bin/env bash
# Checks the naming rule of the tree (.clang-tidy: types in PascalCase, functions in camelCase,
# namespaces in lower case) with clang-tidy's readability-identifier-naming, over a configured
# Linux build tree:
#
#   scripts/check-names.sh [BUILD_DIR]     (default build; needs its compile_commands.json)
#   NAMES_FULL=1 scripts/check-names.sh    every unit again, whatever passed before
#
# The units parsed are those the build compiles (a unity unit of the build brings each of its
# sources along, and the header filter of .clang-tidy reports what they declare), every other
# Linux source on its own, one unit that includes every header of the product, and each test
# header. A unit that passed is remembered in
# ${XDG_CACHE_HOME:-~/.cache}/nuvaridokel-names/ by a hash of its text, of every header of the tree
# (so a changed header checks everything again) and of its compile command; a later run parses
# only the units whose hash it has not seen pass. The hashes read the checkout's own path as a
# placeholder, so a fresh clone of a tree that passed elsewhere on this machine parses nothing. The remembered passes belong to one rule: a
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
# What a harness is given by the fuzzing build only, whose sources the plain tree lacks.
fuzz_defines='-DDOKEL_FUZZ_TRUST_DIR=""'

# The remembered passes of this rule; those of an earlier rule go.
cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/nuvaridokel-names"
rule=$({ cat .clang-tidy scripts/check-names.sh; "$tidy" --version; } | sha256sum | cut -c1-32)
cache="$cache_root/$rule"
mkdir -p "$cache"
find "$cache_root" -mindepth 1 -maxdepth 1 ! -name "$rule" -exec rm -rf {} +
# Passes not seen for a month are forgotten, so the directory does not grow without end.
find "$cache" -type f -mtime +30 -delete

# One job per unit, "<hash> <kind> <path>", for each unit whose hash has not passed before. The
# hash is that of the unit's text (a unity unit's with its sources'), of every header a unit may
# include (the tree's own, committed or not, and the generated ones) and of how it is compiled: its
# command in the database, or, for a source without one (the harnesses in a tree built without
# them), which borrows a neighbour's, the whole database; the header units are compiled with the
# flags above.
lists="$build/check-names/units"
{
  printf '%s\n' "$headers_unit" $test_headers $sources
  echo --
  git ls-files --cached --others --exclude-standard -- '*.h'
  find "$build/generated" -type f -name '*.h' | sort
} >"$lists"
python3 - "$lists" "$build/compile_commands.json" "$cache" "$headers_unit" "${flags[*]}" "$root" \
  "$lists.total" >"$lists.todo" <<'EOF'
import hashlib, json, os, re, sys

lists, database, cache, headers_unit, flags, root, total_file = sys.argv[1:8]
# Where the checkout lies is not part of what is checked.
def relative(data):
    return data.replace(root.encode(), b"@ROOT@") if isinstance(data, bytes) else data.replace(root, "@ROOT@")
with open(lists) as f:
    units, headers = f.read().split("\n--\n")
def digest(*parts):
    h = hashlib.sha256()
    for part in parts:
        h.update(relative(part) if isinstance(part, bytes) else relative(part).encode())
        h.update(b"\0")
    return h.hexdigest()
def text(path):
    with open(path, "rb") as f:
        return f.read()

# A header deleted but still in git's index is simply absent.
headers_hash = digest(*(p + "\n" + digest(text(p)) for p in headers.split() if os.path.exists(p)))
with open(database, "rb") as f:
    raw = f.read()
database_hash = digest(raw)
# A unity unit of the build is parsed in place of its sources: one parse of the headers they share.
unity = re.compile(r"/CMakeFiles/[^/]+\.dir/Unity/unity_[0-9]+_cxx\.cxx$")
included = re.compile(rb'^#include "([^"]+)"', re.M)
commands, members, covered = {}, {}, {}
for entry in json.loads(raw):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    commands[path] = digest(entry.get("command") or " ".join(entry["arguments"]))
    members[path] = [path]
    if unity.search(path):
        members[path] = [os.path.realpath(m.decode()) for m in included.findall(text(path))]
    for member in members[path]:
        covered[member] = path
jobs, parsed = [], set()
for unit in units.split():
    if unit == headers_unit:
        jobs.append(("headers", unit, flags, [unit]))
    elif unit.endswith(".h"):
        jobs.append(("header", unit, flags, [unit]))
    elif os.path.realpath(unit) not in covered:
        jobs.append(("source", unit, database_hash, [unit]))
    else:
        built = covered[os.path.realpath(unit)]
        if built not in parsed:
            parsed.add(built)
            jobs.append(("built", built, commands[built], members[built]))
with open(total_file, "w") as f:
    f.write(str(len(jobs)))
full = os.environ.get("NAMES_FULL") == "1"
for kind, unit, context, parts in jobs:
    h = digest(*(text(part) for part in parts), headers_hash, context)
    mark = os.path.join(cache, h)
    if not full and os.path.exists(mark):
        os.utime(mark)
    else:
        print(h, kind, unit)
EOF
mapfile -t jobs <"$lists.todo"
total=$(cat "$lists.total")

# Runs clang-tidy over one unit and remembers it when it passes (a pass that cannot be written
# down, as when another run of an older rule clears the directory, is only parsed again).
checkUnit() {
  local hash=$1 kind=$2 path=$3
  case "$kind" in
    headers) "$tidy" --quiet "$path" -- "${flags[@]}" ;;
    header) "$tidy" --quiet "$path" -- -x c++-header "${flags[@]}" ;;
    source | built) "$tidy" --quiet --extra-arg=-w --extra-arg="$fuzz_defines" -p "$build" "$path" ;;
  esac || return 1
  touch "$cache/$hash" 2>/dev/null || true
}
export -f checkUnit
export tidy build cache fuzz_defines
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
