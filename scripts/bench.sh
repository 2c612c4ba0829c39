#!/usr/bin/env bash
# Builds the benchmarks as the product is built (RelWithDebInfo) and runs them:
#   sign_bench            the four sign figures B1-B4 against a fresh SoftHSM2 token (ratios
#                         against baselines measured in the same run);
#   idle_cost_bench       the helper's CPU share over 60 s of idle with SoftHSM2 and the fake
#                         module loaded and three open event streams (aim < 0.5%);
#   event_latency_bench   a card change in the fake module until its event reaches the streams,
#                         median and worst over 50 changes (aim: worst < 600 ms);
#   pcsc_sign_bench       signing through pcscd and OpenSC with the virtual card: /api/sign and a
#                         batch of 50 against pkcs11-tool on the same card (root; skips without).
# Pass --quick for a short run (idle over 10 s, 20 card changes, 10 card signatures each way).
set -euo pipefail
cd "$(dirname "$0")/.."

quick=()
idle_seconds=60
changes=50
if [[ "${1:-}" == "--quick" ]]; then
  quick=(--quick)
  idle_seconds=10
  changes=20
fi

bash scripts/install-deps.sh

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --preset bench
cmake --build build-bench -j "$(nproc)" --target sign_bench idle_cost_bench event_latency_bench \
  pcsc_sign_bench

uptime
build-bench/bench/sign_bench "${quick[@]}"
build-bench/bench/idle/idle_cost_bench "$idle_seconds"
build-bench/bench/event_latency/event_latency_bench "$changes"
build-bench/bench/pcsc/pcsc_sign_bench "${quick[@]}"
