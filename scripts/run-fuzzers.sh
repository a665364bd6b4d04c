#!/usr/bin/env bash
# Runs every fuzz target of a build for a bounded time, each with its corpus
# under tests/fuzz/corpus/<target>; inputs that add coverage are kept there.
# Usage: run-fuzzers.sh BUILD_DIR SECONDS
set -euo pipefail
build=$1
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
status=0
for fuzzer in "$build"/tests/fuzz/*_fuzz; do
  [[ -x "$fuzzer" ]] || continue
  name=$(basename "$fuzzer")
  corpus="$root/tests/fuzz/corpus/$name"
  mkdir -p "$corpus"
  echo "== $name for ${seconds}s"
  "$fuzzer" -max_total_time="$seconds" -max_len=70000 -timeout=10 "$corpus" \
    -artifact_prefix="$build/$name-" 2>&1 | tail -n 5 || status=1
done
exit $status
