#!/usr/bin/env bash
# Downloads and unpacks one Debian source package with the machine's own package tools, from
# the Debian mirror the machine's apt sources already name (tools/debian-mirror.sh). The system's apt configuration is
# never touched: a private sources list and private state/cache folders live under
# .cache/apt/SUITE. apt checks every file against the suite's signed index.
#
#   tools/debian-source.sh SUITE PACKAGE[=VERSION] DEST
#
# Unpacks the source (with Debian's patches applied) into DEST, replacing what was there.
# The downloaded files stay in .cache/apt/SUITE/src, so a second run downloads nothing; with
# KESTRUNE_SOURCE_SHA256 ("SHA256  FILE" lines) every listed file is checked as well.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
suite=${1:?usage: debian-source.sh SUITE PACKAGE[=VERSION] DEST}
package=${2:?usage: debian-source.sh SUITE PACKAGE[=VERSION] DEST}
dest=${3:?usage: debian-source.sh SUITE PACKAGE[=VERSION] DEST}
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
