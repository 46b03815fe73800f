#!/usr/bin/env bash
# Builds the updater and runs it on the built-in demo scenario: a sensor with
# old firmware is plugged in; update it and watch it come back with its
# calibration restored. With a display the window opens (a "Simulated devices"
# window lets you unplug and replug); otherwise the terminal program runs, and
# without a terminal on standard input it accepts the offer with --yes.
# Extra arguments go to the program, e.g. scripts/run.sh --sim-report report.json
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh --run
if [ ! -f build/debug/build.ninja ]; then
  cmake --preset debug > /dev/null
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${TIRLO_TERMINAL:-}" ] &&
   cmake --build --preset debug --target tirlo-fwupd -- -j"${JOBS:-2}" > /dev/null 2>&1; then
  exec build/debug/src/ui/qt/tirlo-fwupd --simulate demo "$@"
fi

cmake --build --preset debug --target tirlo-fwupd-cli -- -j"${JOBS:-2}" > /dev/null
args=(--simulate demo)
if [ ! -t 0 ]; then
  args+=(--yes)
fi
exec build/debug/src/ui/cli/tirlo-fwupd-cli "${args[@]}" "$@"
