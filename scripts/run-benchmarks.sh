#!/usr/bin/env bash
# Runs every benchmark program of a build, then each bench/*.sh comparison script.
# Usage: run-benchmarks.sh BUILD_DIR
set -euo pipefail
build=$1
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
