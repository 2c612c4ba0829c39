#!/usr/bin/env bash
# Installs what is needed, checks the layout and the naming rule, builds with warnings as errors
# and runs every test; then makes the Linux packages from that build and tests them
# (tests/packaging/test-packages.sh);
# then builds again with AddressSanitizer + UndefinedBehaviorSanitizer (clang, the tests and the
# fuzzing harnesses in one tree) and runs every test again;
# then runs every fuzzing harness for a short fixed number of runs, replaying the saved faults.
set -euo pipefail
cd "$(dirname "$0")/.."

# What each step took, for the cost of a run (docs/testing.md keeps this machine's figures).
step_start=$SECONDS
step_done() { echo "[time] $1: $((SECONDS - step_start)) s"; step_start=$SECONDS; }

bash scripts/install-deps.sh
step_done "dependencies"

jobs=$(nproc)
# A compiler cache kept in the user's cache directory between runs (every preset of
# CMakePresets.json compiles through ccache): a machine that ran the tests before recompiles only
# what changed. Paths inside the checkout are hashed relative to it, so another clone hits the
# same entries.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

# The tree's habits first, as they take seconds: clang-format's layout.
bash scripts/check-format.sh
step_done "format check"

cmake --preset plain
cmake --build build -j "$jobs"
step_done "plain build"
# The naming rule (.clang-tidy), over the plain build's compilation database.
bash scripts/check-names.sh build
step_done "naming check"
ctest --test-dir build --output-on-failure -j "$jobs"
step_done "plain tests"

# The Linux packages made from the plain build: contents, lintian, an install into a throwaway
# root and the helper's update path from one package to the next (builds build-next for that).
bash tests/packaging/test-packages.sh build
step_done "packages"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# clang's sanitizer runtime names functions and lines through llvm-symbolizer.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ]; then
  for s in llvm-symbolizer-19 llvm-symbolizer; do
    if command -v "$s" >/dev/null; then export ASAN_SYMBOLIZER_PATH="$(command -v "$s")"; break; fi
  done
fi
cmake --preset asan
cmake --build build-asan -j "$jobs"
step_done "sanitizer build"
ctest --test-dir build-asan --output-on-failure -j "$jobs"
step_done "sanitizer tests"

# The harnesses were built with the tests above; this makes their seeds and runs them.
bash scripts/fuzz.sh --runs 2000
step_done "fuzzing"
