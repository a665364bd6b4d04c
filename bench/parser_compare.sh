#!/usr/bin/env bash
# Times, on one generated smb.conf of about 10 MB and in the same run:
#   wc -l                      the cost of only finding the line ends
#   Python's configparser      what a script author would use
#   testparm -s                Samba's own reader
#   tarnwick parse+serialize   parser_bench --roundtrip (reads, parses, writes the result)
# Each is a whole process, started RUNS times; the best wall time counts.
# Usage: parser_compare.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: parser_compare.sh BUILD_DIR}
bench="$build/bench/parser_bench"
runs=${RUNS:-5}
[[ -x "$bench" ]] || { echo "parser_compare: $bench is not built" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sample="$work/smb.conf"
"$bench" --write-sample "$sample"
bytes=$(stat -c %s "$sample")
lines=$(wc -l <"$sample")
printf 'sample: %d bytes, %d lines\n' "$bytes" "$lines"

now() { date +%s%N; }

# best_of NAME COMMAND...: prints the best wall time of RUNS runs in milliseconds.
best_of() {
  local best=0 start end elapsed
  for ((i = 0; i < runs; i++)); do
    start=$(now)
    "$@" >/dev/null 2>&1 || { echo "parser_compare: $* failed" >&2; return 1; }
    end=$(now)
    elapsed=$(((end - start) / 1000))
    if ((best == 0 || elapsed < best)); then
      best=$elapsed
    fi
  done
  echo "$best"
}

configparser_read() {
  python3 -c '
import configparser, sys
p = configparser.ConfigParser(strict=False, interpolation=None, allow_no_value=True,
                              comment_prefixes=("#", ";"), inline_comment_prefixes=None)
with open(sys.argv[1], encoding="utf-8", errors="surrogateescape") as f:
    p.read_file(f)
' "$1"
}

declare -A micros
micros[wc]=$(best_of wc -l "$sample")
micros[tarnwick]=$(best_of "$bench" --roundtrip "$sample")
micros[configparser]=$(best_of configparser_read "$sample")
if command -v testparm >/dev/null 2>&1; then
  # testparm is slow on many shares; one run is enough to see the ratio.
  runs=1
  micros[testparm]=$(best_of testparm -s "$sample")
else
  micros[testparm]=0
fi

mbps() { awk -v b="$bytes" -v us="$1" 'BEGIN { if (us > 0) printf "%.0f", b / us; else print "-" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0 && b > 0) printf "%.1fx", a / b; else print "-" }'; }

printf '\n%-26s %10s %10s %14s\n' "reader" "ms" "MB/s" "vs tarnwick"
for tool in wc tarnwick configparser testparm; do
  us=${micros[$tool]}
  if ((us == 0)); then
    printf '%-26s %10s\n' "$tool" "missing"
    continue
  fi
  printf '%-26s %10.1f %10s %14s\n' "$tool" "$(awk -v us="$us" 'BEGIN { print us / 1000 }')" "$(mbps "$us")" \
    "$(ratio "$us" "${micros[tarnwick]}")"
done
printf '\ntarnwick parse+serialize takes %s the time of wc -l; configparser takes %s and testparm %s the time of tarnwick.\n' \
  "$(ratio "${micros[tarnwick]}" "${micros[wc]}")" "$(ratio "${micros[configparser]}" "${micros[tarnwick]}")" \
  "$(ratio "${micros[testparm]}" "${micros[tarnwick]}")"

"$bench" --roundtrip "$sample" 2>&1 >/dev/null
if [[ -x /usr/bin/time ]]; then
  /usr/bin/time -f "%M" -o "$work/rss" "$bench" --roundtrip "$sample" >/dev/null 2>&1
  awk -v kib="$(cat "$work/rss")" -v b="$bytes" \
    'BEGIN { printf "whole process (read, parse, serialize, write): %.1f MB peak resident, %.1fx the file size\n", kib / 1024, kib * 1024 / b }'
fi
