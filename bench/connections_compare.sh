#!/usr/bin/env bash
# Times, on one smbstatus --json text of 1,000 sessions and in the same run:
#   tarnwick read+draw    connections_bench --draw (reads the text, draws the Connections screen)
#   python3 json.load     python3 -c 'import json,sys; json.load(sys.stdin)' on the same text
# Each is a whole process, started RUNS times; the best run counts. CPU time
# (user + system) is the figure compared, wall time is shown beside it.
# Usage: connections_compare.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: connections_compare.sh BUILD_DIR}
bench="$build/bench/connections_bench"
[[ -x "$bench" ]] || { echo "connections_compare: $bench is not built" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sample="$work/smbstatus.json"
"$bench" --write-sample "$sample" 1000

python3 - "$bench" "$sample" "${RUNS:-10}" <<'PY'
import os, resource, subprocess, sys, time

bench, sample, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
print(f"sample: {os.path.getsize(sample)} bytes, 1000 sessions")

def measure(argv, stdin_path=None):
    best = None
    for _ in range(runs):
        with open(stdin_path or os.devnull, "rb") as stdin:
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.perf_counter()
            result = subprocess.run(argv, stdin=stdin, stdout=subprocess.DEVNULL)
            wall = time.perf_counter() - start
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
        if result.returncode != 0:
            sys.exit(f"connections_compare: {' '.join(argv)} failed with status {result.returncode}")
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        if best is None or cpu < best[0]:
            best = (cpu, wall)
    return best

ours = measure([bench, "--draw", sample])
python = measure([sys.executable, "-c", "import json,sys; json.load(sys.stdin)"], sample)
print(f"{'tarnwick read+draw':24} cpu {ours[0]*1000:8.2f} ms   wall {ours[1]*1000:8.2f} ms")
print(f"{'python3 json.load':24} cpu {python[0]*1000:8.2f} ms   wall {python[1]*1000:8.2f} ms")
ratio = ours[0] / python[0] if python[0] > 0 else float("inf")
print(f"ratio tarnwick/python (cpu): {ratio:.2f} (at most 1.2 wanted)")
PY
