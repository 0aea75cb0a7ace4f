#!/usr/bin/env bash
# Builds the release a second time from the same commit, in a fresh clone in another folder
# (with its own JUCE download and image libraries), and compares its .deb and archive with dist/ byte for byte.
# Run after ./kestrune package. Only the shipped targets are built the second time.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct)}
commit=$(git -C "$root" rev-parse HEAD)
clone=$(mktemp -d /tmp/kestrune-reproduce.XXXXXX)
trap 'rm -rf "$clone"' EXIT
say() { printf 'check-reproducible: %s\n' "$*" >&2; }

[ -z "$(git -C "$root" status --porcelain --untracked-files=no)" ] ||
  say "warning: the work tree has uncommitted changes; the clone builds commit $commit only"
git clone -q --no-local "$root" "$clone/kestrune"
git -C "$clone/kestrune" checkout -q "$commit"
juce=$("$clone/kestrune/juce/fetch.sh")
image_libs=$("$clone/kestrune/tools/image-libs.sh" "$(dpkg --print-architecture)")
cmake -S "$clone/kestrune" -B "$clone/kestrune/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  "-DKESTRUNE_JUCE_DIR=$juce" "-DKESTRUNE_IMAGE_LIBS=$image_libs" -DKESTRUNE_BUILD_TESTS=OFF \
  -DKESTRUNE_BUILD_BENCHMARKS=OFF >&2
# No compiler cache: the release is compiled from source alone. The build folder is
# configured without one, and ccache, were it called all the same, would only pass through.
export CCACHE_DISABLE=1
say "compiler launcher: $(grep -E '^CMAKE_CXX_COMPILER_LAUNCHER' "$clone/kestrune/build/CMakeCache.txt" || echo none)"
say "building the release in $clone/kestrune/build"
cmake --build "$clone/kestrune/build" --parallel "$(nproc)" >&2
commands=$(ninja -C "$clone/kestrune/build" -t commands)
! grep -q ccache <<< "$commands" || { say "a compile went through ccache"; exit 1; }
say "compiled $(grep -c -- ' -c ' <<< "$commands") sources, none through a compiler cache"
"$clone/kestrune/tools/package.sh" "$clone/kestrune/build" "$clone/dist"

status=0
for f in "$clone"/dist/kestrune_*.deb "$clone"/dist/kestrune-*.tar.gz; do
  name=$(basename "$f")
  first=$(sha256sum < "$root/dist/$name" | cut -d' ' -f1)
  second=$(sha256sum < "$f" | cut -d' ' -f1)
  if [ "$first" = "$second" ]; then
    echo "reproducible: $name $first"
  else
    echo "NOT reproducible: $name $first (dist/) vs $second (fresh clone)"
    command -v diffoscope >/dev/null && diffoscope "$root/dist/$name" "$f" | head -100
    status=1
  fi
done
exit "$status"
