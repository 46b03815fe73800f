#!/usr/bin/env bash
# The long fault sweeps: every fault kind at every request position of a
# complete sensor update, frame update and network-target update (or every
# n-th position), in both transports. The runs mostly wait on the updater's
# timers, so several processes share the sweeps, each with its own data
# folder (logs in build/sweep/). Hours at stride 1; the test command runs
# the short sweeps over every phase of each update.
#   scripts/fault-sweep.sh [stride] [processes]   (defaults: 1, four per core)
set -euo pipefail
cd "$(dirname "$0")/.."
stride=${1:-1}
processes=${2:-$(( $(nproc) * 4 ))}

scripts/install-deps.sh
cmake --preset debug >/dev/null
cmake --build --preset debug --target tirlo_e2e_tests

sweeps='FaultSweep.EveryRequestPosition:FrameSweep.EveryRequestPosition:NetworkSweep.EveryRequestPosition'
rm -rf build/sweep
pids=()
for shard in $(seq 0 $((processes - 1))); do
  mkdir -p "build/sweep/data-$shard"
  TEST_TMPDIR="$PWD/build/sweep/data-$shard/" TIRLO_SWEEP_EVERY_REQUEST=1 TIRLO_SWEEP_STRIDE="$stride" \
    TIRLO_SWEEP_SHARD="$shard/$processes" \
    build/debug/tests/tirlo_e2e_tests --gtest_filter="$sweeps" > "build/sweep/shard-$shard.log" 2>&1 &
  pids+=($!)
done
echo "== $processes processes sweeping every ${stride}. request position"

status=0
for shard in "${!pids[@]}"; do
  if ! wait "${pids[$shard]}"; then
    status=1
    grep -B2 -A30 -m3 'Failure' "build/sweep/shard-$shard.log" || tail -n 40 "build/sweep/shard-$shard.log"
    echo "shard $shard failed (build/sweep/shard-$shard.log)"
  fi
done
[ "$status" -eq 0 ] && echo "The sweeps passed."
exit "$status"
