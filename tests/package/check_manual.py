#!/usr/bin/env python3
"""Checks that `tarnwick -help` and the manual page describe the same options.

Usage: check_manual.py TARNWICK_BINARY doc/tarnwick.8.scd

Every entry of the help (names, value kind, summary) must be an entry of the
manual's OPTIONS section with the same names, the same value kind and, as the
first line of its description, the same summary; and the manual may list no
option that the help leaves out.
"""

import re
import subprocess
import sys


def help_entries(binary):
    run = subprocess.run([binary, "-help"], capture_output=True, text=True, timeout=30)
    if run.returncode != 0:
        sys.exit(f"{binary} -help ended with status {run.returncode}: {run.stderr}")
    lines = run.stderr.splitlines()
    entries = {}
    # "  -config string" then "    \tpath to smb.conf (default ...)"
    for i, line in enumerate(lines):
        m = re.fullmatch(r"  (-[a-z-]+(?:, -[a-z-]+)*)(?: (\w+))?", line)
        if not m:
            continue
        if i + 1 >= len(lines) or not lines[i + 1].startswith("    \t"):
            sys.exit(f"help: no summary under {line!r}")
        names = tuple(m.group(1).split(", "))
        entries[names] = (m.group(2) or "", lines[i + 1][len("    \t"):])
    if not entries:
        sys.exit("help: no option found in:\n" + run.stderr)
    return entries


def unescape(text):
    return re.sub(r"\\(.)", r"\1", text)


def manual_entries(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    try:
        start = lines.index("# OPTIONS") + 1
    except ValueError:
        sys.exit(f"{path}: no OPTIONS section")
    end = next((i for i in range(start, len(lines)) if lines[i].startswith("# ")), len(lines))
    entries = {}
    # "*-config* _string_" then "<TAB>path to smb.conf (default ...)"
    for i in range(start, end):
        line = lines[i]
        # An entry is a line of option names with its description indented below.
        if not line.startswith("*-") or i + 1 >= end or not lines[i + 1].startswith("\t"):
            continue
        m = re.fullmatch(r"(\*-[a-z-]+\*(?:, \*-[a-z-]+\*)*)(?: _(\w+)_)?", line)
        if not m:
            sys.exit(f"{path}:{i + 1}: an option entry must read like *-name*, *-other* _kind_: {line!r}")
        names = tuple(name.strip("*") for name in m.group(1).split(", "))
        entries[names] = (m.group(2) or "", unescape(lines[i + 1][1:]))
    return entries


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    helped = help_entries(sys.argv[1])
    documented = manual_entries(sys.argv[2])
    faults = []
    for names, (kind, summary) in helped.items():
        if names not in documented:
            faults.append(f"{', '.join(names)}: in the help, not in the manual's OPTIONS")
            continue
        man_kind, man_summary = documented[names]
        if man_kind != kind:
            faults.append(f"{', '.join(names)}: value {kind!r} in the help, {man_kind!r} in the manual")
        if man_summary != summary:
            faults.append(f"{', '.join(names)}: summary {summary!r} in the help, {man_summary!r} in the manual")
    for names in documented.keys() - helped.keys():
        faults.append(f"{', '.join(names)}: in the manual's OPTIONS, not in the help")
    if faults:
        sys.exit("\n".join(faults))
    print(f"{len(helped)} options agree")


if __name__ == "__main__":
    main()
