#!/usr/bin/env bash
# Runs a test program with a private copy of /etc bound over /etc in a mount
# namespace of its own, so that the accounts, sudoers rules and Samba files a
# test makes never reach this machine's /etc, and tests running side by side
# never see each other's accounts. The program starts only once a marker file
# written into the copy is seen at /etc, which proves the bind took effect.
# Without root or unshare the program runs as it is (its root tests skip).
# Usage: private-etc.sh PROGRAM [ARG...]
set -uo pipefail

if [[ -n "${TARNWICK_PRIVATE_ETC:-}" || $(id -u) -ne 0 ]] ||
  ! unshare --mount --propagation private true 2>/dev/null; then
  exec "$@"
fi

work=$(mktemp -d /tmp/tarnwick-etc-XXXXXX) || exit 1
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
# A test running beside this one may be adding an account, and cp fails on the
# lock file that vanishes under it: copy again from scratch.
copied=0
for _ in 1 2 3 4 5; do
  rm -rf "$work/etc"
  if cp -a /etc "$work/etc" 2>/dev/null; then
    copied=1
    break
  fi
done
if [[ $copied -ne 1 ]]; then
  echo "private-etc: could not copy /etc" >&2
  exit 1
fi
marker=.tarnwick-private-etc-${work##*-}
: >"$work/etc/$marker"

export TARNWICK_PRIVATE_ETC=$marker
# What the programs keep for the account (tarnwick's list of Samba's
# settings, pylint's statistics) goes with the copy, not into root's home.
mkdir -p "$work/cache"
export XDG_CACHE_HOME=$work/cache
unshare --mount --propagation private /bin/sh -c '
  mount --bind "$1" /etc || exit 1
  if [ ! -e "/etc/$2" ]; then
    echo "private-etc: the copy of /etc is not bound over /etc" >&2
    exit 1
  fi
  shift 2
  exec "$@"' sh "$work/etc" "$marker" "$@" &
child=$!
trap 'kill -TERM "$child" 2>/dev/null; wait "$child"; exit 143' TERM
trap 'kill -INT "$child" 2>/dev/null; wait "$child"; exit 130' INT
wait "$child"
status=$?
exit "$status"
