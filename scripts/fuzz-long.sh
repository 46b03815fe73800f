#!/usr/bin/env bash
# The long fuzz run, for before a release: builds the libFuzzer targets and
# fuzzes each one in turn for a given time, starting from its seeds in
# fuzz/corpus/<target>. What a run adds to the corpus and what it finds stay
# outside the work tree, in $TIRLO_FUZZ_DIR/<target> (default
# ${TMPDIR:-/tmp}/tirlo-fuzz), and grow from one run to the next. Ends with
# one line per target: inputs run, new coverage, peak memory, findings.
#
#   scripts/fuzz-long.sh [SECONDS] [TARGET...]
#     SECONDS   per target (default $FUZZ_SECONDS, else 600)
#     TARGET    e.g. sensor_driver_fuzz (default: every target)
#   JOBS=n            build jobs (default: all cores)
#   FUZZ_RSS_MB=n     memory limit of a target (default 2048)
#   FUZZ_TIMEOUT=n    seconds one input may take (default 30)
#
# A finding is kept as crash-*, leak-*, oom- or timeout-* in the target's
# findings folder; replay it with the target and the file. Exit status 1
# when anything was found.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=${1:-${FUZZ_SECONDS:-600}}
[ $# -gt 0 ] && shift
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: $0 [SECONDS] [TARGET...]" >&2
  exit 2
fi
out_root=${TIRLO_FUZZ_DIR:-${TMPDIR:-/tmp}/tirlo-fuzz}
rss_mb=${FUZZ_RSS_MB:-2048}
timeout=${FUZZ_TIMEOUT:-30}

scripts/install-deps.sh
cmake --preset fuzz > /dev/null
cmake --build --preset fuzz -j "${JOBS:-$(nproc)}" --target tirlo_fuzz_targets

if [ $# -gt 0 ]; then
  names=("$@")
else
  names=()
  for target in build/fuzz/fuzz/tirlo_*_fuzz; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    names+=("${name#tirlo_}")
  done
fi

# The number after `key` in the last line of the log that has one.
last_number() {
  grep -oE "$2 *[0-9]+" "$1" | tail -n 1 | grep -oE '[0-9]+$' || true
}

summary=()
found=0
for name in "${names[@]}"; do
  target=build/fuzz/fuzz/tirlo_$name
  if [ ! -x "$target" ]; then
    summary+=("$name: no such target")
    found=1
    continue
  fi
  dir=$out_root/$name
  mkdir -p "$dir/corpus" "$dir/findings"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  before=$(find "$dir/corpus" -type f | wc -l)
  log=$dir/last-run.log
  touch "$dir/.run-start"
  echo "== fuzzing $name for ${seconds}s (corpus and findings in $dir)"
  status=0
  # New inputs go to the first folder only; the seeds in the work tree are
  # read, never written.
  "$target" -max_total_time="$seconds" -rss_limit_mb="$rss_mb" -timeout="$timeout" \
    -print_final_stats=1 -artifact_prefix="$dir/findings/" \
    "$dir/corpus" "${seeds[@]}" > "$log" 2>&1 || status=$?
  after=$(find "$dir/corpus" -type f | wc -l)
  runs=$(last_number "$log" 'stat::number_of_executed_units:')
  [ -n "$runs" ] || runs=$(grep -oE '^#[0-9]+' "$log" | tail -n 1 | tr -d '#' || true)
  cov_start=$(grep -E 'INITED' "$log" | grep -oE 'cov: *[0-9]+' | grep -oE '[0-9]+' | tail -n 1 || true)
  cov_end=$(grep -E '^#[0-9]+' "$log" | grep -oE 'cov: *[0-9]+' | tail -n 1 | grep -oE '[0-9]+' || true)
  rss=$(last_number "$log" 'stat::peak_rss_mb:')
  [ -n "$rss" ] || rss=$(grep -oE 'rss: *[0-9]+Mb' "$log" | tail -n 1 | grep -oE '[0-9]+' || true)
  new=$(find "$dir/findings" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'oom-*' -o -name 'timeout-*' \) \
    -newer "$dir/.run-start" -printf '%f ' || true)
  if [ "$status" -ne 0 ] || [ -n "$new" ]; then
    found=1
    grep -E '^==[0-9]+==ERROR|^SUMMARY|out-of-memory|ALARM|deadly signal' "$log" | head -n 5 || true
    what="FOUND (exit $status): ${new:-see $log}"
  else
    what="none"
  fi
  summary+=("$(printf '%-22s runs %10s | corpus %5s -> %5s (+%s) | cov %5s -> %5s | peak rss %5s MB | findings: %s' \
    "$name" "${runs:-?}" "$before" "$after" "$((after - before))" "${cov_start:-?}" "${cov_end:-?}" "${rss:-?}" "$what")")
done

echo
echo "== fuzz summary (${seconds}s per target, in $out_root)"
printf '%s\n' "${summary[@]}"
exit "$found"
