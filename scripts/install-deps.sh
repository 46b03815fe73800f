#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs. Run as root (or with
# sudo available); installs only what is missing.
#   install-deps.sh         everything: build, test, benchmark, fuzz and
#                           package, for Linux and for Windows
#   install-deps.sh --run   only what building and running the programs
#                           needs (scripts/run.sh)
set -euo pipefail

# Building and running the three programs (the window needs Qt).
run_packages=(
  cmake ninja-build g++ pkg-config
  libfmt-dev libcli11-dev nlohmann-json3-dev libsimpleini-dev libssl-dev
  zlib1g-dev libcurl4-openssl-dev libusb-1.0-0-dev
  qt6-base-dev
)
# Tests, benchmarks, fuzzing and the Debian package; the Linux backend's
# tests run on umockdev's emulated USB bus; the layer check is Python.
test_packages=(
  clang libclang-rt-14-dev python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libgcrypt20-dev
  umockdev libumockdev-dev libglib2.0-dev
  dpkg-dev lintian
)
# The Windows cross build and its tests under Wine (scripts/test-windows.sh);
# GoogleTest is built from its source package there.
windows_packages=(
  mingw-w64 g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest
  wine wine64 xvfb xauth nsis zip
)

case "${1:-}" in
  --run) packages=("${run_packages[@]}") ;;
  "") packages=("${run_packages[@]}" "${test_packages[@]}" "${windows_packages[@]}") ;;
  *) echo "usage: $0 [--run]" >&2; exit 2 ;;
esac
if [ -n "${TIRLO_EXTRA_PACKAGES:-}" ]; then
  read -r -a extra <<< "$TIRLO_EXTRA_PACKAGES"
  packages+=("${extra[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
