#!/usr/bin/env bash
# The Windows build's checks under Wine, in a fresh Wine prefix with a private Xvfb display:
#   1. the suites of the Windows build (ctest in WINDOWS_BUILD_DIR): the raw VST3 host checks
#      against the Windows bundle (factory, class IDs, parameters, buses, state, bypass, an
#      overlong block, the editor's view), host misuse and every sample rate, the factory
#      presets as a host loads them, the engine and processor suites, the fuzz seed inputs
#      and regressions replayed, text through DirectWrite and JUCE, and the editor in a host's
#      window and in the Standalone (its pixels at a scale of 2 against the artwork);
#   2. the engine's output against the Linux build's (CrossArchitecture: the sample path bit
#      for bit on the same filter designs, the designs within 1e-5);
#   3. tests/windows/exchange.sh: renders, states and presets between the two builds.
#
#   tests/windows/run.sh WINDOWS_BUILD_DIR [CTEST ARGS...]
# KESTRUNE_BUILD_DIR names the Linux build (default build/ beside this checkout).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: run.sh WINDOWS_BUILD_DIR [CTEST ARGS...]}" && pwd)
shift
linux_build=${KESTRUNE_BUILD_DIR:-"$root/build"}
say() { printf '\033[1mwindows:\033[0m %s\n' "$*" >&2; }

WINEPREFIX=$(mktemp -d /tmp/kestrune-wine.XXXXXX)
export WINEPREFIX WINEDEBUG=-all
cleanup() {
  wineserver -k 2> /dev/null || true
  [ -z "${xvfb:-}" ] || kill "$xvfb" 2> /dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

# A display of its own for Wine's windows, large enough for the editor at 2 (1600 x 800).
# Wine has no composition swap chains for JUCE's Direct2D windows to present through, so
# JUCE's software renderer draws them (a switch of the build's JUCE patches; on Windows
# itself windows keep Direct2D).
display=$((90 + $$ % 100))
while [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 2560x1600x24 -nolisten tcp > /dev/null 2>&1 &
xvfb=$!
export DISPLAY=":$display" JUCE_WINDOWS_RENDERER=software
for _ in $(seq 100); do [ -e "/tmp/.X$display-lock" ] && break; sleep 0.05; done

start=$SECONDS
wineboot -i > /dev/null 2>&1
wineserver -w
# One Wine server for the whole run, so each suite starts in a second, not ten, and Wine's
# own services started now, away from ctest: a service started by a test program would hold
# that test's output open, and ctest would wait for it for ever.
wineserver -p
wine cmd /c exit < /dev/null > /dev/null 2>&1
say "Wine $(wine --version) prefix ready in $((SECONDS - start)) s"

say "1. the Windows build's suites under Wine"
ctest --test-dir "$build" --output-on-failure "$@"

say "2. the engine's output against the Linux build's"
reference="$build/cross-platform/linux"
rm -rf "$reference"
mkdir -p "$reference"
KESTRUNE_CROSS_ARCH_WRITE="$reference" "$linux_build/tests/kestrune_engine_tests" \
  --gtest_filter='CrossArchitecture.*' --gtest_brief=1
# The C library's maths functions differ from glibc's: a few samples may differ in their
# last bits (measured: 32 of 1,088,000 in one case, the largest by about 2e-7; allowed: 1e-5,
# -100 dB below full scale).
KESTRUNE_CROSS_ARCH_SAMPLE_TOLERANCE=1e-5 KESTRUNE_CROSS_ARCH_COMPARE="$reference" wine "$build/tests/kestrune_engine_tests.exe" \
  --gtest_filter='CrossArchitecture.*' --gtest_brief=1

say "3. renders, states and presets between the Linux and Windows builds"
"$root/tests/windows/exchange.sh" "$build" "$linux_build"
