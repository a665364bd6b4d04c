#!/usr/bin/env bash
# Builds the Debian packages (tarnwick and tarnwick-dbgsym) with Debian's own
# tools, in a copy of the source tree, so that the repository stays clean:
# dpkg-buildpackage writes its products next to the tree it builds.
# Usage: build-deb.sh [OUTPUT_DIR]   (default build-deb)
# The .deb, .ddeb, .changes and .buildinfo land in OUTPUT_DIR, the log of the
# build in OUTPUT_DIR/build.log.
set -euo pipefail

cd "$(dirname "$0")/.."
out=${1:-build-deb}
version=$(dpkg-parsechangelog -SVersion)
tree="$out/tarnwick-$version"

rm -rf "$tree"
rm -f "$out"/tarnwick*_"$version"_*.{deb,ddeb,changes,buildinfo}
mkdir -p "$tree"
# The files git knows and the new ones it does not ignore, as they are in the
# working tree (uncommitted changes included); no build folders.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do
      [[ -e "$file" ]] && printf '%s\0' "$file"
    done |
    tar --null -T - -cf - | tar -xf - -C "$tree"
else
  tar --exclude='./build*' --exclude='./.git' -cf - . | tar -xf - -C "$tree"
fi

# ccache serves repeated builds, and the release build of `make install` too:
# with paths taken relative to the repository (base_dir) and the working folder
# left out of the hash (the flags map it to "." anyway), both compile the same
# commands. debhelper gives its build steps a HOME of their own, so the cache
# folder is named explicitly.
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache
  CCACHE_DIR=$(ccache -k cache_dir)
  export CCACHE_DIR
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
fi

echo "Building the Debian package tarnwick $version in $tree (log: $out/build.log)"
if ! (cd "$tree" && dpkg-buildpackage -us -uc -b -Jauto) >"$out/build.log" 2>&1; then
  tail -n 40 "$out/build.log" >&2
  echo "dpkg-buildpackage failed; the whole log is in $out/build.log" >&2
  exit 1
fi
ls -1 "$out"/tarnwick*_"$version"_*.deb
