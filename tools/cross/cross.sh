#!/usr/bin/env bash
# The cross build for another architecture, called by ./kestrune for `--arch ARCH`:
#
#   tools/cross/cross.sh ARCH setup|build|test|package [CTEST ARGS...]
#
# ARCH is a Debian architecture; arm64 (64-bit ARM Linux, aarch64) is the one supported.
#   setup  installs Debian's cross compiler, qemu's user-mode emulator and the arm64 builds
#          of the libraries the project links (multiarch, beside the machine's own)
#   build  configures build-arm64/ with cmake/toolchains/aarch64-linux-gnu.cmake and builds
#          the release and the suites run under emulation, then checks that every product is an aarch64
#          binary, that no host library crept into the link and that no compiler flag lets
#          the compiler fuse or reorder floating-point operations
#   test   builds, then runs under emulation (qemu-aarch64-static, never through binfmt):
#          the engine's output against the x86-64 build's, bit for bit; the suites labelled
#          "emulated"; the demo riser rendered through the aarch64 VST3 against the x86-64
#          render; and the aarch64 LV2 and VST3 descriptions against the x86-64 ones.
#   package builds, then the Debian package and the portable archive in dist/ (below)
#   validate builds, then Steinberg's VST3 validator on the VST3 bundle, under emulation
#          (vst3sdk/validate.sh)
#
# The environment carries KESTRUNE_JUCE_DIR and KESTRUNE_CCACHE_DIR (set by ./kestrune) and, optionally,
# KESTRUNE_BUILD_DIR (the x86-64 build) and KESTRUNE_CROSS_BUILD_DIR (default build-ARCH).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
arch=${1:?usage: cross.sh ARCH setup|build|test|package|validate}
cmd=${2:?usage: cross.sh ARCH setup|build|test|package|validate}
shift 2

case "$arch" in
  arm64) triplet=aarch64-linux-gnu; machine="ARM aarch64"; vst3_folder=aarch64-linux ;;
  *) echo "kestrune: no cross build for '$arch' (known: arm64)" >&2; exit 2 ;;
esac

juce_dir=${KESTRUNE_JUCE_DIR:?KESTRUNE_JUCE_DIR must name the JUCE tree}
build_dir=${KESTRUNE_CROSS_BUILD_DIR:-"$root/build-$arch"}
host_build_dir=${KESTRUNE_BUILD_DIR:-"$root/build"}
toolchain="$root/cmake/toolchains/$triplet.cmake"
# As CMake runs the build's programs (cmake/toolchains/, tools/cross/CMakeLists.txt).
emulator=(timeout 300 qemu-aarch64-static -E "LD_PRELOAD=$build_dir/emulation/libplain-mutexes.so")

# For the build machine: the cross compiler, the emulator and `file`. For the target: the
# arm64 builds of the libraries in ./kestrune's list (the benchmarks are not built).
host_packages=("g++-$triplet" qemu-user-static file)
target_packages=(libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev
                 libxext-dev libpng-dev libjpeg-dev zlib1g-dev libgtest-dev libasound2-dev libjack-jackd2-dev
                 liblilv-dev lv2-dev)

say() { printf '\033[1mkestrune (%s):\033[0m %s\n' "$arch" "$*" >&2; }
fail() { say "$*"; exit 1; }

# Runs a stage and says how long it took.
timed() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  say "$name: $((SECONDS - start)) s"
}

setup() {
  local sudo="" missing=() p
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    say "adding the Debian architecture $arch"
    $sudo dpkg --add-architecture "$arch"
  fi
  for p in "${host_packages[@]}" "${target_packages[@]/%/:$arch}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  say "installing Debian packages: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

configure() {
  local image_libs
  image_libs=$("$root/tools/image-libs.sh" "$arch")
  if [ ! -f "$build_dir/build.ninja" ] || ! grep -q "KESTRUNE_JUCE_DIR:PATH=$juce_dir\$" "$build_dir/CMakeCache.txt" ||
    ! grep -q "KESTRUNE_IMAGE_LIBS:PATH=$image_libs\$" "$build_dir/CMakeCache.txt" ||
    ! grep -q "KESTRUNE_WERROR:BOOL=${KESTRUNE_WERROR:-OFF}\$" "$build_dir/CMakeCache.txt" ||
    ! grep -q "KESTRUNE_CCACHE_DIR:PATH=${KESTRUNE_CCACHE_DIR:-}\$" "$build_dir/CMakeCache.txt"; then
    cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_TOOLCHAIN_FILE=$toolchain" \
      "-DKESTRUNE_JUCE_DIR=$juce_dir" "-DKESTRUNE_IMAGE_LIBS=$image_libs" "-DKESTRUNE_WERROR=${KESTRUNE_WERROR:-OFF}" \
      "-DKESTRUNE_CCACHE_DIR=${KESTRUNE_CCACHE_DIR:-}" -DKESTRUNE_BUILD_BENCHMARKS=OFF >&2
  fi
  # Every library and include folder of the link and compile lines is the target's.
  if grep -n "/x86_64-linux-gnu" "$build_dir/build.ninja" >&2; then
    fail "build-$arch names host (x86-64) libraries or headers (above)"
  fi
}

vst3_bundle() { echo "$1/plugin/Kestrune_artefacts/Release/VST3/Kestrune.vst3"; }

# Every product is a binary for the target machine, in its format's layout.
check_products() {
  local f products=(
    "$(vst3_bundle "$build_dir")/Contents/$vst3_folder/Kestrune.so"
    "$build_dir/Kestrune.lv2/Kestrune.so"
    "$build_dir/plugin/Kestrune_artefacts/Release/Standalone/Kestrune"
    "$build_dir/render/kestrune-render")
  for f in "${products[@]}"; do
    [ -f "$f" ] || fail "missing: $f"
    file -b "$f" | grep -q "$machine" || fail "not an $machine binary: $f ($(file -b "$f"))"
    say "${f#"$build_dir"/}: $(file -b "$f" | cut -d, -f1-2)"
  done
  [ -f "$(vst3_bundle "$build_dir")/Contents/Resources/moduleinfo.json" ] || fail "the VST3 bundle has no moduleinfo.json"
}

# Nothing lets the compiler reorder, fuse or approximate floating-point operations: no such
# flag anywhere, and -ffp-contract=off on every file of the plug-in's shared code (the
# engine, the processor and the framework's modules), the wrappers and the tools.
check_fp_flags() {
  local commands="$build_dir/compile_commands.json"
  if grep -oE -- "-(ffast-math|Ofast|funsafe-math-optimizations|fassociative-math|freciprocal-math|ffinite-math-only|fno-signed-zeros|fno-trapping-math|ffp-contract=(fast|on))" \
    "$commands" | sort -u | grep .; then
    fail "a compiler flag above lets the compiler change floating-point results"
  fi
  local unguarded
  unguarded=$(grep '"command"' "$commands" | grep -v -- "-ffp-contract=off" | grep -oE '"file": *"[^"]*"|-o [^ ]*' |
    grep -E "/(Kestrune|Kestrune_VST3|Kestrune_Standalone|kestrune_lv2|kestrune-render)\.dir/" || true)
  [ -z "$unguarded" ] || fail "compiled without -ffp-contract=off: $unguarded"
}

build() {
  setup
  configure
  say "building in $build_dir ($(nproc) jobs)"
  cmake --build "$build_dir" --parallel "$(nproc)" --target kestrune_release kestrune_emulated_suites
  check_products
  check_fp_flags
}

# The engine renders a table of cases on both machines; the x86-64 build writes its output
# and the aarch64 build, under emulation, compares it bit for bit.
compare_engine() {
  local reference="$build_dir/cross-arch/x86_64"
  rm -rf "$reference"
  mkdir -p "$reference"
  KESTRUNE_CROSS_ARCH_WRITE="$reference" "$host_build_dir/tests/kestrune_engine_tests" \
    --gtest_filter='CrossArchitecture.*' --gtest_brief=1
  KESTRUNE_CROSS_ARCH_COMPARE="$reference" "${emulator[@]}" "$build_dir/tests/kestrune_engine_tests" \
    --gtest_filter='CrossArchitecture.*' --gtest_brief=1
}

# The demo riser (as ./kestrune demo renders it: keep the two in step) through each
# machine's own VST3 bundle.
# The plug-in seeds its noise randomly, so the renders agree in length and level, not in
# samples.
render_demo() {
  local out=$1
  shift
  "$@" --in pink-loop --seconds 8 --preset "Whistling Sweep" --ramp freq=150:9000:exp --ramp noise=-24:0 \
    --ramp mix=20:70 --out "$out"
}

# "peak P dBFS, RMS R dBFS" of a render's report, as "P R".
levels() {
  sed -nE 's/^peak (-?[0-9]+\.[0-9]) dBFS, RMS (-?[0-9]+\.[0-9]) dBFS$/\1 \2/p' "$1"
}

compare_render() {
  local dir="$build_dir/render"
  mkdir -p "$dir"
  render_demo "$dir/x86_64.wav" "$host_build_dir/render/kestrune-render" --plugin "$(vst3_bundle "$host_build_dir")" \
    > "$dir/x86_64.txt"
  render_demo "$dir/$triplet.wav" "${emulator[@]}" "$build_dir/render/kestrune-render" \
    --plugin "$(vst3_bundle "$build_dir")" > "$dir/$triplet.txt"

  local host_levels target_levels
  host_levels=$(levels "$dir/x86_64.txt")
  target_levels=$(levels "$dir/$triplet.txt")
  [ -n "$host_levels" ] || fail "the x86-64 render reported no finite levels: $(cat "$dir/x86_64.txt")"
  [ -n "$target_levels" ] || fail "the $triplet render reported no finite levels: $(cat "$dir/$triplet.txt")"
  say "demo render, x86-64: peak/RMS $host_levels dBFS, $(stat -c %s "$dir/x86_64.wav") bytes"
  say "demo render, $triplet: peak/RMS $target_levels dBFS, $(stat -c %s "$dir/$triplet.wav") bytes"

  # The same length to the byte (same format, same frames), and levels within what the
  # noise's random seeds move them: five x86-64 renders gave the same figures to 0.1 dB.
  [ "$(stat -c %s "$dir/x86_64.wav")" = "$(stat -c %s "$dir/$triplet.wav")" ] || fail "the renders differ in length"
  awk -v a="$host_levels" -v b="$target_levels" 'BEGIN {
    split(a, x, " "); split(b, y, " ")
    dp = x[1] - y[1]; dr = x[2] - y[2]
    if (dp < 0) dp = -dp
    if (dr < 0) dr = -dr
    exit !(dp <= 0.5 && dr <= 0.2) }' || fail "the renders' levels differ by more than the noise explains"
}

# The aarch64 description writers ran under emulation; their output must be the x86-64
# one's, byte for byte.
compare_descriptions() {
  diff -r -x '*.so' "$host_build_dir/Kestrune.lv2" "$build_dir/Kestrune.lv2" ||
    fail "the LV2 descriptions differ"
  diff "$(vst3_bundle "$host_build_dir")/Contents/Resources/moduleinfo.json" \
    "$(vst3_bundle "$build_dir")/Contents/Resources/moduleinfo.json" || fail "the VST3 moduleinfo.json files differ"
  say "LV2 description ($(cd "$build_dir/Kestrune.lv2" && ls -- *.ttl | tr '\n' ' ')) and VST3 moduleinfo.json: identical"
}

run_tests() {
  timed "$arch build" build
  # The x86-64 side of the comparisons.
  timed "x86-64 build" "$root/kestrune" build --juce-dir "$juce_dir" >&2
  say "engine output against the x86-64 build"
  timed "engine comparison" compare_engine
  say "the suites labelled \"emulated\", under qemu-aarch64-static"
  timed "emulated suites" ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" -L emulated -E '^CrossArchitecture\.' "$@"
  say "not run under emulation: the editor and Standalone suites (they need an X display),"
  say "  the LV2 suite (the machine's own x86-64 lilv tools load the bundle), the render tool's suite (it"
  say "  starts the tool as a child process, which would need binfmt) and the concurrency suite (a timed"
  say "  race check, meaningful only natively)"
  timed "render comparison" compare_render
  compare_descriptions
}

# The release artefacts from the same install rules as the machine's own (tools/package.sh),
# with the target's strip and dpkg's cross-architecture settings (dpkg-shlibdeps reads the
# arm64 libraries' package data and uses aarch64-linux-gnu-objdump); then lintian, and the
# packaged VST3 bundle under the emulated host tests; and every binary's libraries and symbol
# versions against the allow-list.
package() {
  timed "$arch build" build
  say "making the $arch release artefacts in $root/dist"
  timed "$arch packaging" env DEB_HOST_ARCH="$arch" KESTRUNE_DEB_ARCH="$arch" KESTRUNE_STRIP="$triplet-strip" \
    "$root/tools/package.sh" "$build_dir" "$root/dist"
  local deb payload
  deb=$(ls "$root"/dist/kestrune_*_"$arch".deb | sort -V | tail -1)
  say "lintian on $(basename "$deb") ($(stat -c %s "$deb") bytes)"
  lintian --fail-on error,warning "$deb"
  lintian --fail-on none --display-info --show-overrides "$deb"
  "$root/tests/package/check-dependencies.sh" "$deb"
  payload=$(mktemp -d)
  trap 'rm -rf "$payload"' RETURN
  dpkg-deb -x "$deb" "$payload"
  while IFS= read -r -d '' f; do
    file -b "$f" | grep -q "$machine" || fail "not an $machine binary in the package: ${f#"$payload"}"
  done < <(find "$payload" -type f \( -name '*.so' -o -path '*/bin/*' \) -print0)
  KESTRUNE_VST3="$payload/usr/lib/vst3/Kestrune.vst3" "${emulator[@]}" "$build_dir/tests/kestrune_host_tests" \
    --gtest_brief=1
}

case "$cmd" in
  setup) setup ;;
  build) timed "$arch build" build ;;
  test) run_tests "$@" ;;
  package) package ;;
  validate) timed "$arch build" build; "$root/vst3sdk/validate.sh" "$arch" "$build_dir" ;;
  *) fail "'$cmd' has no cross build (known: setup, build, test, package, validate)" ;;
esac
