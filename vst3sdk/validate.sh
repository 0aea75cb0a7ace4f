#!/usr/bin/env bash
# Steinberg's VST3 validator on a Kestrune.vst3 bundle: builds the validator from the SDK's
# sources (vst3sdk/fetch.sh) for the bundle's platform, runs its extensive suite
# (`validator -e`) and passes only when it reports "0 tests failed". ./kestrune validate
# calls it after building the release; the arm64 and Windows builds' scripts call it with
# their own build folders.
#
#   vst3sdk/validate.sh linux|arm64|windows BUILD_DIR [BUNDLE]
#
# The validator is built in BUILD_DIR/vst3sdk (for arm64 with the cross toolchain, run under
# qemu-aarch64-static; for Windows with MinGW-w64, run under Wine, whose prefix the caller
# sets); BUNDLE defaults to the build's own Kestrune.vst3. The whole report, every test's
# name and result, is BUILD_DIR/vst3sdk/validator.log.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
platform=${1:?usage: validate.sh linux|arm64|windows BUILD_DIR [BUNDLE]}
build_dir=$(cd "${2:?usage: validate.sh linux|arm64|windows BUILD_DIR [BUNDLE]}" && pwd)
bundle=${3:-"$build_dir/plugin/Kestrune_artefacts/Release/VST3/Kestrune.vst3"}
say() { printf '\033[1mvalidator (%s):\033[0m %s\n' "$platform" "$*" >&2; }

toolchain=() run=() exe=validator
case "$platform" in
  linux) ;;
  arm64)
    toolchain=("-DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchains/aarch64-linux-gnu.cmake")
    # As the cross build runs its programs (tools/cross/cross.sh): never through binfmt.
    run=(qemu-aarch64-static -E "LD_PRELOAD=$build_dir/emulation/libplain-mutexes.so")
    ;;
  windows)
    toolchain=("-DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchains/x86_64-w64-mingw32.cmake")
    run=(wine)
    exe=validator.exe
    ;;
  *) say "no validator for '$platform' (known: linux, arm64, windows)"; exit 2 ;;
esac
[ -d "$bundle" ] || { say "no VST3 bundle at $bundle: build the release first"; exit 1; }

sdk=$("$root/vst3sdk/fetch.sh")
dir="$build_dir/vst3sdk"
if [ ! -f "$dir/build.ninja" ] || ! grep -q "VST3_SDK:PATH=$sdk\$" "$dir/CMakeCache.txt"; then
  cmake -S "$root/vst3sdk" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DVST3_SDK=$sdk" \
    "-DKESTRUNE_CCACHE_DIR=${KESTRUNE_CCACHE_DIR:-}" "${toolchain[@]}" > "$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log" >&2; exit 1; }
fi
say "building Steinberg's validator (VST3 SDK $(basename "$sdk" | sed 's/^vst3sdk-//')) in $dir"
cmake --build "$dir" --parallel "$(nproc)" --target validator > "$dir/build.log" 2>&1 || { tail -30 "$dir/build.log" >&2; exit 1; }

say "validator -e $bundle"
log="$dir/validator.log"
status=0
# The SDK puts it in bin/Release/ on Linux, in bin/ with MinGW.
validator=$(find "$dir/bin" -name "$exe" -type f | head -1)
(cd "$dir" && "${run[@]}" "$validator" -e "$bundle") > "$log" 2>&1 || status=$?
sed -i 's/\r$//' "$log" # Windows' line ends, under Wine
# Each test is a "[name]" line followed, some lines later, by its "[Succeeded]" or "[Failed]".
awk '/^\[[^]]*\]$/ && $0 !~ /^\[(Succeeded|Failed)\]$/ { name = $0 }
     /^\[Failed\]$/ { print "failed: " name }' "$log" >&2
result=$(grep -E "^Result: [0-9]+ tests passed, [0-9]+ tests failed" "$log" | tail -1 || true)
if [ "$status" -ne 0 ] || [ -z "$result" ] || ! grep -q ", 0 tests failed" <<< "$result"; then
  tail -40 "$log" >&2
  say "FAILED (exit $status): ${result:-no result line}; the whole report is $log"
  exit 1
fi
say "$result ($(grep -c '^\[Succeeded\]$' "$log") [Succeeded]; the whole report is $log)"
