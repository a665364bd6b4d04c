#!/usr/bin/env bash
# A real Ansible run of contrib/ansible/tarnwick_share.py against localhost on a
# temporary smb.conf: check mode changes nothing, the first run changes the
# file, the second reports no change, and testparm reads the result.
# Usage: ansible_share_test.sh TARNWICK_BINARY MODULE_FOLDER
set -euo pipefail
tarnwick=$(realpath "$1")
library=$2

skip() {
  if [[ "${TARNWICK_REQUIRE_E2E:-}" == 1 ]]; then
    echo "FAIL: $* (TARNWICK_REQUIRE_E2E=1)"
    exit 1
  fi
  echo "SKIP: $*"
  exit 77
}
command -v ansible-playbook >/dev/null || skip "ansible-playbook is not installed (Debian package ansible-core)"
command -v testparm >/dev/null || skip "testparm is not installed"

work=$(mktemp -d /tmp/tarnwick-ansible-XXXXXX)
trap 'rm -rf "$work"' EXIT
conf=$work/smb.conf
mkdir "$work/docs" "$work/tmp"
cat >"$conf" <<'CONF'
# written by hand: this line stays
[global]
    workgroup = WORKGROUP
    ; a comment that stays
CONF
cat >"$work/play.yml" <<'PLAY'
- hosts: localhost
  connection: local
  gather_facts: false
  tasks:
    - name: Share the team's documents
      tarnwick_share:
        name: docs
        state: "{{ share_state | default('present') }}"
        path: "{{ share_path }}"
        comment: Team documents
        read_only: false
        guest_ok: false
        valid_users: [root, '@EXAMPLE\Domain Users']
        settings:
          create mask: "0660"
        config: "{{ smb_conf }}"
        executable: "{{ tarnwick }}"
PLAY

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

play() {  # extra ansible-playbook arguments; the output goes to $work/out
  ANSIBLE_LIBRARY=$library ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_LOCAL_TEMP=$work/tmp \
    ANSIBLE_REMOTE_TEMP=$work/tmp ANSIBLE_HOME=$work/home ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3 \
    ansible-playbook -i localhost, -e "share_path=$work/docs smb_conf=$conf tarnwick=$tarnwick" "$@" \
    "$work/play.yml" >"$work/out" 2>&1 || { cat "$work/out"; return 1; }
  cat "$work/out"
}
recap() { grep -Eq "localhost +: ok=1 +changed=$1 +unreachable=0 +failed=0" "$work/out"; }

cp "$conf" "$work/original"
check "check mode runs" play --check --diff
check "check mode reports a change" recap 1
check "check mode shows the new section" grep -q '^+\[docs\]' "$work/out"
check "check mode leaves the file alone" cmp -s "$conf" "$work/original"

check "first run" play
check "first run reports a change" recap 1
check "the hand-written line stays" grep -qx '# written by hand: this line stays' "$conf"
check "a backup was kept" compgen -G "$conf.bak.*"

cp "$conf" "$work/after-first"
check "second run" play --diff
check "second run reports no change" recap 0
check "second run leaves the file alone" cmp -s "$conf" "$work/after-first"

check "testparm reads the result" bash -c 'testparm -s --suppress-prompt "$1" >"$2" 2>&1' - "$conf" "$work/testparm"
check "testparm sees the share" grep -q '^\[docs\]' "$work/testparm"
check "testparm sees the other setting" grep -q 'create mask = 0660' "$work/testparm"
check "testparm sees the users" grep -qF 'valid users = root "@EXAMPLE\Domain Users"' "$work/testparm"

check "removal in check mode" play --check -e share_state=absent
check "removal in check mode reports a change" recap 1
check "removal in check mode leaves the file alone" cmp -s "$conf" "$work/after-first"
check "removal" play -e share_state=absent
check "removal reports a change" recap 1
check "the share is gone" bash -c "! grep -q '^\[docs\]' '$conf'"
check "removal again" play -e share_state=absent
check "removal again reports no change" recap 0

[[ $failures -eq 0 ]]
