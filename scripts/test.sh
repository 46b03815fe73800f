#!/usr/bin/env bash
# Checks the includes against the layer table (scripts/check-layers.py).
# Builds everything with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs all tests (the Linux backend's tests on
# an emulated USB bus, under umockdev); builds the Debian package, checks it
# with lintian and, as root, installs it, runs the installed programs and
# removes it; then runs each libFuzzer target of the same build briefly on
# its seed corpus. Beside all that it cross-builds the Windows programs, runs
# their tests under Wine and builds the installer (scripts/test-windows.sh).
# Installs missing Debian packages first.
#   FUZZ_SECONDS=n   seconds per fuzz target (default 5; 0 skips fuzzing)
#   PACKAGE=0        skips the package step
#   WINDOWS=0        skips the Windows part (scripts/test-windows.sh: the
#                    cross build and its tests under Wine)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# Each step's start, in minutes and seconds since the command began.
step() { printf '== [%d:%02d] %s\n' $((SECONDS / 60)) $((SECONDS % 60)) "$*"; }

scripts/install-deps.sh
# The includes keep to the layer table before anything is built.
scripts/check-layers.py

# The Windows part (cross build, every suite under Wine, the installer)
# runs beside everything else, at a lower priority: its cross build then
# takes what the Linux build, tests and fuzzing leave of the cores, instead
# of slowing the Linux build (at the same priority the whole command took
# about five minutes longer). Its output goes to build/windows-tests.log.
windows_pid=
if [ "${WINDOWS:-1}" != 0 ]; then
  mkdir -p build
  nice -n 10 scripts/test-windows.sh > build/windows-tests.log 2>&1 &
  windows_pid=$!
  trap '[ -n "$windows_pid" ] && kill "$windows_pid" 2>/dev/null || true' EXIT
fi

step "ASan+UBSan build"
cmake --preset asan
cmake --build --preset asan -j "$jobs"
step "tests"
ctest --preset asan -j "$jobs"

# The package of the programs just built (a Release build of them would
# cost a build of its own: scripts/package.sh without --preset).
if [ "${PACKAGE:-1}" != 0 ]; then
  step "package"
  scripts/package.sh --preset asan --check-install
fi

fuzz_seconds=${FUZZ_SECONDS:-5}
if [ "$fuzz_seconds" -gt 0 ]; then
  step "fuzzing"
  # The asan build holds the libFuzzer targets too.
  for target in build/asan/fuzz/tirlo_*_fuzz; do
    [ -x "$target" ] || continue
    name=$(basename "$target"); name=${name#tirlo_}
    corpus_copy=$(mktemp -d)
    [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$corpus_copy/"
    log=$(mktemp)
    echo "== fuzzing $name for ${fuzz_seconds}s"
    if ! "$target" -max_total_time="$fuzz_seconds" -artifact_prefix="$corpus_copy/" "$corpus_copy" > "$log" 2>&1; then
      tail -n 60 "$log"
      echo "fuzz target $name failed"
      exit 1
    fi
    grep -E '^Done|^#[0-9]+.*DONE' "$log" | tail -n 1
    rm -rf "$corpus_copy" "$log"
  done
fi
if [ -n "$windows_pid" ]; then
  step "waiting for the Windows part"
  if ! wait "$windows_pid"; then
    windows_pid=
    tail -n 150 build/windows-tests.log
    echo "the Windows part failed (build/windows-tests.log)"
    exit 1
  fi
  windows_pid=
  grep -E 'tests passed|Total Test time' build/windows-tests.log | tail -n 2
fi
step "done"
echo "All tests passed."
