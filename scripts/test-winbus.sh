#!/usr/bin/env bash
# The Windows device path under Wine against the test bus driver
# (tests/winbus/README.md): builds the driver, its installer and the test
# program (preset windows, in build/windows), installs the bus into a Wine
# prefix of its own (build/winbus-prefix, created on the first run), runs
# the tests and ends the Wine server. Run by hand; not part of scripts/test.sh.
#   scripts/test-winbus.sh [gtest options, e.g. --gtest_filter=...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/windows
step() { printf '== [%d:%02d] winbus: %s\n' $((SECONDS / 60)) $((SECONDS % 60)) "$*"; }

step "cross build"
[ -f "$build/build.ninja" ] || cmake --preset windows > /dev/null
cmake --build "$build" --target tirlo-winbus-install tirlo_winbus_tests tirlo_winusb_standin

export WINEPREFIX="$PWD/build/winbus-prefix"
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
# The stand-in winusb.dll replaces Wine's stubs in the prefix's system
# folder: the programs load WinUSB from there only.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;winusb=n"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  step "creating the Wine prefix $WINEPREFIX"
  wineboot --init
  wineserver -w
fi

# A driver that crashed leaves its interfaces "present" until the server
# ends: every run starts a server of its own and ends it.
wineserver -k 2>/dev/null || true
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
trap 'exit 143' INT TERM
cp "$build/tests/winbus/winusb.dll" "$WINEPREFIX/drive_c/windows/system32/winusb.dll"
step "installing the test bus"
wine "$build/tests/winbus/tirlo-winbus-install.exe" install "$build/tests/winbus/tirlo_winbus.inf"
step "tests"
status=0
wine "$build/tests/winbus/tirlo_winbus_tests.exe" "$@" || status=$?
step "removing the test bus"
wine "$build/tests/winbus/tirlo-winbus-install.exe" remove || true
step "done"
exit "$status"
