#!/usr/bin/env bash
# Writes cmake/first-frame.order: the functions of tarnwick that run from exec
# to its first frame (the workflow chooser on a 120x40 terminal) and to the
# exit after "q", as callgrind saw them, by their linker names. The build
# lays them out together at the start of the program's code, so that the
# first frame maps a few pages of the program instead of a few from each
# corner of it (see TARNWICK_FIRST_FRAME_ORDER in CMakeLists.txt).
#
# Run it after a change to what the first frame runs, on a build of the
# program with the release's compiler and flags (`make release`):
#   scripts/first-frame-order.sh build-release/src/tarnwick
# A name the build no longer has is skipped, so a stale list only costs
# memory, never a build.
set -euo pipefail

binary=$(realpath "${1:?usage: first-frame-order.sh BINARY}")
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/cmake/first-frame.order"
for tool in valgrind callgrind_annotate python3; do
  command -v "$tool" >/dev/null || { echo "first-frame-order: $tool is needed (Debian: valgrind, python3)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The program runs under callgrind on a pseudo-terminal of its own, with the
# benchmark's environment, and "q" is typed once its footer is drawn.
python3 - "$work/callgrind.out" "$binary" <<'EOF'
import fcntl, os, pty, select, struct, sys, termios
profile, binary = sys.argv[1], sys.argv[2]
argv = ["valgrind", "--tool=callgrind", "--demangle=no", "--callgrind-out-file=" + profile, binary]
pid, fd = pty.fork()
if pid == 0:
    os.execvpe(argv[0], argv, {"PATH": "/usr/bin:/bin", "TERM": "xterm-256color", "HOME": "/tmp",
                               "LANG": "C.UTF-8"})
fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 120, 0, 0))
seen, typed = b"", False
while True:
    ready, _, _ = select.select([fd], [], [], 120)
    if not ready:
        sys.exit("first-frame-order: the program drew no chooser")
    try:
        data = os.read(fd, 65536)
    except OSError:
        break
    seen += data
    if not typed and b"instantly" in seen:
        os.write(fd, b"q")
        typed = True
_, status = os.waitpid(pid, 0)
if not typed or status != 0:
    sys.exit("first-frame-order: the program did not show its chooser and end cleanly")
EOF

# One line per function of the program itself: "file:name [object]".
{
  echo "# The functions that draw the first frame, laid out together by the linker."
  echo "# Written by scripts/first-frame-order.sh; a name the build lacks is skipped."
  callgrind_annotate --threshold=100 "$work/callgrind.out" |
    sed -nE "s|^ *[0-9,]+ +\([ 0-9.%]+\) +[^ ]*:([^ ]+) \[$binary\]\$|\1|p" |
    sed -E "s/'[0-9]+\$//" |
    grep -E '^[A-Za-z_][A-Za-z0-9_.$]*$' |
    grep -vE '^(_start|_init|_fini)$' |
    LC_ALL=C sort -u
} >"$out"
echo "first-frame-order: $(grep -vc '^#' "$out") functions in $out"
