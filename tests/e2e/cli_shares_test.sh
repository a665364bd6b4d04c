#!/usr/bin/env bash
# The real tarnwick binary's `shares` commands on temporary files, with the real
# testparm and, as root, a throw-away unprivileged account with real sudo.
# Usage: cli_shares_test.sh TARNWICK_BINARY
set -uo pipefail
tarnwick=$(realpath "$1")

skip() {
  if [[ "${TARNWICK_REQUIRE_E2E:-}" == 1 ]]; then
    echo "FAIL: $* (TARNWICK_REQUIRE_E2E=1)"
    exit 1
  fi
  echo "SKIP: $*"
  exit 77
}
command -v testparm >/dev/null || skip "testparm is not installed"

work=$(mktemp -d /tmp/tarnwick-cli-XXXXXX)
account=tarnwick-cli-e2e-$$
sudoers=/etc/sudoers.d/tarnwick-cli-e2e-$$
cleanup() {
  rm -rf "$work"
  rm -f "$sudoers"
  if id "$account" >/dev/null 2>&1; then userdel "$account" >/dev/null 2>&1; fi
}
trap cleanup EXIT
chmod 755 "$work"
conf=$work/smb.conf
mkdir "$work/docs"
# Samba's state (share_info.tdb, which shares list --json reads) is the test's own.
mkdir "$work/state"
printf '# hand-written\n[global]\n    workgroup = WORKGROUP\n    state directory = %s\n' "$work/state" >"$conf"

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
# Runs tarnwick; its status, standard output and error land in $status, $work/out, $work/err.
tw() {
  "$tarnwick" "$@" >"$work/out" 2>"$work/err"
  status=$?
}
out_starts() { [[ "$(cat "$work/out")" == "$1"* ]] || { echo "  got: $(cat "$work/out") / $(cat "$work/err")"; return 1; }; }
out_is() { [[ "$(cat "$work/out")" == "$1" ]] || { echo "  got: $(cat "$work/out") / $(cat "$work/err")"; return 1; }; }
status_is() { [[ $status -eq $1 ]] || { echo "  status $status: $(cat "$work/err")"; return 1; }; }

tw shares set docs --path "$work/docs" --valid-users root --set "create mask=0640" --json -config "$conf"
check "set creates the share" status_is 0
check "set reports a change" grep -q '^{"changed": true, "diff": "", "backup": "' "$work/out"
tw -config "$conf" shares set docs --path "$work/docs" --valid-users root --set "Create Mask=0640" --json
check "a second identical set changes nothing" out_is '{"changed": false, "diff": "", "messages": []}'
check "testparm -s reads the result" bash -c 'testparm -s --suppress-prompt "$1" 2>/dev/null | grep -q "create mask = 0640"' - "$conf"

cp "$conf" "$work/before"
tw shares set docs --read-only yes --check --diff -config "$conf"
check "--check succeeds" status_is 0
check "--check leaves the file unchanged" cmp -s "$conf" "$work/before"
check "--diff prints the unified diff" bash -c 'grep -qx -- "-    read only = no" "$1" && grep -qx -- "+    read only = yes" "$1"' - "$work/out"

tw shares set 'bad]name' --path /srv/x -config "$conf"
check "a name with ] is refused" status_is 1
tw shares set docs --set "bogus parameter=1" -config "$conf"
check "a key Samba does not know is refused" status_is 1
check "the refusal names it" grep -q 'Samba has no setting "bogus parameter"' "$work/err"
tw shares set docs --comment $'two\nlines' -config "$conf"
check "a comment with a line break is refused" status_is 1
tw shares set docs --frobnicate -config "$conf"
check "an unknown flag is a usage error" status_is 2
check "refusals leave the file unchanged" cmp -s "$conf" "$work/before"

# Eight runs at once, each adding its own share to one file: a run that finds the
# file changed by another makes its change again on the new text, so all land.
para=$work/parallel.conf
printf '[global]\n    workgroup = WORKGROUP\n' >"$para"
pids=()
for i in 1 2 3 4 5 6 7 8; do
  mkdir "$work/p$i"
  "$tarnwick" shares set "p$i" --path "$work/p$i" -config "$para" >"$work/p$i.out" 2>"$work/p$i.err" &
  pids+=($!)
done
para_failed=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "  run p$((i + 1)) failed: $(cat "$work/p$((i + 1)).err")"
    para_failed=1
  fi
done
check "eight concurrent sets of different shares all exit 0" test "$para_failed" -eq 0
check "all eight shares are in the file" bash -c 'for i in 1 2 3 4 5 6 7 8; do grep -qx "\[p$i\]" "$1" || exit 1; done' - "$para"
check "testparm reads all eight" bash -c '[[ $(testparm -s --suppress-prompt "$1" 2>/dev/null | grep -c "^\[p[1-8]\]$") -eq 8 ]]' - "$para"

tw share list -config "$conf"
check "a mistyped command is a usage error, not the dialogues" status_is 2
check "which names it" grep -q 'unknown command "share"' "$work/err"
tw shares lst -config "$conf"
check "a mistyped shares command is a usage error" status_is 2
check "which lists the commands" grep -q 'unknown shares command "lst": the commands are list, set, remove and apply' "$work/err"

tw shares list --json -config "$conf"
check "list --json" out_starts "{\"changed\": false, \"diff\": \"\", \"shares\": [{\"name\": \"docs\", \"path\": \"$work/docs\", \"comment\": \"\", \"browseable\": true, \"read_only\": false, \"guest_ok\": false, \"valid_users\": [\"root\"], \"store\": \"file\", \"acl\": "
check "list --json reports Windows permissions" grep -qF '"windows_permissions": false' "$work/out"

tw shares remove docs -config "$conf"
check "remove" status_is 0
tw shares remove docs --json -config "$conf"
check "a second remove changes nothing" out_is '{"changed": false, "diff": "", "messages": []}'

# Without root: the file is saved through sudo -n only.
if [[ $(id -u) -eq 0 ]] && command -v sudo >/dev/null && command -v useradd >/dev/null; then
  useradd -M -U -d / -s /bin/sh "$account"
  # The account may read the file through its group, but not write it.
  chgrp "$account" "$conf"
  chmod 0640 "$conf"
  cp "$conf" "$work/before"
  as_user() { runuser -u "$account" -- "$tarnwick" "$@" >"$work/out" 2>"$work/err"; status=$?; }
  as_user shares set docs --path "$work/docs" -config "$conf"
  check "without passwordless sudo the save fails" status_is 1
  check "the error names passwordless sudo" grep -q 'passwordless sudo (sudo -n)' "$work/err"
  check "and nothing was written" cmp -s "$conf" "$work/before"
  echo "$account ALL=(root) NOPASSWD: ALL" >"$sudoers"
  chmod 440 "$sudoers"
  as_user shares set docs --path "$work/docs" --json -config "$conf"
  check "with passwordless sudo the save goes through" status_is 0
  check "and says so" grep -q '"changed": true' "$work/out"
  check "the file keeps its owner, group and mode" \
    bash -c '[[ $(stat -c %U:%G:%a "$1") == "root:$2:640" ]]' - "$conf" "$account"
  check "the backup holds the old text, private to root" \
    bash -c 'b=$(ls "$1".bak.* | tail -n 1) && cmp -s "$b" "$2" && [[ $(stat -c %U:%a "$b") == root:600 ]]' \
    - "$conf" "$work/before"
  check "no temporary file is left beside it" bash -c '! ls -A "$1" | grep -q tarnwick-' - "$work"
  check "no temporary file is left" bash -c '! find /tmp -maxdepth 1 -name "tarnwick-*.conf" -user "$1" | grep -q .' - "$account"
else
  skip_note="not root, or sudo/useradd missing"
  [[ "${TARNWICK_REQUIRE_E2E:-}" == 1 ]] && { echo "FAIL: $skip_note"; failures=$((failures + 1)); }
fi

[[ $failures -eq 0 ]]
