#!/usr/bin/env bash
# Builds the Debian package from a Release build of the three programs
# (build/package/deb/tirlo-fwupd_<version>-1_<arch>.deb) and checks it with
# lintian. Installs missing Debian packages first.
#   --preset NAME     package the build of another CMake preset instead (its
#                     programs are built when needed); scripts/test.sh uses
#                     the asan build it has just made, to save a build
#   --check-install   then, as root, installs the package with its
#                     dependencies, runs the installed programs and removes
#                     the package again; not as root, says that this part
#                     was skipped
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
preset=package
check_install=0
while [ $# -gt 0 ]; do
  case "$1" in
    --preset) preset=$2; shift 2 ;;
    --check-install) check_install=1; shift ;;
    *) echo "usage: $0 [--preset NAME] [--check-install]" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh

cmake --preset "$preset" > /dev/null
cmake --build --preset "$preset" -j "$jobs" --target tirlo-fwupd tirlo-fwupd-cli tirlo-fwtool tirlo_package_files
rm -rf "build/$preset/deb"
(cd "build/$preset" && cpack -G DEB > /dev/null)
deb=$(ls "build/$preset"/deb/tirlo-fwupd_*.deb)
echo "== $deb"
lintian --fail-on error "$deb"
[ "$check_install" = 1 ] || exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "== not root: the package was built and checked with lintian, but not installed and run"
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
# A package left by an earlier run that failed halfway goes first.
if dpkg-query -W tirlo-fwupd > /dev/null 2>&1; then apt-get purge -y tirlo-fwupd > /dev/null; fi
apt-get install -y --no-install-recommends "./$deb" > /dev/null
trap 'apt-get purge -y tirlo-fwupd > /dev/null' EXIT
echo "== installed $(dpkg-query -W -f='${Package} ${Version}' tirlo-fwupd)"
test -f /usr/lib/udev/rules.d/70-tirlo-fwupd.rules
(cd / && /usr/bin/tirlo-fwupd-cli --simulate demo --yes | tail -n 1 | grep -x "SUCCESS! Firmware updated.")
(cd / && /usr/bin/tirlo-fwtool info | grep "27 images")
echo "== the installed programs ran; removing the package"
