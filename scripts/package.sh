#!/usr/bin/env bash
# Builds the Debian package from a Release build of the three programs
# (build/package/deb/tirlo-fwupd_<version>-1_<arch>.deb) and checks it with
# lintian. As root it then installs the package with its dependencies, runs
# the installed programs and removes the package again; otherwise it says
# that this part was skipped. Part of scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake --preset package > /dev/null
cmake --build --preset package -j "$jobs"
rm -rf build/package/deb
(cd build/package && cpack -G DEB > /dev/null)
deb=$(ls build/package/deb/tirlo-fwupd_*.deb)
echo "== $deb"
dpkg-deb --contents "$deb" | awk '{print $6}'
lintian --fail-on error --no-tag-display-limit "$deb"

if [ "$(id -u)" -ne 0 ]; then
  echo "== not root: the package was built and checked, but not installed and run"
  exit 0
fi
# A package left from an earlier run that failed halfway goes first.
dpkg-query -W tirlo-fwupd > /dev/null 2>&1 && apt-get purge -y tirlo-fwupd > /dev/null
export DEBIAN_FRONTEND=noninteractive
apt-get install -y --no-install-recommends "./$deb" > /dev/null
trap 'apt-get purge -y tirlo-fwupd > /dev/null' EXIT
echo "== installed: $(dpkg-query -W -f='${Package} ${Version}' tirlo-fwupd)"
test -f /usr/lib/udev/rules.d/70-tirlo-fwupd.rules
(cd / && /usr/bin/tirlo-fwupd-cli --simulate demo --yes | tail -n 1 | grep -x "SUCCESS! Firmware updated.")
(cd / && /usr/bin/tirlo-fwtool info | grep "27 images")
echo "== the installed programs ran; removing the package"
