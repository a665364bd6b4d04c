#!/usr/bin/env bash
# The module tarnwick.tarnwick.tarnwick_mount in real ansible-playbook runs over
# connection: local, inside a private mount namespace whose /etc is a copy of
# this machine's (so /etc/fstab and /etc/tarnwick/credentials are the copy's):
# check mode changes nothing, the first run writes the line and a root-only
# credentials file, the second reports no change, a new password rewrites only
# the credentials file, removal takes both away, and a value of the wrong type
# fails the task with nothing written. tarnwick runs through a wrapper that
# records its arguments and environment: the password is in neither, nor in
# what Ansible prints.
# Usage: ansible_mount_test.sh TARNWICK_BINARY COLLECTION_FOLDER
set -euo pipefail
tarnwick=$(realpath "$1")
collection=$(realpath "$2")

skip() {
  if [[ "${TARNWICK_REQUIRE_E2E:-}" == 1 ]]; then
    echo "FAIL: $* (TARNWICK_REQUIRE_E2E=1)"
    exit 1
  fi
  echo "SKIP: $*"
  exit 77
}
command -v ansible-playbook >/dev/null || skip "ansible-playbook is not installed (Debian package ansible-core)"
[[ $(id -u) == 0 ]] || skip "needs root for a private /etc in a mount namespace"
unshare --mount --propagation private true 2>/dev/null || skip "unshare --mount does not work here"

work=$(mktemp -d /tmp/tarnwick-ansible-mount-XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -p "$work/tmp" "$work/home" "$work/bin" "$work/collections/ansible_collections/tarnwick"
cp -r "$collection" "$work/collections/ansible_collections/tarnwick/tarnwick"
export ANSIBLE_COLLECTIONS_PATH=$work/collections ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 \
  ANSIBLE_LOCAL_TEMP=$work/tmp ANSIBLE_REMOTE_TEMP=$work/tmp ANSIBLE_HOME=$work/home \
  ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3 ANSIBLE_DEPRECATION_WARNINGS=1

# A copy of /etc, bound over /etc in the namespace; a marker in it proves the
# bind took effect before anything runs. A test beside this one may be adding
# an account, and cp fails on a lock file that vanishes under it: copy again.
for attempt in 1 2 3 4 5; do
  rm -rf "$work/etc"
  cp -a /etc "$work/etc" 2>/dev/null && break
  [[ $attempt == 5 ]] && skip "could not copy /etc"
done
marker=tarnwick-ansible-sandbox-$$
touch "$work/etc/$marker"
fstab=$work/etc/fstab
credentials=$work/etc/tarnwick/credentials/127.0.0.1-media
printf '# /etc/fstab: static file system information.\nproc /proc proc defaults 0 0\n' >"$fstab"

# tarnwick behind a wrapper that writes down what it was started with.
cat >"$work/bin/tarnwick" <<WRAP
#!/bin/sh
{ printf 'argument: %s\n' "\$@"; env | sed 's/^/environment: /'; } >>"$work/trace"
exec "$tarnwick" "\$@"
WRAP
chmod 755 "$work/bin/tarnwick"

failures=0
check() {  # description, command...
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAIL: $what"
    failures=$((failures + 1))
  fi
}

password='Ans-e2e-s3cret'
secret() { printf 'mount_password: "%s"\n' "$1" >"$work/secret.yml"; }
cat >"$work/mount.yml" <<'PLAY'
- hosts: localhost
  connection: local
  gather_facts: false
  tasks:
    - name: Mount the media share on first use
      tarnwick.tarnwick.tarnwick_mount:
        src: //127.0.0.1/media
        path: /mnt/tw-media
        state: "{{ mount_state | default('present') }}"
        username: alice
        password: "{{ mount_password }}"
        uid: 0
        file_mode: "0640"
        dir_mode: "0750"
        vers: "3.1.1"
        seal: true
        nofail: true
        executable: "{{ tarnwick }}"
PLAY

play() {  # playbook, extra ansible-playbook arguments; the output goes to $work/out
  local book=$1
  shift
  # The password comes from a file of variables, not from this command line.
  unshare --mount --propagation private /bin/sh -c \
    'mount --bind "$1" /etc && test -e "/etc/$2" && shift 2 && exec "$@"' sh "$work/etc" "$marker" \
    ansible-playbook -i localhost, -e "tarnwick=$work/bin/tarnwick" -e "@$work/secret.yml" "$@" "$work/$book" \
    >"$work/out" 2>&1 || { cat "$work/out"; return 1; }
  cat "$work/out"
}
recap() { grep -Eq "localhost +: ok=1 +changed=$1 +unreachable=0 +failed=0" "$work/out"; }
nowhere() {  # the text is neither in the output nor in tarnwick's arguments and environment
  ! grep -qF -- "$1" "$work/out" && ! grep -qF -- "$1" "$work/trace"
}
backups() { compgen -G "$fstab.bak.*" | wc -l; }

secret "$password"
cp "$fstab" "$work/original"
check "check mode runs" play mount.yml --check --diff -v
check "check mode reports a change" recap 1
check "check mode shows the new line" grep -q '^+//127.0.0.1/media /mnt/tw-media cifs credentials=' "$work/out"
check "check mode leaves fstab alone" cmp -s "$fstab" "$work/original"
check "check mode writes no credentials file" test ! -e "$credentials"

check "first run" play mount.yml --diff -v
check "first run reports a change" recap 1
line='//127.0.0.1/media /mnt/tw-media cifs credentials=/etc/tarnwick/credentials/127.0.0.1-media,iocharset=utf8,uid=0,file_mode=0640,dir_mode=0750,vers=3.1.1,seal,rw,nofail,_netdev,x-systemd.mount-timeout=30 0 0'
check "fstab holds the line, and every other line as it was" \
  bash -c 'diff <(cat "$1"; echo "$2") "$3"' - "$work/original" "$line" "$fstab"
check "the credentials file holds the account" \
  bash -c '[[ $(cat "$1") == "$(printf "username=alice\npassword=%s" "$2")" ]]' - "$credentials" "$password"
check "the credentials file is root's alone" bash -c '[[ $(stat -c %a:%u "$1") == 600:0 ]]' - "$credentials"
check "tarnwick read the password from standard input" grep -qx 'argument: --password-stdin' "$work/trace"
check "the password is in no argument, no environment and no output" nowhere "$password"

cp "$fstab" "$work/after-first"
before=$(backups)
check "second run" play mount.yml --diff
check "second run reports no change" recap 0
check "second run leaves fstab alone" cmp -s "$fstab" "$work/after-first"
check "second run makes no backup" test "$(backups)" == "$before"

secret "Other-pw-2"
check "a new password" play mount.yml
check "a new password reports a change" recap 1
check "a new password leaves fstab alone" cmp -s "$fstab" "$work/after-first"
check "a new password is in the credentials file" grep -qx 'password=Other-pw-2' "$credentials"
check "the new password is in no argument, no environment and no output" nowhere "Other-pw-2"

# ---- Values of the wrong type fail the task, with nothing written --------------
refused() {  # description, expected message, module arguments as YAML flow
  cat >"$work/bad.yml" <<PLAY
- hosts: localhost
  connection: local
  gather_facts: false
  tasks:
    - tarnwick.tarnwick.tarnwick_mount: {src: //127.0.0.1/media, path: /mnt/tw-media, $3, executable: "{{ tarnwick }}"}
PLAY
  if play bad.yml >/dev/null; then
    echo "FAIL: $1: the task succeeded"
    failures=$((failures + 1))
    return
  fi
  check "$1 fails the task" grep -qF -- "$2" "$work/out"
  check "$1 writes nothing" bash -c 'cmp -s "$1" "$2" && grep -qx "password=Other-pw-2" "$3"' - "$fstab" "$work/after-first" "$credentials"
}
refused "an unquoted mode" 'YAML read the value as the int 416' 'file_mode: 0640'
refused "a mode that is not octal" "a mode is three or four octal digits" 'dir_mode: "0789"'
refused "an unquoted SMB version" 'YAML read a number' 'vers: 3.0'
refused "a boolean as the owner" 'must be an account name or number' 'uid: yes'
refused "a password of digits left unquoted" 'YAML read a whole number' 'password: 123987'
check "the unquoted password is not shown" nowhere 123987
refused "a password of two lines" 'password must be one line' 'password: "a\nb"'

# ---- Removal -------------------------------------------------------------------
check "removal in check mode" play mount.yml --check -e mount_state=absent
check "removal in check mode reports a change" recap 1
check "removal in check mode leaves fstab and the credentials alone" \
  bash -c 'cmp -s "$1" "$2" && test -e "$3"' - "$fstab" "$work/after-first" "$credentials"
check "removal" play mount.yml -e mount_state=absent
check "removal reports a change" recap 1
check "removal leaves the other lines" cmp -s "$fstab" "$work/original"
check "removal takes the credentials file away" test ! -e "$credentials"
check "removal again" play mount.yml -e mount_state=absent
check "removal again reports no change" recap 0

check "the machine's own fstab was never touched" bash -c '! grep -q tw-media /etc/fstab'
[[ $failures -eq 0 ]]
