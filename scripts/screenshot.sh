#!/usr/bin/env bash
# Takes docs/screenshot.png: the updater window in the middle of an update of
# the simulated demo sensor, on a virtual X server (Xvfb). Installs Xvfb, scrot
# and xwininfo when they are missing (as root or with sudo). Builds
# tirlo-fwupd in build/release unless TIRLO_FWUPD names a built program.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=${1:-docs/screenshot.png}

need=()
command -v Xvfb > /dev/null || need+=(xvfb)
command -v scrot > /dev/null || need+=(scrot)
command -v xwininfo > /dev/null || need+=(x11-utils)
if [ ${#need[@]} -gt 0 ]; then
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update
  "${as_root[@]}" apt-get install -y --no-install-recommends "${need[@]}" xauth
fi

program=${TIRLO_FWUPD:-}
if [ -z "$program" ]; then
  [ -f build/release/build.ninja ] || cmake --preset release > /dev/null
  cmake --build --preset release --target tirlo-fwupd -- -j"${JOBS:-2}" > /dev/null
  program=build/release/src/ui/qt/tirlo-fwupd
fi

work=$(mktemp -d)
display=:${TIRLO_DISPLAY:-97}
cleanup() {
  [ -n "${app:-}" ] && kill "$app" 2> /dev/null || true
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The demo sensor, slowed to 2 ms per control transfer so that the flash
# takes about seven seconds.
sed -e 's/"latency_ms": 1/"latency_ms": 2/' data/scenarios/demo.json > "$work/demo.json"

Xvfb "$display" -screen 0 1280x720x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 50); do
  xwininfo -display "$display" -root > /dev/null 2>&1 && break
  sleep 0.1
done

DISPLAY=$display QT_QPA_PLATFORM=xcb "$program" --simulate "$work/demo.json" --yes --auto-quit \
  --no-sim-devices --timing 2> "$work/app.log" &
app=$!

# Wait for the flash to be written, then let it run to about half way.
for _ in $(seq 200); do
  grep -q "writing the flash began" "$work/app.log" 2> /dev/null && break
  sleep 0.1
done
sleep "${TIRLO_SHOT_DELAY:-3}"

geometry=$(xwininfo -display "$display" -name "TIRLO firmware updater 2.0")
x=$(awk '/Absolute upper-left X/ {print $4}' <<< "$geometry")
y=$(awk '/Absolute upper-left Y/ {print $4}' <<< "$geometry")
w=$(awk '/Width:/ {print $2}' <<< "$geometry")
h=$(awk '/Height:/ {print $2}' <<< "$geometry")
mkdir -p "$(dirname "$out")"
rm -f "$out"
DISPLAY=$display scrot -o -a "$x,$y,$w,$h" "$out"
echo "Saved $out (${w}x${h})"
