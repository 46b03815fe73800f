#!/usr/bin/env bash
# Measures the window program (Release build in build/qt-release unless
# TIRLO_FWUPD names a built program), on the offscreen platform:
#  - the time from starting the process to the window's first paint;
#  - the CPU time the whole process uses during one simulated USB update with
#    1 ms per control transfer (the demo scenario), against the wall time.
# Runs each measurement RUNS times (default 5).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${RUNS:-5}
program=${TIRLO_FWUPD:-}
if [ -z "$program" ]; then
  if [ ! -f build/qt-release/build.ninja ]; then
    cmake -S . -B build/qt-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIRLO_BUILD_TESTS=OFF \
      -DTIRLO_BUILD_BENCH=OFF -DTIRLO_BUILD_FUZZ=OFF > /dev/null
  fi
  cmake --build build/qt-release --target tirlo-fwupd -- -j"${JOBS:-2}" > /dev/null
  program=build/qt-release/src/ui/qt/tirlo-fwupd
fi
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

log=$(mktemp)
trap 'rm -f "$log"' EXIT
for i in $(seq "$runs"); do
  start=$(date +%s%N)
  "$program" --simulate demo --yes --auto-quit --timing 2> "$log" > /dev/null
  shown=$(sed -n 's/.*at \([0-9]*\) ns since the epoch.*/\1/p' "$log")
  after_main=$(sed -n 's/.*window shown \([0-9.]*\) ms after main.*/\1/p' "$log")
  echo "run $i: window shown $(( (shown - start) / 1000000 )) ms after the process started" \
       "(${after_main} ms after main)"
  grep "timing: writing\|timing: whole" "$log" | sed 's/^timing: /       /'
done
