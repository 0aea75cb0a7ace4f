#!/usr/bin/env bash
# The Linux and the Windows builds side by side (run by tests/windows/run.sh, under Wine):
#   - every factory preset as each build writes it: the same bytes (a preset holds the
#     plug-in's saved state, so the state format is the same on both systems);
#   - every preset written by one build, loaded by the other build's render tool through its
#     own VST3: the same parameter values, and a 4-second render of the same level (RMS
#     within 1 dB, peaks within 6 dB). The noise's random seeds move a short render's level
#     on one system: over thirty Linux renders, White Wash's peak by 3.6 dB (-7.0 to -3.4
#     dBFS) with its RMS at -19.3 each time, and the brown presets' RMS by up to 0.6 dB
#     (Deep Growl: -22.6 to -22.0). The levels still catch a wrong gain, a blow-up or silence;
#     the values are compared exactly;
#   - the demo riser (as ./kestrune demo renders it) through each build's VST3: the same
#     length to the byte and the same level. The plug-in seeds its noise randomly, so renders
#     agree in level, not in samples (the engine's samples are compared by CrossArchitecture).
#
#   tests/windows/exchange.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR   (WINEPREFIX and DISPLAY set)
set -euo pipefail

windows_build=$(cd "$1" && pwd)
linux_build=$(cd "$2" && pwd)
say() { printf '\033[1mexchange:\033[0m %s\n' "$*" >&2; }
fail() { say "FAIL: $*"; exit 1; }

linux_render=("$linux_build/render/kestrune-render" --plugin "$linux_build/plugin/Kestrune_artefacts/Release/VST3/Kestrune.vst3")
windows_render=(wine "$windows_build/render/kestrune-render.exe" --plugin
  "$(winepath -w "$windows_build/plugin/Kestrune_artefacts/Release/VST3/Kestrune.vst3")")
work="$windows_build/exchange"
rm -rf "$work"
mkdir -p "$work"

source "$(dirname "$0")/../../render/report.sh"
levels() { report_levels "$1"; }
# The values a render reports after loading its preset.
values() { sed -nE 's/^preset [^:]*: (.*[^\r])\r?$/\1/p' "$1"; }
# render SIDE OUT.wav ARGS...: SIDE is linux or windows; the report goes to OUT.txt.
render() {
  local side=$1 out=$2
  shift 2
  if [ "$side" = linux ]; then
    "${linux_render[@]}" "$@" --out "$out" > "${out%.wav}.txt"
  else
    "${windows_render[@]}" "$@" --out "$(winepath -w "$out")" > "${out%.wav}.txt"
  fi
}

linux_presets="$linux_build/presets/vst3"
windows_presets="$windows_build/presets/vst3"
count=0
for preset in "$linux_presets"/*.vstpreset; do
  name=$(basename "$preset" .vstpreset)
  cmp -s "$preset" "$windows_presets/$name.vstpreset" || fail "$name: the builds write different preset files"
  render windows "$work/$name-windows.wav" --seconds 4 --preset "$(winepath -w "$preset")"
  render linux "$work/$name-linux.wav" --seconds 4 --preset "$windows_presets/$name.vstpreset"
  [ -n "$(values "$work/$name-linux.txt")" ] || fail "$name: the Linux render reported no values"
  [ "$(values "$work/$name-windows.txt")" = "$(values "$work/$name-linux.txt")" ] ||
    fail "$name: the values differ: Windows '$(values "$work/$name-windows.txt")', Linux '$(values "$work/$name-linux.txt")'"
  same_level "$(levels "$work/$name-windows.txt")" "$(levels "$work/$name-linux.txt")" 6.0 1.0 ||
    fail "$name: Windows renders at $(levels "$work/$name-windows.txt"), Linux at $(levels "$work/$name-linux.txt") (peak, RMS dBFS)"
  say "$name: same file, same values ($(values "$work/$name-linux.txt")), peak/RMS Windows $(levels "$work/$name-windows.txt"), Linux $(levels "$work/$name-linux.txt")"
  count=$((count + 1))
done
[ "$count" -gt 0 ] || fail "no presets in $linux_presets"

render linux "$work/demo-linux.wav" "${demo_render_options[@]}" --preset "$linux_presets/Whistling Sweep.vstpreset"
render windows "$work/demo-windows.wav" "${demo_render_options[@]}" --preset "$(winepath -w "$windows_presets/Whistling Sweep.vstpreset")"
[ "$(stat -c %s "$work/demo-linux.wav")" = "$(stat -c %s "$work/demo-windows.wav")" ] || fail "the demo renders differ in length"
same_level "$(levels "$work/demo-windows.txt")" "$(levels "$work/demo-linux.txt")" ||
  fail "the demo: Windows $(levels "$work/demo-windows.txt"), Linux $(levels "$work/demo-linux.txt")"
say "demo riser: $(stat -c %s "$work/demo-linux.wav") bytes each, peak/RMS Windows $(levels "$work/demo-windows.txt"), Linux $(levels "$work/demo-linux.txt")"
say "passed: $count presets both ways and the demo riser"
