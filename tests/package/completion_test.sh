#!/usr/bin/env bash
# The bash completion of tarnwick, sourced as bash-completion sources it and
# asked for completions as bash asks: the commands, each verb's flags, yes/no
# values, share names from the -config file, and documents for shares apply.
# Usage: completion_test.sh COMPLETION_FILE
set -euo pipefail
completion=$(realpath "$1")

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
cat >"$work/smb.conf" <<'CONF'
[global]
    workgroup = W
[docs]
    path = /srv/docs
  [ Team Files ]
    path = /srv/team
[music]
CONF
mkdir "$work/site" "$work/site/sub"
touch "$work/site/shares.yml" "$work/site/state.json" "$work/site/notes.txt"

# Completes the words given (the last one is the word being typed) in a fresh
# bash without any start-up file (with bash-completion's own functions first
# when $framework names them), and prints the candidates sorted, one a line.
framework=""
complete_words() {
  (cd "$work/site" && bash --norc --noprofile -c '
    if [[ -n "$2" ]]; then
      source "$2" || exit 1
    fi
    source "$1" || exit 1
    shift 2
    complete -p tarnwick >/dev/null || { echo "no completion registered for tarnwick"; exit 1; }
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    _tarnwick tarnwick "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}" | sort' - "$completion" "$framework" "$@")
}

failures=0
expect() {  # expected candidates (space-separated, sorted), words...
  local want=$1 got
  shift
  got=$(complete_words "$@" | tr '\n' ' ' | sed 's/ $//')
  if [[ "$got" == "$want" ]]; then
    echo "ok: '$*' -> $got"
  else
    echo "FAIL: '$*' gave '$got', not '$want'"
    failures=$((failures + 1))
  fi
}

cases() {
  expect "-config -help -version service shares" tarnwick ""
  expect "shares" tarnwick sh
  expect "--help enable status" tarnwick service ""
  expect "auto off" tarnwick shares set docs --previous-versions ""
  expect "off on" tarnwick shares set docs --audit ""
  expect "off on" tarnwick shares set docs --windows-permissions ""
  expect "--acl --acl-inside" tarnwick shares set docs --acl
  expect "" tarnwick shares set docs --share-access ""
  expect "--check --firewall --json -config" tarnwick service enable -
  expect "--help apply list remove set" tarnwick shares ""
  expect "apply" tarnwick shares a
  expect "--read-only --recycle-bin" tarnwick shares set docs --re
  expect "no yes" tarnwick shares set docs --guest-ok ""
  expect "--allow-commands --check --diff --json --prune --store" tarnwick shares apply --
  expect "file registry" tarnwick shares set docs --store ""
  expect "shares.yml state.json sub" tarnwick shares apply ""
  expect "Team\\ Files docs music" tarnwick -config "$work/smb.conf" shares remove ""
  expect "docs" tarnwick -config "$work/smb.conf" shares set d
  expect "" tarnwick shares set docs --comment ""
  expect "--json -config" tarnwick shares list -
  expect "sub" tarnwick shares set docs --path s
}

cases
# As an interactive shell with bash-completion loaded runs it.
if [[ -f /usr/share/bash-completion/bash_completion ]]; then
  framework=/usr/share/bash-completion/bash_completion
  echo "with bash-completion's functions:"
  cases
fi

[[ $failures -eq 0 ]]
