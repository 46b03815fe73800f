#!/usr/bin/env bash
# Takes docs/windows-screenshot.png: the Windows updater window in the middle
# of an update of the simulated demo sensor, under Wine on a virtual X server
# (xvfb-run). Wine draws the window's frame itself on its virtual desktop
# (set in the prefix's registry), with Wine's own fonts copied into the
# prefix (Debian's fonts-wine, installed here when missing: Tahoma, the
# window's font, and the Marlett glyphs of the title bar's buttons). The capture is made inside Wine by
# tirlo-window-shot.exe (tests/ui/win32/window_shot.cpp).
# Uses the Windows build in build/windows (cmake --preset windows) and its
# Wine prefix build/windows/wineprefix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=$(realpath -m "${1:-docs/windows-screenshot.png}")
build=build/windows

if [ ! -f /usr/share/wine/fonts/marlett.ttf ]; then
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends fonts-wine
fi

[ -f $build/CMakeCache.txt ] || cmake --preset windows > /dev/null
cmake --build $build --target tirlo-fwupd tirlo-window-shot > /dev/null

export WINEPREFIX=${WINEPREFIX:-$root/$build/wineprefix} WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
[ -f "$WINEPREFIX/system.reg" ] || { wineboot --init > /dev/null 2>&1; wineserver -w; }
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f > /dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x600 /f > /dev/null 2>&1
# A prefix made before fonts-wine was installed lacks them.
cp -u /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
wineserver -w

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The demo sensor, slowed to 2 ms per control transfer, so that the bar
# moves slowly enough to be caught in the middle.
sed -e 's/"latency_ms": 1/"latency_ms": 2/' data/scenarios/demo.json > "$work/demo.json"

mkdir -p "$(dirname "$out")"
rm -f "$out"
xvfb-run -a -s "-screen 0 1024x600x24" bash -c '
  wine "$1" --simulate "$(winepath -w "$2")" --yes --auto-quit --no-sim-devices &
  app=$!
  wine "$3" "$(winepath -w "$4")" 0.45
  status=$?
  wait "$app"
  exit $status' shot $build/src/ui/win32/tirlo-fwupd.exe "$work/demo.json" \
  $build/tests/ui/win32/tirlo-window-shot.exe "$out"
wineserver -w
echo "Saved $out"
