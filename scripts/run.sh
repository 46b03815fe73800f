#!/usr/bin/env bash
# Builds tirlo-fwupd-cli and runs the updater on the built-in demo scenario:
# a sensor with old firmware is plugged in; update it and watch it come back
# with its calibration restored. Without a terminal on standard input the
# offer is accepted with --yes. Extra arguments go to the program, e.g.
#   scripts/run.sh --sim-report report.json
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ ! -f build/debug/build.ninja ]; then
  cmake --preset debug > /dev/null
fi
cmake --build --preset debug --target tirlo-fwupd-cli -- -j"${JOBS:-2}" > /dev/null

args=(--simulate demo)
if [ ! -t 0 ]; then
  args+=(--yes)
fi
exec build/debug/src/ui/cli/tirlo-fwupd-cli "${args[@]}" "$@"
