#!/usr/bin/env bash
# Builds the benchmarks as the product is built (RelWithDebInfo) and runs them against a fresh SoftHSM2 token.
# Prints the four figures B1-B4 (ratios against baselines measured in the same run).
# Pass --quick for a short run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUVARIDOKEL_WERROR=ON
cmake --build build-bench -j "$(nproc)" --target sign_bench

exec build-bench/bench/sign_bench "$@"
