#!/usr/bin/env bash
# The bash completion of tarnwick, sourced as bash-completion sources it and
# asked for completions as bash asks: the commands, each verb's flags and the
# values they take, share names from the -config file (and from Samba's
# registry when the file brings it in), the mount folders of fstab, and
# documents for shares apply. Given the program too, every flag its --help
# lists for a command and verb must be completed there, so that the two
# cannot drift apart.
# Usage: completion_test.sh COMPLETION_FILE [TARNWICK]
set -euo pipefail
completion=$(realpath "$1")
program=${2:+$(realpath -m -- "$2")}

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
cat >"$work/fstab" <<'FSTAB'
# /etc/fstab: static file system information.
UUID=1234 / ext4 defaults 0 1
//nas/media /mnt/media cifs credentials=/etc/tarnwick/credentials/a,vers=3.1.1 0 0
//nas/old\040files /mnt/old\040files smb3 vers=3.0 0 0
# //nas/gone /mnt/gone cifs vers=3.0 0 0
FSTAB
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

# A configuration whose [global] brings Samba's registry in, with a registry
# of its own in $work (net conf keeps it beside the other state files).
registry=""
if command -v net >/dev/null 2>&1; then
  state="$work/registry"
  mkdir "$state"
  {
    printf '[global]\n'
    for dir in "state directory" "private dir" "lock directory" "cache directory" "pid directory" \
      "ncalrpc dir"; do
      printf '\t%s = %s\n' "$dir" "$state"
    done
    printf '\tInclude = Registry\n[docs]\n\tpath = /srv/docs\n'
  } >"$work/registry.conf"
  if net -s "$work/registry.conf" conf addshare "Reg Share" /srv/reg >"$work/net.out" 2>&1 &&
    net -s "$work/registry.conf" conf addshare DOCS /srv/docs >>"$work/net.out" 2>&1; then
    registry="$work/registry.conf"
  else
    echo "net conf cannot make a registry here:"
    cat "$work/net.out"
  fi
fi
if [[ -z $registry ]]; then
  if [[ ${TARNWICK_REQUIRE_E2E:-} == 1 ]]; then
    echo "FAIL: the registry's share names need samba's net and a registry of its own"
    failures=$((failures + 1))
  else
    echo "SKIP: the registry's share names (no net, or it cannot make a registry here)"
  fi
fi

cases() {
  expect "-config -help -version mounts service shares status" tarnwick ""
  expect "service shares status" tarnwick s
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
  expect "" tarnwick -config "$work/smb.conf" shares set docs ""
  expect "" tarnwick shares set docs --comment ""
  expect "--json -config" tarnwick shares list -
  expect "sub" tarnwick shares set docs --path s
  # status, which has no verb.
  expect "--help --json -config" tarnwick status ""
  expect "--json" tarnwick status --j
  # mounts: its verbs, flags and their values, the folder after the source,
  # and the folders of fstab's CIFS lines for remove.
  expect "--help list remove set" tarnwick mounts ""
  expect "--fstab --json" tarnwick mounts list -
  expect "--check --diff --fstab --json" tarnwick mounts remove -
  expect "--read-only --read-write" tarnwick mounts set //nas/media /mnt/x --read
  expect "--no-automount --no-kerberos --no-multiuser --no-nofail --no-seal --noauto --nofail" tarnwick mounts set --no
  expect "1.0 2.1 3.0 3.1.1 default" tarnwick mounts set //nas/media /mnt/x --vers ""
  expect "" tarnwick mounts set --username ""
  expect "root" tarnwick mounts set //nas/media /mnt/x --uid roo
  expect "shares.yml" tarnwick mounts set --password-file sh
  expect "" tarnwick mounts set ""
  expect "sub" tarnwick mounts set //nas/media s
  expect "sub" tarnwick mounts set --username alice //nas/media s
  expect "" tarnwick mounts set //nas/media /mnt/x ""
  expect "/mnt/media /mnt/old\\ files" tarnwick mounts remove --fstab "$work/fstab" ""
  expect "/mnt/old\\ files" tarnwick mounts --fstab "$work/fstab" remove /mnt/o
  # A flag that takes a value is read as one: its value is no operand.
  expect "--check --diff --fstab --json" tarnwick mounts remove --fstab "$work/fstab" --
  if [[ -n $registry ]]; then
    # The file's shares, then the registry's; a name in both once.
    expect "Reg\\ Share docs" tarnwick -config "$registry" shares remove ""
    expect "Reg\\ Share" tarnwick shares set --config "$registry" R
  fi
}

# Every flag that --help lists for a command's verb ("tarnwick mounts set
# //SERVER/SHARE FOLDER [--username U] ...", and the lines that go on with
# it) is offered for that verb, and every flag the help describes on a line
# of its own ("  --prune\t...") for some verb of that command.
help_flags() {
  local command
  for command in shares mounts service status; do
    "$program" "$command" --help 2>&1 | awk -v prog="$program" -v want="$command" '
      function flags(text, verb) {
        while (match(text, /--[a-z0-9][a-z0-9-]*/)) {
          print cmd, verb, substr(text, RSTART, RLENGTH)
          text = substr(text, RSTART + RLENGTH)
        }
      }
      index($0, "  " prog " ") == 1 {
        n = split(substr($0, length(prog) + 4), word, " ")
        cmd = word[1]
        verb = cmd == "status" ? "-" : word[2]
        if (cmd == want) flags(substr($0, length(prog) + 4), verb)
        next
      }
      /^      \[/ { if (cmd == want) flags($0, verb); next }
      /^  --[a-z]/ { if (cmd == want) { split($0, head, "\t"); flags(head[1], "*") } }'
  done | sort -u
}

check_help() {
  local command verb flag offered where v lines=0
  local -A asked=()
  # Adds what the completion offers after a dash for the words given to
  # $offered, asking once for each verb.
  offers() {
    local key="$*"
    [[ -v asked[$key] ]] || asked[$key]=$(complete_words tarnwick "$@" -)
    offered+="${asked[$key]}"$'\n'
  }
  while read -r command verb flag; do
    lines=$((lines + 1))
    offered=""
    if [[ $verb == "*" ]]; then
      case $command in
        shares) for v in list set remove apply; do offers shares "$v"; done ;;
        mounts) for v in list set remove; do offers mounts "$v"; done ;;
        service) for v in status enable; do offers service "$v"; done ;;
        *) offers "$command" ;;
      esac
      where="some verb of $command"
    elif [[ $verb == - ]]; then
      offers "$command"
      where=$command
    else
      offers "$command" "$verb"
      where="$command $verb"
    fi
    if grep -qxF -- "$flag" <<<"$offered"; then
      echo "ok: $where completes $flag"
    else
      echo "FAIL: --help lists $flag for $where, which the completion does not offer"
      failures=$((failures + 1))
    fi
  done < <(help_flags)
  if ((lines < 60)); then
    echo "FAIL: only $lines flags read from --help: its form changed"
    failures=$((failures + 1))
  fi
}

cases
# The sanitizer build makes the unit tests alone, not the program.
if [[ -n $program && -x $program ]]; then
  check_help
else
  echo "SKIP: the flags of --help (no program${program:+ built at $program})"
fi
# As an interactive shell with bash-completion loaded runs it.
if [[ -f /usr/share/bash-completion/bash_completion ]]; then
  framework=/usr/share/bash-completion/bash_completion
  echo "with bash-completion's functions:"
  cases
fi

[[ $failures -eq 0 ]]
