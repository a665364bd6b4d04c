#!/usr/bin/env bash
# Times, on one generated smb.conf of 5,000 shares and in the same run:
#   shares apply               500 shares (250 changed, 250 added) in one command,
#                              with Samba's list of settings in its cache (and
#                              once more with the cache empty, shown beside)
#   shares set, one per share  the same 500 shares, one command each: SET_RUNS
#                              of them are run (50 by default, SET_RUNS=500 for
#                              all) and their time scaled to 500
#   testparm -s                Samba's own reading of the result, once
# and prints apply's share of the separate runs (the aim: at most 1/50) and
# apply against testparm (the aim: at most 1.5 times; testparm is the floor,
# since apply runs it once on the whole new file). CPU time (user + system of
# the commands and what they run) is compared, since the machine may be busy;
# wall time is shown beside it.
# Usage: apply_compare.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: apply_compare.sh BUILD_DIR}
tarnwick="$build/src/tarnwick"
[[ -x "$tarnwick" ]] || { echo "apply_compare: $tarnwick is not built" >&2; exit 1; }
command -v testparm >/dev/null || { echo "apply_compare: testparm is not installed, skipped"; exit 0; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$tarnwick" "$work" "${SET_RUNS:-50}" <<'EOF_PY'
import os, resource, shutil, subprocess, sys, time

tarnwick, work, set_runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
shares, wanted = 5000, 500
os.makedirs(f"{work}/f")
with open(f"{work}/smb.conf", "w") as f:
    f.write("[global]\n   workgroup = WORKGROUP\n   server role = standalone server\n\n")
    for i in range(shares):
        f.write(f"[share{i:04}]\n   path = {work}/f/s{i:04}\n   comment = Share number {i}\n   read only = yes\n\n")
entries, sets = [], []
for i in range(wanted):
    changed = i < wanted // 2
    name = f"share{i:04}" if changed else f"new{i:04}"
    path = f"{work}/f/s{i:04}" if changed else f"{work}/f/n{i:04}"
    os.makedirs(path)
    entries.append(f"  - name: {name}\n    path: {path}\n    read_only: false\n"
                   f"    settings:\n      create mask: \"0660\"\n")
    sets.append([name, "--path", path, "--read-only", "no", "--set", "create mask=0660"])
with open(f"{work}/shares.yml", "w") as f:
    f.write("shares:\n" + "".join(entries))

def run(argv):
    """CPU seconds (this process's children) and wall seconds of one command."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), wall

# tarnwick keeps Samba's list of settings in its cache folder, read again
# only when testparm's file changes: the first run of a machine fills it (and
# runs testparm twice), every later one runs testparm once. Both are shown;
# the aims are for the later runs. The cache is this run's own.
os.environ["XDG_CACHE_HOME"] = f"{work}/cache"
shutil.copy(f"{work}/smb.conf", f"{work}/apply.conf")
cold_cpu, cold_wall = run([tarnwick, "-config", f"{work}/apply.conf", "shares", "apply", f"{work}/shares.yml"])
shutil.copy(f"{work}/smb.conf", f"{work}/apply.conf")
apply_cpu, apply_wall = run([tarnwick, "-config", f"{work}/apply.conf", "shares", "apply", f"{work}/shares.yml"])

shutil.copy(f"{work}/smb.conf", f"{work}/set.conf")
set_cpu = set_wall = 0.0
runs = min(set_runs, wanted)
for argv in sets[:runs]:
    cpu, wall = run([tarnwick, "-config", f"{work}/set.conf", "shares", "set"] + argv)
    set_cpu, set_wall = set_cpu + cpu, set_wall + wall
scale = wanted / runs
set_cpu, set_wall = set_cpu * scale, set_wall * scale

testparm_cpu, testparm_wall = run(["testparm", "-s", "--suppress-prompt", f"{work}/apply.conf"])

print(f"{shares} shares, {wanted} asked for ({wanted // 2} changed, {wanted - wanted // 2} added)")
print(f"{'':34} {'CPU s':>9} {'wall s':>9}")
print(f"{'shares apply (one command)':34} {apply_cpu:9.3f} {apply_wall:9.3f}")
print(f"{'  the same, cache empty':34} {cold_cpu:9.3f} {cold_wall:9.3f}")
label = f"shares set x{wanted}" + ("" if runs == wanted else f" ({runs} run, scaled)")
print(f"{label:34} {set_cpu:9.3f} {set_wall:9.3f}")
print(f"{'testparm -s of the result':34} {testparm_cpu:9.3f} {testparm_wall:9.3f}")
share = apply_cpu / set_cpu if set_cpu else float("nan")
floor = apply_cpu / testparm_cpu if testparm_cpu else float("nan")
print(f"apply / separate sets: 1/{1 / share:.0f} (aim: at most 1/50){'' if share <= 1 / 50 else '  OVER'}")
print(f"apply / testparm -s:   {floor:.2f}x (aim: at most 1.5x){'' if floor <= 1.5 else '  OVER'}"
      f"; with the cache empty {cold_cpu / testparm_cpu:.2f}x")
EOF_PY
