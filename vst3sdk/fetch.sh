#!/usr/bin/env bash
# Obtains the parts of Steinberg's VST3 SDK 3.7.10 that its validator is built from, out of
# Debian's source package `vst3sdk` 3.7.10.14+~4.13.3-4 (trixie): the upstream components
# base, cmake, pluginterfaces and public.sdk, through tools/debian-source.sh (the machine's
# Debian mirror, a private apt state under .cache/apt; each file checked against the signed
# index and against the SHA-256 pinned here). Debian's mirror does not serve this version's
# .dsc and packaging, so the components are fetched alone, unpatched. A second run finds the
# unpacked tree and downloads nothing. Prints the path of the tree on stdout.
#
#   vst3sdk/fetch.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
version="3.7.10.14+~4.13.3-4"
tree="$root/.cache/vst3sdk-3.7.10"
components=(base cmake pluginterfaces public-sdk)

if [ -f "$tree/public.sdk/samples/vst-hosting/validator/CMakeLists.txt" ] && [ -f "$tree/.kestrune-unpacked" ]; then
  echo "$tree"
  exit 0
fi

KESTRUNE_SOURCE_SHA256="b9eb5c1e57ca2ef6b2560dd0e13822dd5a51e437b8f5a6c421b099d621d2bffb  vst3sdk_3.7.10.14+~4.13.3.orig-base.tar.gz
f4699e910a67e585d7d177b2a48f6aa43706b3f073c8e454615f094484374349  vst3sdk_3.7.10.14+~4.13.3.orig-cmake.tar.gz
fd426c6b26ef93fdfdc8aef7e9b836c1bf43f25b8a1ef4c0642a41fb9250ab8a  vst3sdk_3.7.10.14+~4.13.3.orig-pluginterfaces.tar.gz
ca1f70406b36f0763c799085c67deed5befc69514cc2b9cacb804512e95db335  vst3sdk_3.7.10.14+~4.13.3.orig-public-sdk.tar.gz" \
  "$root/tools/debian-source.sh" trixie "vst3sdk=$version" "$tree" --components "${components[@]}"
# The SDK's own folder name (the component's name cannot hold a dot).
mv "$tree/public-sdk" "$tree/public.sdk"
touch "$tree/.kestrune-unpacked"
echo "$tree"
