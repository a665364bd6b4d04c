#!/usr/bin/env bash
# Both ways of installing tarnwick, checked as an administrator would meet them:
#  1. the Debian package: built with dpkg-buildpackage, accepted by lintian
#     without an error or a warning, installed into a throw-away root with
#     dpkg, its program run (--version, --help, the chooser in a
#     pseudo-terminal), its manual page read with man, its bash completion
#     sourced and asked for completions, its binary stripped, hardened and
#     linked against the archive's shared libraries (no embedded copy), its
#     debug information in tarnwick-dbgsym, and purged again without leaving
#     a file;
#  2. `make install DESTDIR=...` and `make uninstall DESTDIR=...`, which must
#     leave the folder empty.
# The machine itself is not touched: dpkg works on the throw-away root only.
# Usage: test-package.sh [DEB_BUILD_DIR]   (default build-deb)
set -euo pipefail

cd "$(dirname "$0")/.."
out=${1:-build-deb}
version=$(dpkg-parsechangelog -SVersion)
arch=$(dpkg --print-architecture)
deb="$out/tarnwick_${version}_${arch}.deb"
dbgsym="$out/tarnwick-dbgsym_${version}_${arch}.deb"
changes="$out/tarnwick_${version}_${arch}.changes"

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
step() { printf '\n== %s\n' "$*"; }
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

step "make deb"
scripts/build-deb.sh "$out"

step "lintian"
# lintian warns on standard error when it runs as root; its verdict is on standard output.
lintian --fail-on error,warning --display-info "$changes" 2>/dev/null | tee "$work/lintian.txt" ||
  fail "lintian rejects the package"
if grep -q '^[EW]: ' "$work/lintian.txt"; then
  fail "lintian reports errors or warnings"
fi

step "hardening flags on every compile and link of the package build"
# hardening-check can only see fortification where the compiler had to insert a
# check; so the flags of the package build are checked at the source as well.
python3 - "$out/tarnwick-$version" <<'EOF' || fail "a compile command lacks a hardening flag"
import glob, json, sys
tree = sys.argv[1]
[db] = glob.glob(f"{tree}/obj-*/compile_commands.json")
commands = json.load(open(db))
wanted = ["-O2", "-D_FORTIFY_SOURCE=2", "-fstack-protector-strong", "-Werror=format-security"]
bad = [(c["file"], w) for c in commands for w in wanted if w not in c["command"].split()]
for file, flag in bad:
    print(f"{file}: no {flag}")
link = open(glob.glob(f"{tree}/obj-*/build.ninja")[0]).read()
for flag in ["-Wl,-z,relro", "-Wl,-z,now"]:
    if flag not in link:
        print(f"link: no {flag}")
        bad.append(("link", flag))
print(f"{len(commands)} compile commands checked")
sys.exit(1 if bad else 0)
EOF

step "install into a throw-away root"
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
# The root holds no libc or libfmt for dpkg to see: the dependencies are
# checked against the linked libraries below, and the program runs with the
# libraries of this machine. fakeroot lets dpkg set root as owner when the
# test does not run as root. dpkg would log to this machine's /var/log/dpkg.log.
as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(fakeroot)
"${as_root[@]}" dpkg --root="$root" --log="$work/dpkg-actions.log" --force-depends --force-not-root -i "$deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg could not install $deb"; }
bin="$root/usr/sbin/tarnwick"
man="$root/usr/share/man/man8/tarnwick.8.gz"
completion="$root/usr/share/bash-completion/completions/tarnwick"
for file in "$bin" "$man" "$completion" "$root/usr/share/doc/tarnwick/copyright"; do
  [[ -f "$file" ]] || fail "not installed: ${file#"$root"}"
done
# dh_compress compresses documents larger than 4 kB.
compgen -G "$root/usr/share/doc/tarnwick/README.md*" >/dev/null || fail "not installed: the README"

step "Depends names the package of every linked library"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# The package that owns a library file, whichever side of the /usr merge dpkg knows it by.
owner() {
  local real candidate
  real=$(realpath "$1")
  for candidate in "$1" "$real" "/usr${1#/usr}" "${1#/usr}" "/usr${real#/usr}" "${real#/usr}"; do
    dpkg -S "$candidate" 2>/dev/null | head -n1 | cut -d: -f1 && return
  done
}
linked=$(ldd "$bin")
for soname in $(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  # "libc.so.6 => /lib/.../libc.so.6", or the loader by its own path: "/lib64/ld-linux-x86-64.so.2".
  path=$(awk -v s="$soname" '($1 == s && $2 == "=>") {print $3} ($1 ~ "/" s "$") {print $1}' <<<"$linked" | head -n1)
  pkg=$([[ -n "$path" ]] && owner "$path") || true
  if [[ -z "$pkg" ]]; then
    fail "no package owns $soname ($path)"
  elif ! awk -v RS='[,|]' '{print $1}' <<<"$depends" | grep -qxF "$pkg"; then
    fail "$soname comes from $pkg, which Depends leaves out"
  else
    echo "$soname: $pkg"
  fi
done

step "the shared libraries of the archive, not copies inside the program"
# Debian's policy on embedded copies: a security fix to the C++ runtime,
# utf8proc or LibYAML must reach tarnwick through their own packages.
needed=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "$needed"
for library in libstdc++.so.6 libutf8proc.so libyaml-0.so; do
  grep -q "^${library//./\\.}" <<<"$needed" || fail "the program does not link the shared $library"
done

step "the installed bash completion, against the installed program's --help"
bash tests/package/completion_test.sh "$completion" "$bin" >"$work/completion.txt" 2>&1 ||
  { cat "$work/completion.txt"; fail "the installed bash completion"; }
tail -n 1 "$work/completion.txt"

step "the installed program"
got=$("$bin" --version) || fail "--version ended with status $?"
[[ "$got" == "tarnwick $version" ]] || fail "--version printed '$got', not 'tarnwick $version'"
echo "$got"
"$bin" -version | grep -qx "tarnwick $version" || fail "-version differs from --version"
help=$("$bin" --help 2>&1) || fail "--help ended with status $?"
for option in "-config string" "-h, -help" "-version"; do
  grep -qF -- "  $option" <<<"$help" || fail "--help does not list $option"
done
status=0
"$bin" --no-such-option >/dev/null 2>&1 || status=$?
[[ $status -eq 2 ]] || fail "a bad option ended with status $status, not 2"
python3 tests/package/chooser_in_pty.py "$bin" || fail "the chooser in a pseudo-terminal"

step "man -l on the installed page"
MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$man" >"$work/man.txt" 2>"$work/man.err" || fail "man -l failed"
if [[ -s "$work/man.err" ]]; then
  cat "$work/man.err"
  fail "man reports problems in the page"
fi
for section in NAME SYNOPSIS DESCRIPTION OPTIONS WORKFLOWS KEYS FILES ENVIRONMENT "EXIT STATUS" EXAMPLES; do
  grep -q "^$section\$" "$work/man.txt" || fail "the page has no $section section"
done
grep -q "tarnwick - share folders through Samba" "$work/man.txt" || fail "the NAME line is missing"
sed -n '/^NAME$/,/^DESCRIPTION$/p' "$work/man.txt"

step "hardening-check"
hardening-check "$bin" | tee "$work/hardening.txt" || true
for feature in "Position Independent Executable" "Stack protected" "Read-only relocations" "Immediate binding"; do
  grep -q "^ $feature: yes" "$work/hardening.txt" || fail "hardening-check: $feature is not yes"
done
# "only unprotected functions found" means the compiler proved every call safe
# and inserted no check; the fortify flag itself was checked above.
grep -Eq '^ Fortify Source functions: (yes|no, only unprotected functions found!)' "$work/hardening.txt" ||
  fail "hardening-check: fortified functions missing"

step "stripped binary, debug information in tarnwick-dbgsym"
if readelf -S "$bin" | grep -Eq '\.(symtab|debug_info)\b'; then
  fail "the installed binary still carries symbols or debug information"
fi
build_id=$(readelf -n "$bin" | sed -n 's/.*Build ID: //p')
[[ -n "$build_id" ]] || fail "the binary has no build id"
debug_file="./usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug"
debug_files=$(dpkg-deb -c "$dbgsym")
grep -qF "$debug_file" <<<"$debug_files" || fail "tarnwick-dbgsym holds no $debug_file"

step "purge from the throw-away root"
"${as_root[@]}" dpkg --root="$root" --log="$work/dpkg-actions.log" --force-not-root -P tarnwick >>"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg could not purge tarnwick"; }
left=$(cd "$root" && find . -path ./var/lib/dpkg -prune -o ! -type d -print)
[[ -z "$left" ]] || fail "files left after the purge: $left"
[[ ! -e "$root/usr" ]] || fail "folders left after the purge: $(cd "$root" && find usr)"

step "make install DESTDIR=... and make uninstall DESTDIR=..."
stage="$work/stage"
mkdir "$stage"
flags=()
if command -v ccache >/dev/null; then
  # The same compile commands as the package build's (see build-deb.sh), in the
  # environment that ccache hashes as dpkg-buildpackage sets it: served from the cache.
  flags=("CMAKE_FLAGS=-DCMAKE_CXX_COMPILER_LAUNCHER=ccache")
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  export LC_ALL=C.UTF-8 SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -STimestamp)}
fi
make -s install DESTDIR="$stage" "${flags[@]}" >"$work/install.log" 2>&1 ||
  { tail -n 30 "$work/install.log"; fail "make install failed"; }
sed -n 's/^-- Installing: //p' "$work/install.log"
for file in usr/local/sbin/tarnwick usr/local/share/man/man8/tarnwick.8 usr/local/share/doc/tarnwick/README.md \
  usr/local/share/bash-completion/completions/tarnwick; do
  [[ -f "$stage/$file" ]] || fail "make install did not install /$file"
done
if [[ -f "$stage/usr/local/sbin/tarnwick" ]]; then
  "$stage/usr/local/sbin/tarnwick" --version | grep -qx "tarnwick $version" || fail "the installed --version"
  readelf -S "$stage/usr/local/sbin/tarnwick" | grep -Eq '\.(symtab|debug_info)\b' &&
    fail "make install left symbols or debug information in the binary"
  hardening-check "$stage/usr/local/sbin/tarnwick" >"$work/hardening-install.txt" || true
  for feature in "Position Independent Executable" "Stack protected" "Read-only relocations" "Immediate binding"; do
    grep -q "^ $feature: yes" "$work/hardening-install.txt" || fail "make install: $feature is not yes"
  done
fi
make -s uninstall DESTDIR="$stage" || fail "make uninstall failed"
left=$(cd "$stage" && find . -mindepth 1)
[[ -z "$left" ]] || fail "left after make uninstall: $left"

echo
if [[ $failures -gt 0 ]]; then
  echo "package test: $failures failure(s)" >&2
  exit 1
fi
echo "package test: all checks passed"
