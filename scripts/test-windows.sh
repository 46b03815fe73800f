#!/usr/bin/env bash
# Cross-builds the Windows programs and their tests with mingw-w64 (preset
# windows, in build/windows) and runs every test program once under Wine,
# headless: Xvfb gives the programs that open windows a display. Wine's
# prefix lives in build/windows/wineprefix and is created on the first run.
# Installs missing Debian packages first.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
step() { printf '== [%d:%02d] windows: %s\n' $((SECONDS / 60)) $((SECONDS % 60)) "$*"; }

scripts/install-deps.sh

step "cross build"
cmake --preset windows
cmake --build --preset windows -j "$jobs"

# The settings of the test preset, for Wine's own commands here.
export WINEPREFIX="$PWD/build/windows/wineprefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No .NET or HTML engine to install; a crash ends the program with an error
# instead of waiting in the debugger.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== creating the Wine prefix $WINEPREFIX"
  wineboot --init
  wineserver -w
fi

# One Wine server for all test programs (each start of one costs seconds).
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
status=0
# Wine's own services and desktop start with the first program and keep its
# standard error open for as long as the server lives: start them first, on
# the tests' display but away from the tests, or CTest waits on a test's
# output until its time-out. The window and terminal-program suites wait on
# the system's timers there: more tests than cores run side by side.
step "tests under Wine"
xvfb-run -a bash -c '
  wine cmd /c exit > /dev/null 2>&1 < /dev/null
  exec ctest --preset windows -j "$1"' bash "$((jobs * 3))" || status=$?
# A persistent server never ends by itself (wineserver -w would wait for
# ever): end it before the installer check starts Wine anew.
wineserver -k 2>/dev/null || true
[ "$status" -eq 0 ] || exit "$status"

# The installer and the zip; the installer is installed, run and removed
# under Wine.
step "installer"
packaging/windows/build-packages.sh --check build/windows
step "done"
