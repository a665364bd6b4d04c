#!/usr/bin/env bash
# The Ansible collection tarnwick.tarnwick as an administrator meets it: built
# with ansible-galaxy and installed into a temporary path, its documentation
# rendered by ansible-doc without a warning, its modules clean for Debian's
# pycodestyle, pylint and yamllint (what ansible-test sanity would check), and
# real ansible-playbook runs over connection: local against a temporary
# smb.conf, naming the modules by their full names: check mode changes
# nothing, the first run changes the file, the second reports no change,
# testparm reads the result, and a value of the wrong type fails the task
# with nothing written; the protection switches write and remove the recycle
# bin's rule (in the private /etc), and a setting that runs a command needs
# allow_commands.
# Usage: ansible_share_test.sh TARNWICK_BINARY COLLECTION_FOLDER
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
for program in ansible-playbook ansible-galaxy ansible-doc; do
  command -v "$program" >/dev/null || skip "$program is not installed (Debian package ansible-core)"
done
for program in pycodestyle pylint yamllint; do
  command -v "$program" >/dev/null || skip "$program is not installed (Debian package $program)"
done
command -v testparm >/dev/null || skip "testparm is not installed"

work=$(mktemp -d /tmp/tarnwick-ansible-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/docs" "$work/public" "$work/tmp" "$work/home"
export ANSIBLE_COLLECTIONS_PATH=$work/collections ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 \
  ANSIBLE_LOCAL_TEMP=$work/tmp ANSIBLE_REMOTE_TEMP=$work/tmp ANSIBLE_HOME=$work/home \
  ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3 ANSIBLE_DEPRECATION_WARNINGS=1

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

# ---- The collection's archive, installed as a user would ---------------------
check "ansible-galaxy collection build" \
  bash -c 'cd "$1" && ansible-galaxy collection build "$2" >"$1/build.out" 2>&1' - "$work" "$collection"
archive=$(compgen -G "$work/tarnwick-tarnwick-*.tar.gz" || true)
check "the archive was made" test -n "$archive"
check "the archive leaves out the lint settings" bash -c '! tar tzf "$1" | grep -Eq "pylintrc|setup.cfg|yamllint|pycache"' - "$archive"
check "ansible-galaxy collection install" \
  bash -c 'ansible-galaxy collection install -p "$1/collections" "$2" >"$1/install.out" 2>&1' - "$work" "$archive"
installed=$work/collections/ansible_collections/tarnwick/tarnwick
check "the installed collection has every module" bash -c '
  for module in tarnwick_share tarnwick_shares tarnwick_mount; do test -f "$1/plugins/modules/$module.py" || exit 1; done' - "$installed"

for module in tarnwick_share tarnwick_shares tarnwick_mount; do
  check "ansible-doc $module renders" \
    bash -c 'ansible-doc "tarnwick.tarnwick.$1" >"$2/doc.out" 2>"$2/doc.err"' - "$module" "$work"
  check "ansible-doc $module says nothing on standard error" bash -c '! test -s "$1/doc.err" || { cat "$1/doc.err"; false; }' - "$work"
  check "ansible-doc $module shows the examples and return values" \
    bash -c 'grep -q "^EXAMPLES:" "$1/doc.out" && grep -q "^RETURN VALUES:" "$1/doc.out"' - "$work"
done

# ---- What ansible-test sanity would check, with Debian's tools ----------------
check "pycodestyle on the modules" bash -c 'cd "$1" && pycodestyle plugins' - "$collection"
check "pylint on the modules" bash -c 'cd "$1" && PYTHONPATH="$1/../../.." pylint --rcfile=.pylintrc --score=n plugins/modules/*.py plugins/module_utils/*.py' - "$collection"
check "yamllint on galaxy.yml and meta" bash -c 'cd "$1" && yamllint -s galaxy.yml meta/runtime.yml' - "$collection"
for module in "$collection"/plugins/modules/*.py; do
  check "yamllint on the examples of $(basename "$module")" bash -c '
    python3 -c "import ast, sys
for node in ast.parse(open(sys.argv[1]).read()).body:
    if isinstance(node, ast.Assign) and node.targets[0].id == \"EXAMPLES\":
        sys.stdout.write(node.value.value.lstrip(\"\\n\"))" "$1" | yamllint -s -c "$2/.yamllint" -' - "$module" "$collection"
done

# ---- tarnwick_share: one share -------------------------------------------------
conf=$work/smb.conf
cat >"$conf" <<'CONF'
# written by hand: this line stays
[global]
    workgroup = WORKGROUP
    ; a comment that stays
CONF
cat >"$work/share.yml" <<'PLAY'
- hosts: localhost
  connection: local
  gather_facts: false
  tasks:
    - name: Share the team's documents
      tarnwick.tarnwick.tarnwick_share:
        name: docs
        state: "{{ share_state | default('present') }}"
        path: "{{ share_path }}"
        comment: Team documents
        read_only: false
        guest_ok: false
        valid_users: [root, '@EXAMPLE\Domain Users']
        settings:
          create mask: "0660"
          hosts allow: [127.0.0.1, 10.0.0.1]
        config: "{{ smb_conf }}"
        executable: "{{ tarnwick }}"
PLAY

play() {  # playbook, extra ansible-playbook arguments; the output goes to $work/out
  local book=$1
  shift
  ansible-playbook -i localhost, -e "share_path=$work/docs public_path=$work/public smb_conf=$conf tarnwick=$tarnwick" \
    "$@" "$work/$book" >"$work/out" 2>&1 || { cat "$work/out"; return 1; }
  cat "$work/out"
}
recap() { grep -Eq "localhost +: ok=1 +changed=$1 +unreachable=0 +failed=0" "$work/out"; }

cp "$conf" "$work/original"
check "check mode runs" play share.yml --check --diff
check "check mode reports a change" recap 1
check "check mode shows the new section" grep -q '^+\[docs\]' "$work/out"
check "check mode leaves the file alone" cmp -s "$conf" "$work/original"

check "first run" play share.yml
check "first run reports a change" recap 1
check "the hand-written line stays" grep -qx '# written by hand: this line stays' "$conf"
check "a backup was kept" compgen -G "$conf.bak.*"

cp "$conf" "$work/after-first"
check "second run" play share.yml --diff
check "second run reports no change" recap 0
check "second run leaves the file alone" cmp -s "$conf" "$work/after-first"

check "testparm reads the result" bash -c 'testparm -s --suppress-prompt "$1" >"$2" 2>&1' - "$conf" "$work/testparm"
check "testparm sees the share" grep -q '^\[docs\]' "$work/testparm"
check "testparm sees the octal mode as written" grep -q 'create mask = 0660' "$work/testparm"
check "testparm sees the users" grep -qF 'valid users = root "@EXAMPLE\Domain Users"' "$work/testparm"
check "a list is joined as Samba reads it" grep -qx '    hosts allow = 127.0.0.1, 10.0.0.1' "$conf"

check "removal in check mode" play share.yml --check -e share_state=absent
check "removal in check mode reports a change" recap 1
check "removal in check mode leaves the file alone" cmp -s "$conf" "$work/after-first"
check "removal" play share.yml -e share_state=absent
check "removal reports a change" recap 1
check "the share is gone" bash -c "! grep -q '^\[docs\]' '$conf'"
check "removal again" play share.yml -e share_state=absent
check "removal again reports no change" recap 0

# ---- Values of the wrong type fail the task, with nothing written --------------
refused() {  # description, expected message, settings as YAML flow [, module, its arguments]
  local module=${4:-tarnwick_share} arguments="name: docs, path: '{{ share_path }}', settings: $3"
  if [[ $# -ge 5 ]]; then
    arguments=$5
  fi
  cat >"$work/bad.yml" <<PLAY
- hosts: localhost
  connection: local
  gather_facts: false
  tasks:
    - tarnwick.tarnwick.$module: {$arguments, config: "{{ smb_conf }}", executable: "{{ tarnwick }}"}
PLAY
  cp "$conf" "$work/before-bad"
  if play bad.yml >/dev/null; then
    echo "FAIL: $1: the task succeeded"
    failures=$((failures + 1))
    return
  fi
  check "$1 fails the task" grep -qF -- "$2" "$work/out"
  check "$1 writes nothing" cmp -s "$conf" "$work/before-bad"
}
refused "an unquoted octal mode" 'YAML read the value as the int 432' '{create mask: 0660}'
refused "a setting name holding =" 'cannot hold =' '{"comment=x": y}'
refused "a mapping as a value" 'must be a text, a number, a boolean, a list or null' '{comment: {a: b}}'
refused "a list of shares with an octal mode" 'YAML read the value as the int 504' '' tarnwick_shares \
  "shares: [{name: docs, path: '{{ share_path }}', settings: {directory mask: 0770}}]"

# ---- tarnwick_shares: every share at once -------------------------------------
cat >>"$conf" <<'CONF'

[homes]
    browseable = no

[old]
    path = /srv/old
CONF
cat >"$work/shares.yml" <<'PLAY'
- hosts: localhost
  connection: local
  gather_facts: false
  tasks:
    - name: The server's shares, and no others
      tarnwick.tarnwick.tarnwick_shares:
        exclusive: true
        shares:
          - name: docs
            path: "{{ share_path }}"
            read_only: false
            valid_users: [root]
            settings:
              create mask: "0660"
              oplocks: false
          - name: public
            path: "{{ public_path }}"
            guest_ok: true
            read_only: true
        config: "{{ smb_conf }}"
        executable: "{{ tarnwick }}"
      register: applied
    - name: Show what became of each share
      ansible.builtin.debug:
        msg: "{{ applied.shares | map(attribute='name') | zip(applied.shares | map(attribute='result')) | map('join', '=') | join(' ') }}"
PLAY
recap2() { grep -Eq "localhost +: ok=2 +changed=$1 +unreachable=0 +failed=0" "$work/out"; }
cp "$conf" "$work/before-shares"
check "shares in check mode" play shares.yml --check --diff
check "shares in check mode reports a change" recap2 1
check "shares in check mode leaves the file alone" cmp -s "$conf" "$work/before-shares"
check "shares in check mode shows the removal" grep -q '^-\[old\]' "$work/out"
check "shares converges" play shares.yml
check "shares converges with a change" recap2 1
check "each share's result is returned" \
  grep -qF '"msg": "docs=added public=added old=removed"' "$work/out"
check "the share not named is gone" bash -c "! grep -q '^\[old\]' '$conf'"
check "[homes] and [global] stay" bash -c "grep -q '^\[homes\]' '$conf' && grep -q '^\[global\]' '$conf'"
check "a yes/no setting is written as Samba's word" grep -qx '    oplocks = no' "$conf"
cp "$conf" "$work/after-shares"
check "shares again" play shares.yml --diff
check "shares again reports no change" recap2 0
check "shares again leaves the file alone" cmp -s "$conf" "$work/after-shares"
check "testparm reads the whole result" bash -c 'testparm -s --suppress-prompt "$1" >/dev/null 2>&1' - "$conf"

# ---- Protection switches and settings that run commands -----------------------
# The recycle bin's rule goes to /etc/tmpfiles.d: only in the private copy of
# /etc that tests/private-etc.sh binds over /etc.
if [[ -n "${TARNWICK_PRIVATE_ETC:-}" && -e "/etc/${TARNWICK_PRIVATE_ETC}" ]]; then
  mkdir -p "$work/docs/.snapshots/@GMT-2026.01.02-03.04.05" /etc/tmpfiles.d
  rule=/etc/tmpfiles.d/tarnwick-recycle-docs.conf
  cat >"$work/protect.yml" <<'PLAY'
- hosts: localhost
  connection: local
  gather_facts: false
  tasks:
    - name: Previous versions, a recycle bin and an audit log for the documents
      tarnwick.tarnwick.tarnwick_share:
        name: docs
        previous_versions: true
        recycle_bin: "{{ bin_days | default(7) }}"
        audit: true
        config: "{{ smb_conf }}"
        executable: "{{ tarnwick }}"
PLAY
  cp "$conf" "$work/before-protect"
  check "protection in check mode" play protect.yml --check --diff
  check "protection in check mode reports a change" recap 1
  check "protection in check mode shows the rule's diff" grep -q "^+++ $rule" "$work/out"
  check "protection in check mode writes no rule" test ! -e "$rule"
  check "protection in check mode leaves the file alone" cmp -s "$conf" "$work/before-protect"
  check "protection" play protect.yml
  check "protection reports a change" recap 1
  check "the rule is written" grep -q "aM:7d" "$rule"
  check "testparm reads the modules in a working order" bash -c \
    'testparm -s --suppress-prompt --section-name=docs --parameter-name="vfs objects" "$1" 2>/dev/null | grep -qx "full_audit shadow_copy2 recycle"' - "$conf"
  check "protection again" play protect.yml
  check "protection again reports no change" recap 0
  check "new days change the rule alone" play protect.yml -e bin_days=30
  check "new days report a change" recap 1
  check "the rule has the new days" grep -q "aM:30d" "$rule"

  cat >"$work/unprotect.yml" <<'PLAY'
- hosts: localhost
  connection: local
  gather_facts: false
  tasks:
    - name: No recycle bin for the documents any more
      tarnwick.tarnwick.tarnwick_shares:
        shares:
          - name: docs
            recycle_bin: false
            audit: false
        config: "{{ smb_conf }}"
        executable: "{{ tarnwick }}"
PLAY
  check "shares without the recycle bin" play unprotect.yml
  check "shares without the recycle bin reports a change" recap 1
  check "the rule is removed" test ! -e "$rule"
  check "the bin's settings are gone" bash -c "! grep -q 'recycle:' '$conf'"

  refused "a recycle bin of true days" 'whole number of days' '' tarnwick_share "name: docs, recycle_bin: true"
  refused "a list's recycle bin of true days" 'whole number of days' '' tarnwick_shares \
    "shares: [{name: docs, recycle_bin: true}]"
  refused "a setting that runs a command" 'add --allow-commands' '' tarnwick_share \
    "name: docs, settings: {root preexec: /bin/true}"
  refused "a list's setting that runs a command" 'add --allow-commands' '' tarnwick_shares \
    "shares: [{name: docs, settings: {root preexec: /bin/true}}]"
  cat >"$work/commands.yml" <<'PLAY'
- hosts: localhost
  connection: local
  gather_facts: false
  tasks:
    - name: A command run as root when someone connects, asked for by name
      tarnwick.tarnwick.tarnwick_share:
        name: docs
        settings:
          root preexec: "{{ command | default('/bin/true') }}"
        allow_commands: true
        config: "{{ smb_conf }}"
        executable: "{{ tarnwick }}"
PLAY
  check "allow_commands writes a setting that runs a command" play commands.yml
  check "allow_commands reports a change" recap 1
  check "the command setting is written" grep -qx '    root preexec = /bin/true' "$conf"
else
  echo "SKIP: the protection switches write /etc/tmpfiles.d: run this through tests/private-etc.sh as root"
fi

# ---- A share kept in Samba's registry, in a state folder of its own -----------
reg=$work/registry
mkdir -p "$reg/var"
cat >"$reg/smb.conf" <<CONF
[global]
    state directory = $reg/var
    private dir = $reg/var
    lock directory = $reg/var
    cache directory = $reg/var
    pid directory = $reg/var
    include = registry
CONF
cp "$reg/smb.conf" "$work/before-registry"
cat >"$work/registry.yml" <<'PLAY'
- hosts: localhost
  connection: local
  gather_facts: false
  tasks:
    - name: A share kept in the registry
      tarnwick.tarnwick.tarnwick_share:
        name: projects
        path: "{{ share_path }}"
        comment: Projects
        store: registry
        config: "{{ reg_conf }}"
        executable: "{{ tarnwick }}"
PLAY
check "a registry share" play registry.yml -e "reg_conf=$reg/smb.conf"
check "a registry share reports a change" recap 1
check "the registry holds it" bash -c 'net -s "$1" conf list 2>/dev/null | grep -qx "\[projects\]"' - "$reg/smb.conf"
check "smb.conf stays as it was" cmp -s "$reg/smb.conf" "$work/before-registry"
check "a registry share again" play registry.yml -e "reg_conf=$reg/smb.conf"
check "a registry share again reports no change" recap 0

# ---- The folder's ACL and Windows permissions, passed on strictly -------------
if command -v setfacl >/dev/null && setfacl -m g:root:rwx "$work/docs" 2>/dev/null && setfacl -b "$work/docs"; then
  cat >"$work/acl.yml" <<'PLAY'
- hosts: localhost
  connection: local
  gather_facts: false
  tasks:
    - name: The group root writes the documents, and Windows manages them
      tarnwick.tarnwick.tarnwick_share:
        name: docs
        path: "{{ share_path }}"
        acl: ["g:root:rwx"]
        default_acl: ["g:root:rwx", "o::---"]
        windows_permissions: true
        config: "{{ smb_conf }}"
        executable: "{{ tarnwick }}"
PLAY
  check "acl in check mode" play acl.yml --check
  check "acl in check mode reports a change" recap 1
  check "acl in check mode leaves the folder alone" bash -c '! getfacl -p "$1" 2>/dev/null | grep -q "^group:root:rwx"' - "$work/docs"
  check "acl" play acl.yml
  check "acl reports a change" recap 1
  check "the folder has the entry" bash -c 'getfacl -p "$1" 2>/dev/null | grep -qx "group:root:rwx"' - "$work/docs"
  check "new files inherit it" bash -c 'getfacl -p "$1" 2>/dev/null | grep -qx "default:group:root:rwx"' - "$work/docs"
  check "Windows permissions are on" grep -qx '    vfs objects = .*acl_xattr.*' "$conf"
  check "acl again" play acl.yml
  check "acl again reports no change" recap 0
  refused "an ACL given as a text" 'it must be a list of entries' '' tarnwick_share \
    "name: docs, path: '{{ share_path }}', acl: 'g:root:rwx'"
  refused "an ACL entry holding a comma" 'cannot hold a comma' '' tarnwick_share \
    "name: docs, path: '{{ share_path }}', acl: ['g:root:rwx,g:users:rwx']"
  refused "an ACL entry naming no account" 'there is no group named' '' tarnwick_shares \
    "shares: [{name: docs, path: '{{ share_path }}', acl: ['g:tarnwick-nosuch:rwx']}]"
else
  echo "note: $work keeps no POSIX ACLs (or setfacl is missing): the ACL part is left out"
fi

[[ $failures -eq 0 ]]
