#!/usr/bin/env bash
# The long fault sweeps: every fault kind at every request position of a
# complete sensor update, frame update and network-target update, in both
# transports, and the updater restarted after every line of a sensor
# update. Inside a run of like requests (the thousands of blocks of an
# image) only its first two, its last two and every stride-th position are
# taken; stride 1 takes every position. The runs keep simulated time, so
# they cost only their work and the disk's flushes of the updater's files:
# two processes per core share the sweeps, each with its own data folder
# (logs in build/sweep/).
# The sweeps use an optimised build (preset release) by default; with
# SWEEP_PRESET=asan they run under the sanitizers of the test command,
# several times slower.
#   scripts/fault-sweep.sh [stride] [processes]   (defaults: 1, two per core)
set -euo pipefail
cd "$(dirname "$0")/.."
stride=${1:-1}
processes=${2:-$(( $(nproc) * 2 ))}
preset=${SWEEP_PRESET:-release}

scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target tirlo_e2e_tests

sweeps='FaultSweep.EveryRequestPosition:FaultSweep.EveryLogLine:FrameSweep.EveryRequestPosition:NetworkSweep.EveryRequestPosition'
rm -rf build/sweep
mkdir -p build/sweep
# The updater flushes its files to disk at every step. The runs' data
# folders go to memory where the system has a memory file system, so that
# the sweep measures the updater and not the disk.
data=$PWD/build/sweep
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  data=$(mktemp -d /dev/shm/tirlo-sweep.XXXXXX)
  trap 'rm -rf "$data"' EXIT
fi
pids=()
for shard in $(seq 0 $((processes - 1))); do
  mkdir -p "$data/data-$shard"
  TEST_TMPDIR="$data/data-$shard/" TIRLO_SWEEP_EVERY_REQUEST=1 TIRLO_SWEEP_STRIDE="$stride" \
    TIRLO_SWEEP_SHARD="$shard/$processes" \
    "build/$preset/tests/tirlo_e2e_tests" --gtest_filter="$sweeps" > "build/sweep/shard-$shard.log" 2>&1 &
  pids+=($!)
done
echo "== $processes processes sweeping (stride $stride inside runs of like requests)"
start=$(date +%s)

status=0
for shard in "${!pids[@]}"; do
  if ! wait "${pids[$shard]}"; then
    status=1
    grep -B2 -A30 -m3 'Failure' "build/sweep/shard-$shard.log" || tail -n 40 "build/sweep/shard-$shard.log"
    echo "shard $shard failed (build/sweep/shard-$shard.log)"
  fi
done
grep -h "positions" build/sweep/shard-0.log || true
echo "$(( $(date +%s) - start )) s"
[ "$status" -eq 0 ] && echo "The sweeps passed."
exit "$status"
