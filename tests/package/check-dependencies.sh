#!/usr/bin/env bash
# What the release binaries need from the system, against the one allow-list
# (tests/package/dependencies.txt): every shared library a binary names (NEEDED) and the
# highest symbol version it requires of each versioned set (GLIBC_, GLIBCXX_, CXXABI_, GCC_).
# Prints both for every binary of the package, then fails on a library that the list does
# not allow or a version above the list's.
#
#   check-dependencies.sh PACKAGE.deb
#
# Reads the ELF files with readelf, so one machine checks every architecture's package.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
allowed_file="$here/dependencies.txt"
deb=${1:?usage: check-dependencies.sh PACKAGE.deb}
arch=$(dpkg-deb -f "$deb" Architecture)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"

# needs FILE: "needed LIBRARY" for each NEEDED entry, "highest SET_VERSION" for each
# versioned set (the highest version of it that any symbol requires).
needs() {
  readelf -dW "$1" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]$/needed \1/p'
  readelf -VW "$1" | sed -nE 's/.* Name: ([A-Z]+)_([0-9][0-9.]*) .*/\1 \2/p' | sort -k1,1 -k2,2V |
    awk '{ top[$1] = $2 } END { for (set in top) print "highest " set "_" top[set] }'
}

# The list's entries for this architecture: "needed LIBRARY" and "highest SET_VERSION".
awk -v arch="$arch" '!/^#/ && NF >= 3 && ($1 == "any" || $1 == arch) { print $2, $3 }' "$allowed_file" |
  sort -u > "$work/allowed"

: > "$work/all"
mapfile -d '' binaries < <(cd "$work/root" && find usr -type f \( -name '*.so' -o -path 'usr/bin/*' \) -print0 | sort -z)
[ ${#binaries[@]} -gt 0 ] || { echo "FAIL: no binaries in $deb" >&2; exit 1; }
for f in "${binaries[@]}"; do
  needs "$work/root/$f" | sort > "$work/one"
  printf '%s\n  NEEDED: %s\n  highest: %s\n' "/$f" "$(sed -n 's/^needed //p' "$work/one" | tr '\n' ' ')" \
    "$(sed -n 's/^highest //p' "$work/one" | tr '\n' ' ')"
  cat "$work/one" >> "$work/all"
done

status=0
while read -r kind value; do
  case "$kind" in
    needed)
      grep -qxF "needed $value" "$work/allowed" || { echo "FAIL: a binary needs $value, which $allowed_file does not allow for $arch" >&2; status=1; }
      ;;
    highest)
      set=${value%_*}
      limit=$(sed -n "s/^highest ${set}_//p" "$work/allowed")
      if [ -z "$limit" ]; then
        echo "FAIL: a binary requires $value; $allowed_file allows no version of ${set}_ for $arch" >&2
        status=1
      elif [ "$(printf '%s\n' "$limit" "${value##*_}" | sort -V | tail -1)" != "$limit" ]; then
        echo "FAIL: a binary requires $value, above the allowed ${set}_$limit" >&2
        status=1
      fi
      ;;
  esac
done < <(sort -u "$work/all")
[ "$status" -eq 0 ] && echo "every NEEDED library and symbol version of the $arch binaries is on the allow-list"
exit "$status"
