#!/usr/bin/env bash
# Builds the updater and runs it on its built-in simulated devices.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"
if [ -x build/release/src/ui/cli/tirlo-fwupd-cli ]; then
  exec build/release/src/ui/cli/tirlo-fwupd-cli --simulate demo "$@"
fi
echo "The updater program is not built yet; the build and the tools are ready:"
ls build/release/tools/*/ 2>/dev/null || true
