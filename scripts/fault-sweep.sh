#!/usr/bin/env bash
# The long fault sweep: a failing request, a short answer and an unplug at
# every vendor request position of a complete sensor update (or every n-th),
# in both transports. Hours at stride 1; the test command runs the short
# sweep over the update's phases.
#   scripts/fault-sweep.sh [stride]   (default 1)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset debug >/dev/null
cmake --build --preset debug --target tirlo_e2e_tests
TIRLO_SWEEP_EVERY_REQUEST=1 TIRLO_SWEEP_STRIDE="${1:-1}" \
  build/debug/tests/tirlo_e2e_tests --gtest_filter='FaultSweep.EveryRequestPosition'
