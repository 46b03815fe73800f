#!/usr/bin/env bash
# The whole CTest suite (the asan build) several times in a row on a busy
# machine: one busy loop per core runs for the whole time, so a test that
# leans on timing slack fails here. Stops at the first failing run.
#   scripts/stress.sh [runs] [ctest arguments...]   (default 5 runs)
# e.g. scripts/stress.sh 3 -R 'e2e|Cli'
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
shift || true
jobs=$(nproc)

scripts/install-deps.sh
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"

hogs=()
stop_hogs() { [ ${#hogs[@]} -eq 0 ] || kill "${hogs[@]}" 2>/dev/null || true; }
trap stop_hogs EXIT
for _ in $(seq "$jobs"); do
  (while :; do :; done) &
  hogs+=($!)
done
echo "== $jobs busy loops running"

for run in $(seq "$runs"); do
  start=$(date +%s)
  if ! ctest --preset asan -j "$jobs" --output-on-failure "$@" > "build/stress-$run.log" 2>&1; then
    grep -A40 -E 'The following tests FAILED' "build/stress-$run.log" || tail -n 60 "build/stress-$run.log"
    echo "run $run of $runs failed after $(( $(date +%s) - start )) s (build/stress-$run.log)"
    exit 1
  fi
  echo "run $run of $runs passed in $(( $(date +%s) - start )) s"
done
echo "All $runs runs passed."
