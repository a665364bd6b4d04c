#!/usr/bin/env python3
"""Starts a tarnwick binary in a pseudo-terminal and checks its first screen.

Usage: chooser_in_pty.py TARNWICK_BINARY

The workflow chooser must appear with its three rows; the key q must then end
the program with status 0 and nothing on standard error, and the program must
leave the alternate screen it drew on.
"""

import fcntl
import os
import pty
import re
import select
import struct
import subprocess
import sys
import termios
import time

TIMEOUT = 10.0
EXPECTED = ["Choose A Workflow", "configure server shares", "configure client mounts", "Quit"]


def visible(raw):
    """The text of the output without escape sequences."""
    text = raw.decode("utf-8", "replace")
    return re.sub(r"\x1b(\[[0-9;?]*[ -/]*[@-~]|\][^\x07\x1b]*(\x07|\x1b\\)|[()][0-9A-Za-z]|.)", "", text)


def read_until(fd, done, output):
    deadline = time.monotonic() + TIMEOUT
    while not done(output):
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # the other side closed
            return done(output)
        if not chunk:
            return done(output)
        output.extend(chunk)
    return True


def drain(fd, output):
    """Reads what the program wrote before it ended, up to the end of the output."""
    while select.select([fd], [], [], 1.0)[0]:
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # every slave side is closed: nothing more can come
            return
        if not chunk:
            return
        output.extend(chunk)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 100, 0, 0))
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "xterm-256color", "HOME": "/nonexistent"}

    def controlling_terminal():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    child = subprocess.Popen([os.path.abspath(sys.argv[1])], stdin=slave, stdout=slave, stderr=subprocess.PIPE, env=env,
                             preexec_fn=controlling_terminal, cwd="/")
    os.close(slave)
    output = bytearray()
    try:
        if not read_until(master, lambda out: all(t in visible(bytes(out)) for t in EXPECTED), output):
            ended = "" if child.poll() is None else f" (the program ended with status {child.returncode})"
            sys.exit(f"the chooser did not appear{ended}; the terminal showed:\n" + visible(bytes(output)))
        os.write(master, b"q")
        status = child.wait(timeout=TIMEOUT)
        drain(master, output)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
        os.close(master)
    err = child.stderr.read().decode("utf-8", "replace")
    if status != 0 or err:
        sys.exit(f"q at the chooser ended with status {status} and standard error {err!r}")
    if output.rfind(b"\x1b[?1049h") > output.rfind(b"\x1b[?1049l"):
        sys.exit("the program left the terminal on the alternate screen")
    print("the chooser appeared; q ended the program with status 0")


if __name__ == "__main__":
    main()
