#!/usr/bin/env bash
# Times, on one generated smb.conf of about 10 MB and in the same run:
#   wc -l                      the cost of only finding the line ends
#   tarnwick parse+serialize   parser_bench --roundtrip (reads, parses, writes the result)
#   Python's configparser      what a script author would use
#   testparm -s                Samba's own reader
# Each is a whole process, started RUNS times (testparm once); the best run counts.
# CPU time (user + system) is the figure compared, since the machine may be
# busy with other work; wall time is shown beside it.
# Usage: parser_compare.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: parser_compare.sh BUILD_DIR}
bench="$build/bench/parser_bench"
[[ -x "$bench" ]] || { echo "parser_compare: $bench is not built" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sample="$work/smb.conf"
"$bench" --write-sample "$sample"

python3 - "$bench" "$sample" "${RUNS:-5}" <<'EOF'
import os, resource, shutil, subprocess, sys, time

bench, sample, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
size = os.path.getsize(sample)
with open(sample, "rb") as f:
    lines = f.read().count(b"\n")
print(f"sample: {size} bytes, {lines} lines")

configparser_code = """
import configparser, sys
p = configparser.ConfigParser(strict=False, interpolation=None, allow_no_value=True,
                              comment_prefixes=("#", ";"), inline_comment_prefixes=None)
with open(sys.argv[1], encoding="utf-8", errors="surrogateescape") as f:
    p.read_file(f)
"""

def measure(argv, n):
    best = None
    for _ in range(n):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        result = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wall = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        if result.returncode != 0:
            sys.exit(f"parser_compare: {' '.join(argv)} failed with status {result.returncode}")
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        if best is None or cpu < best[0]:
            best = (cpu, wall)
    return best

tools = [
    ("wc -l", ["wc", "-l", sample], runs),
    ("tarnwick parse+serialize", [bench, "--roundtrip", sample], runs),
    ("python configparser", [sys.executable, "-c", configparser_code, sample], runs),
]
if shutil.which("testparm"):
    tools.append(("testparm -s", ["testparm", "-s", sample], 1))
else:
    print("testparm is missing; skipping it")

results = {name: measure(argv, n) for name, argv, n in tools}
ours = results["tarnwick parse+serialize"][0]
print(f"\n{'reader':<26} {'cpu ms':>9} {'wall ms':>9} {'MB/s cpu':>9} {'vs tarnwick':>12}")
for name, (cpu, wall) in results.items():
    print(f"{name:<26} {cpu * 1000:>9.1f} {wall * 1000:>9.1f} {size / cpu / 1e6:>9.0f} {cpu / ours:>11.2f}x")
print(f"\ntarnwick takes {ours / results['wc -l'][0]:.1f}x the CPU time of wc -l", end="")
for name in ("python configparser", "testparm -s"):
    if name in results:
        print(f"; {name} takes {results[name][0] / ours:.1f}x tarnwick's", end="")
print(".")
EOF

# In process, without start-up costs: parse + serialize against only finding the
# line ends of the same text, 20 runs of each in random order, so that both see
# the same moments of a shared machine. The median is the figure; the least
# pair shows the cost when nothing else ran.
"$bench" --benchmark_filter='^BM_(CountLines|ParseSerialize)$' --benchmark_repetitions=20 \
  --benchmark_enable_random_interleaving=true --benchmark_format=json 2>/dev/null | python3 -c '
import json, statistics, sys
runs = {}
for r in json.load(sys.stdin)["benchmarks"]:
    if r.get("run_type") == "iteration":
        runs.setdefault(r["run_name"], []).append(r["real_time"])
floor, ours = runs["BM_CountLines"], runs["BM_ParseSerialize"]
mf, mo = statistics.median(floor), statistics.median(ours)
print(f"\nin process: finding the line ends {mf:.2f} ms, parse + serialize {mo:.2f} ms "
      f"= {mo / mf:.1f}x the line-end floor (median of {len(ours)}, in random order); "
      f"least {min(ours):.2f} ms against {min(floor):.2f} ms = {min(ours) / min(floor):.1f}x")
'

# Peak memory of the parse, as reported by the program itself (getrusage).
"$bench" --roundtrip "$sample" 2>&1 >/dev/null
