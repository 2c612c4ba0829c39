#!/usr/bin/env bash
# Builds the libFuzzer harnesses in the sanitizer tree build-asan (clang, AddressSanitizer +
# UndefinedBehaviorSanitizer; the tests are built there too) and runs each of them over its seed
# corpus, after replaying its saved faults (fuzz/regressions/<harness>/).
#
#   scripts/fuzz.sh                       2000 runs per harness (what CI does)
#   scripts/fuzz.sh --time 180            three minutes per harness
#   scripts/fuzz.sh --runs 100000 multipart deposit_xml
#   scripts/fuzz.sh --time 600 --grow     a longer run whose new coverage is merged (libFuzzer's
#                                         -merge=1) into the committed corpus fuzz/corpus/<harness>
#
# Every run starts from the committed corpus, the seeds made at build time and what earlier runs
# in this build tree found.
# The corpus each harness grows is kept in build-asan/fuzz/corpus/<harness>; the input of a new
# fault is written to build-asan/fuzz/artifacts/<harness>/ and the script fails at the end.
# Clang 19 is used because clang 14 cannot compile libstdc++ 12's std::expected; set FUZZ_CC and
# FUZZ_CXX for another clang (the whole sanitizer tree is then built by it).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=2000
seconds=""
grow=""
harnesses=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --time) seconds="$2"; shift 2 ;;
    --grow) grow=1; shift ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    *) harnesses+=("$1"); shift ;;
  esac
done

build=build-asan
cxx="${FUZZ_CXX:-clang++-19}"
if ! command -v "$cxx" >/dev/null; then
  echo "$cxx not found: scripts/install-deps.sh installs clang-19 and libFuzzer" >&2
  exit 2
fi
# The preset's compilers unless others are asked for: naming them again on every run could make
# CMake take them for a change and start the tree afresh.
compilers=()
[ -n "${FUZZ_CC:-}" ] && compilers+=("-DCMAKE_C_COMPILER=$FUZZ_CC")
[ -n "${FUZZ_CXX:-}" ] && compilers+=("-DCMAKE_CXX_COMPILER=$FUZZ_CXX")
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --preset asan "${compilers[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzzers

out="$build/fuzz"
if [ "${#harnesses[@]}" -eq 0 ]; then
  for exe in "$out"/fuzz_*; do
    name="${exe##*/fuzz_}"
    [ "$name" = make_seeds ] || harnesses+=("$name")
  done
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Stacks with function names and lines.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ]; then
  for s in llvm-symbolizer-19 llvm-symbolizer; do
    if command -v "$s" >/dev/null; then export ASAN_SYMBOLIZER_PATH="$(command -v "$s")"; break; fi
  done
fi
# Spool and state files of the harnesses go to memory when it can take them.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

limit=(-runs="$runs")
if [ -n "$seconds" ]; then limit=(-max_total_time="$seconds"); fi

failed=()
summary=()
for h in "${harnesses[@]}"; do
  exe="$out/fuzz_$h"
  [ -x "$exe" ] || { echo "no harness named $h" >&2; exit 2; }
  log="$out/logs/$h.log"
  mkdir -p "$out/corpus/$h" "$out/artifacts/$h" "$out/logs"

  regressions=()
  if [ -d "fuzz/regressions/$h" ]; then
    mapfile -t regressions < <(find "fuzz/regressions/$h" -type f ! -name '.*' | sort)
  fi
  if [ "${#regressions[@]}" -gt 0 ]; then
    echo "== $h: replaying ${#regressions[@]} saved fault(s)"
    if ! "$exe" "${regressions[@]}" >"$out/logs/$h.replay.log" 2>&1; then
      echo "   a saved fault of $h fails again; see $out/logs/$h.replay.log" >&2
      failed+=("$h (regression)")
    fi
  fi

  inputs=("$out/corpus/$h")
  [ -d "$out/seeds/$h" ] && inputs+=("$out/seeds/$h")
  [ -d "fuzz/corpus/$h" ] && inputs+=("fuzz/corpus/$h")
  echo "== $h: ${limit[*]}"
  if "$exe" "${limit[@]}" -timeout=10 -print_final_stats=1 -artifact_prefix="$out/artifacts/$h/" \
    "${inputs[@]}" >"$log" 2>&1; then
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    per_second=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    # libFuzzer counts whole seconds: a short run that ends within one reports 0.
    if [ "$per_second" = 0 ]; then per_second="all within a second"; else per_second="$per_second per second"; fi
    summary+=("$h: $executions executions, $per_second")
    if [ -n "$grow" ]; then
      mkdir -p "fuzz/corpus/$h"
      "$exe" -merge=1 -max_len=1024 "fuzz/corpus/$h" "${inputs[@]:0:2}" >"$out/logs/$h.merge.log" 2>&1
    fi
  else
    echo "   fault found by $h; log: $log, input in $out/artifacts/$h/" >&2
    grep -m1 -E 'ERROR: |runtime error|invariant broken|deadly signal|timeout' "$log" >&2 || true
    failed+=("$h")
  fi
done

echo "== executions"
printf '   %s\n' "${summary[@]}"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "== faults: ${failed[*]}" >&2
  exit 1
fi
