#!/usr/bin/env bash
# Runs every benchmark program of a build, then each bench/*.sh comparison
# script, then the first-frame benchmark once more for each other build of the
# program given as LABEL=BINARY (the packaged build, linked against the shared
# libraries as `make deb` links it, and the portable one).
# Usage: run-benchmarks.sh BUILD_DIR [LABEL=BINARY]...
set -euo pipefail
build=$1
shift
root=$(cd "$(dirname "$0")/.." && pwd)
for bench in "$build"/bench/*_bench; do
  [[ -x "$bench" ]] || continue
  echo "== $(basename "$bench")"
  "$bench" --benchmark_counters_tabular=true
done
for script in "$root"/bench/*.sh; do
  [[ -f "$script" ]] || continue
  echo "== $(basename "$script")"
  bash "$script" "$build"
done
for other in "$@"; do
  label=${other%%=*}
  binary=${other#*=}
  [[ -x "$binary" ]] || { echo "run-benchmarks: $binary is not built" >&2; exit 1; }
  echo "== startup_bench, $label: $binary"
  TARNWICK_BENCH_BINARY=$binary "$build/bench/startup_bench" --benchmark_counters_tabular=true
done
