#!/usr/bin/env bash
# Obtains JUCE 8.0.6 from Debian's source package `juce` 8.0.6+ds-2 (trixie), through
# tools/debian-source.sh (the machine's own package tools and Debian mirror, a private apt
# state under .cache/apt; the three source files' SHA-256 are checked). After unpacking, the
# project's own fixes to the framework (juce/patches/*.patch) are applied. A second run finds the
# unpacked tree and downloads nothing. Prints the path of the unpacked JUCE tree on stdout.
#
#   juce/fetch.sh            the tree every Linux build uses
#   juce/fetch.sh windows    a tree of its own for the Windows cross build, with the
#                           fixes for MinGW-w64 (juce/patches/windows/) applied too
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache="$root/.cache"
version="8.0.6+ds-2"
tree="$cache/juce-8.0.6+ds"

patches=("$root"/juce/patches/*.patch)
case "${1:-}" in
  "") ;;
  windows) tree="$tree-windows"; patches+=("$root"/juce/patches/windows/*.patch) ;;
  *) echo "juce/fetch.sh: no JUCE tree for '$1' (known: windows)" >&2; exit 2 ;;
esac
stamp=$(cat "${patches[@]}" | sha256sum | cut -d' ' -f1)

if [ -f "$tree/CMakeLists.txt" ] && [ "$(cat "$tree/.kestrune-unpacked" 2>/dev/null)" = "$stamp" ]; then
  echo "$tree"
  exit 0
fi

KESTRUNE_SOURCE_SHA256="875f60aa9810331de2b41dcc3b2d3af86dbcb8bbb4571b30d26e34cc3f96db58  juce_8.0.6+ds-2.dsc
4126ec8066866a1ccbc9cdd2beac712fd51e55ac7f24d8fdc45077b187a358ef  juce_8.0.6+ds.orig.tar.xz
98f781365d85d35639b5c47416b769c3d68ad9858c8559fc6c80bb95710976a1  juce_8.0.6+ds-2.debian.tar.xz" \
  "$root/tools/debian-source.sh" trixie "juce=$version" "$tree"
for p in "${patches[@]}"; do
  echo "juce/fetch.sh: applying $(basename "$p")" >&2
  patch -d "$tree" -p1 -s < "$p"
done
echo "$stamp" > "$tree/.kestrune-unpacked"
echo "$tree"
