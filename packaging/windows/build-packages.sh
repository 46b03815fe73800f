#!/usr/bin/env bash
# Builds the Windows installer and the zip of the three programs from the
# Windows cross build (cmake --preset windows; build/windows by default):
#   <build>/packages/tirlo-fwupd-<version>-setup.exe  (NSIS, per user or per machine)
#   <build>/packages/tirlo-fwupd-<version>-windows-x64.zip
# Builds the three programs first when they are missing or out of date.
#   --check   also installs the setup silently under Wine (per user), checks
#             the programs and the Start-menu entry, and uninstalls it.
# Usage: packaging/windows/build-packages.sh [--check] [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
check=0
if [ "${1:-}" = --check ]; then
  check=1
  shift
fi
build=$(realpath "${1:-$root/build/windows}")
out=$build/packages

[ -f "$build/CMakeCache.txt" ] || { echo "no Windows build in $build (cmake --preset windows)" >&2; exit 1; }
cmake --build "$build" --target tirlo-fwupd tirlo-fwupd-cli tirlo-fwtool > /dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=tirlo-fwupd-$version

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/$name
mkdir -p "$stage" "$out"
for program in src/ui/win32/tirlo-fwupd.exe src/ui/cli/tirlo-fwupd-cli.exe tools/fwtool/tirlo-fwtool.exe; do
  x86_64-w64-mingw32-strip -o "$stage/$(basename "$program")" "$build/$program"
done

rm -f "$out/$name-windows-x64.zip"
(cd "$work" && cmake -E tar cf "$out/$name-windows-x64.zip" --format=zip "$name")

makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DICON="$root/src/ui/win32/tirlo-fwupd.ico" \
  -DOUTFILE="$out/$name-setup.exe" "$root/packaging/windows/tirlo-fwupd.nsi"
echo "Built $out/$name-setup.exe and $out/$name-windows-x64.zip"

[ "$check" = 1 ] || exit 0

# The installer under Wine, per user, silently: the programs and the
# Start-menu entry are there, the terminal program runs, and the
# uninstaller takes everything away again.
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
[ -f "$WINEPREFIX/system.reg" ] || { wineboot --init > /dev/null 2>&1; wineserver -w; }
wine "$out/$name-setup.exe" /S /CurrentUser
wineserver -w
mapfile -t folders < <(wine cmd /c 'echo %LOCALAPPDATA%&echo %APPDATA%' 2> /dev/null | tr -d '\r')
mapfile -t folders < <(winepath -u "${folders[0]}\\Programs\\TIRLO firmware updater" \
  "${folders[1]}\\Microsoft\\Windows\\Start Menu\\Programs")
folder=${folders[0]}
menu=${folders[1]}
for file in tirlo-fwupd.exe tirlo-fwupd-cli.exe tirlo-fwtool.exe uninstall.exe; do
  [ -f "$folder/$file" ] || { echo "installer check: $folder/$file is missing" >&2; exit 1; }
done
[ -f "$menu/TIRLO firmware updater.lnk" ] || { echo "installer check: no Start-menu entry in $menu" >&2; exit 1; }
wine "$folder/tirlo-fwupd-cli.exe" --version | tr -d '\r' | grep -q "TIRLO firmware updater" \
  || { echo "installer check: the installed terminal program does not run" >&2; exit 1; }
wine "$folder/uninstall.exe" /S /CurrentUser _?="$(winepath -w "$folder")"
wineserver -w
rm -f "$folder/uninstall.exe"  # run in place (_?=), the uninstaller cannot remove itself
if [ -e "$folder/tirlo-fwupd.exe" ] || [ -e "$menu/TIRLO firmware updater.lnk" ]; then
  echo "installer check: the uninstaller left the programs or the Start-menu entry" >&2
  exit 1
fi
rmdir "$folder" 2> /dev/null || true
echo "Installer checked under Wine: installed per user and uninstalled"
