#!/usr/bin/env bash
# Installs the Debian packages that a make target needs, when any is missing.
# Usage: install-deps.sh build|test|bench|fuzz|format|deb
set -euo pipefail

# build: the program alone; the tests, benchmarks and fuzzers add theirs.
# scdoc builds the manual page; dpkg-dev gives dpkg-buildflags for `make install`;
# lld links the program with the first frame's functions laid out together.
build=(g++ cmake ninja-build pkg-config libfmt-dev libutf8proc-dev libyaml-dev scdoc dpkg-dev lld)
# The firewalls whose rules the service checks read and whose commands they
# offer, tried in their offline and dry-run forms: installed with no service
# started (see below), so that the machine's own firewall stays as it was.
firewalls=(ufw firewalld nftables)
# systemd brings systemd-fstab-generator, which reads the client mounts' lines;
# acl gives setfacl and getfacl for the share folders' ACLs, samba-vfs-modules
# the acl_xattr module of Windows permissions; ctdb runs a cluster of three
# nodes on the loopback interface (its service starts only with an
# /etc/ctdb/nodes file, which the tests never write).
test=("${build[@]}" googletest libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev
      samba samba-vfs-modules smbclient acl sudo cifs-utils util-linux passwd python3 procps ansible-core
      systemd pycodestyle pylint yamllint bash-completion ctdb "${firewalls[@]}")
# The benchmarks' peers: testparm, a C compiler for the bare first-frame
# program, the whiptail and dialog menus, /usr/bin/time for testparm's peak
# memory, Python's configparser for the comparisons.
bench=("${build[@]}" libbenchmark-dev python3 samba-common-bin gcc whiptail dialog time)
fuzz=("${build[@]}" clang-19 libclang-rt-19-dev libfuzzer-19-dev)
# `make deb` and `make package-test`: Debian's packaging tools, lintian,
# hardening-check (devscripts), man to read the page, python3 for the pty,
# GoogleTest for the unit tests the package build runs, bash-completion to try
# the installed completion as a shell loads it.
deb=("${build[@]}" debhelper lintian devscripts fakeroot man-db python3 googletest libgtest-dev libgmock-dev
     bash-completion)

case "${1:-build}" in
  build) wanted=("${build[@]}") ;;
  test) wanted=("${test[@]}") ;;
  bench) wanted=("${bench[@]}") ;;
  fuzz) wanted=("${fuzz[@]}") ;;
  format) wanted=(clang-format-19) ;;
  deb) wanted=("${deb[@]}") ;;
  *) echo "usage: $0 build|test|bench|fuzz|format|deb" >&2; exit 2 ;;
esac

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing missing packages: ${missing[*]}"
as_root=()
if [[ $(id -u) -ne 0 ]]; then
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
# Package scripts may try to start services; in containers without an init
# system that is refused, which must not fail the installation.
# firewalld's package starts its daemon, which would load rules of its own:
# while they are installed, a policy-rc.d refuses every start (unless one is
# already there), and firewalld is kept from starting at the next boot.
guard=""
for pkg in "${missing[@]}"; do
  if [[ " ${firewalls[*]} " == *" $pkg "* && ! -e /usr/sbin/policy-rc.d ]]; then
    guard=/usr/sbin/policy-rc.d
  fi
done
if [[ -n $guard ]]; then
  printf '#!/bin/sh\nexit 101\n' | "${as_root[@]}" tee "$guard" >/dev/null
  "${as_root[@]}" chmod 755 "$guard"
  trap '"${as_root[@]}" rm -f "$guard"' EXIT
fi
"${as_root[@]}" apt-get install -y -qq "${missing[@]}"
if [[ " ${missing[*]} " == *" firewalld "* ]] && command -v systemctl >/dev/null; then
  "${as_root[@]}" systemctl disable firewalld >/dev/null 2>&1 || true
fi
