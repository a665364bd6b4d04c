#!/usr/bin/env bash
# Removes what `make install` put in place: the files listed in CMake's
# install manifest, under DESTDIR when one is given (the same DESTDIR as the
# install's; the manifest holds the paths without it).
# Usage: uninstall.sh MANIFEST [DESTDIR]
#
# Folders: tarnwick's own (share/doc/tarnwick) go when they are left empty.
# Under a DESTDIR, a staging tree that belongs to whoever packs it, every folder
# left empty goes too, so that install and uninstall leave it as it was; on the
# live system shared folders such as /usr/local/sbin stay.
set -euo pipefail

manifest=${1:?usage: uninstall.sh MANIFEST [DESTDIR]}
destdir=${2:-}
destdir=${destdir%/}

if [[ ! -f "$manifest" ]]; then
  echo "Nothing to uninstall: $manifest is missing (make install writes it)." >&2
  exit 1
fi

parents=()
# CMake writes the manifest without a line feed after its last line.
while IFS= read -r file || [[ -n "$file" ]]; do
  [[ -n "$file" ]] || continue
  target="$destdir$file"
  if [[ -e "$target" || -L "$target" ]]; then
    echo "-- Removing: $target"
    rm -f -- "$target"
  fi
  parents+=("$(dirname -- "$target")")
done <"$manifest"

for dir in "${parents[@]}"; do
  while [[ -d "$dir" && "$dir" != "$destdir" && "$dir" != / ]]; do
    if [[ -z "$destdir" && "$(basename -- "$dir")" != tarnwick ]]; then
      break
    fi
    rmdir -- "$dir" 2>/dev/null || break
    echo "-- Removing empty folder: $dir"
    dir=$(dirname -- "$dir")
  done
done
