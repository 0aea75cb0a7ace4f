#!/usr/bin/env bash
# Downloads and unpacks one Debian source package with the machine's own package tools, from
# the Debian mirror the machine's apt sources already name (tools/debian-mirror.sh). The system's apt configuration is
# never touched: a private sources list and private state/cache folders live under
# .cache/apt/SUITE. apt checks every file against the suite's signed index.
#
#   tools/debian-source.sh SUITE PACKAGE[=VERSION] DEST
#   tools/debian-source.sh SUITE PACKAGE=VERSION DEST --components NAME...
#
# Unpacks the source (with Debian's patches applied) into DEST, replacing what was there.
# With --components, only those upstream component tarballs (PACKAGE_VERSION.orig-NAME.tar.*)
# are downloaded, each unpacked into DEST/NAME: for a package whose mirror lacks some of its
# other files, or whose build needs only a part of it.
# The downloaded files stay in .cache/apt/SUITE/src, so a second run downloads nothing; with
# KESTRUNE_SOURCE_SHA256 ("SHA256  FILE" lines) every listed file is checked as well.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
suite=${1:?usage: debian-source.sh SUITE PACKAGE[=VERSION] DEST}
package=${2:?usage: debian-source.sh SUITE PACKAGE[=VERSION] DEST}
dest=${3:?usage: debian-source.sh SUITE PACKAGE[=VERSION] DEST}
components=()
if [ $# -gt 3 ]; then
  [ "$4" = --components ] && [ $# -gt 4 ] || { echo "usage: debian-source.sh SUITE PACKAGE=VERSION DEST --components NAME..." >&2; exit 2; }
  components=("${@:5}")
fi
say() { echo "debian-source: $*" >&2; }

mirror=$("$root/tools/debian-mirror.sh")

apt_dir="$root/.cache/apt/$suite"
mkdir -p "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/src"
echo "deb-src $mirror $suite main" > "$apt_dir/sources.list"
: > "$apt_dir/preferences"
opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list"
      -o "Dir::Etc::SourceParts=-"
      -o "Dir::Etc::Preferences=$apt_dir/preferences"
      -o "Dir::Etc::PreferencesParts=-"
      -o "Dir::State=$apt_dir/state"
      -o "Dir::State::status=/var/lib/dpkg/status"
      -o "Dir::Cache=$apt_dir/cache"
      -o "APT::Sandbox::User=root")

cd "$apt_dir/src"
name=${package%%=*}

# The component tarballs alone: their addresses and SHA-256 from the suite's signed index,
# each downloaded with apt's own helper, which checks that hash.
if [ ${#components[@]} -gt 0 ]; then
  version=${package#*=}
  upstream=${version%-*}
  uris=""
  for component in "${components[@]}"; do
    file=$(ls "${name}_${upstream}.orig-$component".tar.* 2>/dev/null | head -1 || true)
    if [ -z "$file" ]; then
      if [ -z "$uris" ]; then
        say "downloading components of Debian source package $package from $mirror ($suite)"
        apt-get "${opts[@]}" -qq update >&2
        uris=$(apt-get "${opts[@]}" -q source --print-uris "$package" | grep "^'") ||
          { say "no source package $package in $suite"; exit 1; }
      fi
      read -r uri file _ hash < <(grep -F " ${name}_${upstream}.orig-$component.tar." <<< "$uris" | tr -d "'") ||
        { say "$package has no component '$component' in $suite"; exit 1; }
      /usr/lib/apt/apt-helper "${opts[@]}" download-file "$uri" "$PWD/$file.part" "$hash" >&2 ||
        { say "the mirror did not serve $file (${uri})"; rm -f "$file.part"; exit 1; }
      mv "$file.part" "$file"
    fi
  done
  if [ -n "${KESTRUNE_SOURCE_SHA256:-}" ]; then
    sha256sum -c --quiet - <<< "$KESTRUNE_SOURCE_SHA256" >&2 || { say "checksum mismatch in $package"; exit 1; }
  fi
  rm -rf "$dest"
  for component in "${components[@]}"; do
    mkdir -p "$dest/$component"
    tar -C "$dest/$component" --strip-components=1 -xf "$(ls "${name}_${upstream}.orig-$component".tar.* | head -1)"
  done
  exit 0
fi
# The newest .dsc of this package already downloaded (of the version asked for, if any).
find_dsc() {
  local pattern="${name}_*.dsc"
  [ "$name" = "$package" ] || pattern="${name}_${package#*=}.dsc"
  pattern=${pattern/_[0-9]*:/_} # the epoch is not part of the file name
  { ls $pattern 2>/dev/null || true; } | sort -V | tail -1
}
dsc=$(find_dsc)
if [ -z "$dsc" ]; then
  say "downloading Debian source package $package from $mirror ($suite)"
  apt-get "${opts[@]}" -qq update >&2
  apt-get "${opts[@]}" -q source --download-only "$package" >&2
  dsc=$(find_dsc)
  [ -n "$dsc" ] || { say "no source package $package in $suite"; exit 1; }
fi
if [ -n "${KESTRUNE_SOURCE_SHA256:-}" ]; then
  sha256sum -c --quiet - <<< "$KESTRUNE_SOURCE_SHA256" >&2 || { say "checksum mismatch in $package"; exit 1; }
fi
rm -rf "$dest"
dpkg-source --no-check -x "$dsc" "$dest" >&2
