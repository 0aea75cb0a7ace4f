#!/usr/bin/env bash
# The Windows x64 cross build, called by ./kestrune for `--os windows`:
#
#   tools/windows/windows.sh setup|build|test|package
#
#   setup    installs Debian's MinGW-w64 cross compiler, Wine and NSIS (on an older Debian
#            machine, as root: makes the Debian 13 system that holds them, below)
#   build    fetches the JUCE tree with the MinGW fixes (juce/fetch.sh windows), builds
#            libjpeg, libpng and zlib for Windows (tools/image-libs.sh windows), configures
#            build-windows/ with cmake/toolchains/x86_64-w64-mingw32.cmake and builds the
#            VST3 bundle, the Standalone Kestrune.exe, kestrune-render.exe and the suites that
#            run under Wine; then checks that every product is a 64-bit Windows binary that
#            needs no DLL beyond Windows' own
#   test     builds, then runs those suites under Wine (tests/windows/run.sh)
#   package  builds, then makes the installer and the .zip in dist/ (packaging/windows/)
#            and installs, uses and uninstalls the installer under Wine
#   validate builds, then Steinberg's VST3 validator, built with MinGW-w64, on the VST3
#            bundle under Wine (vst3sdk/validate.sh)
#
# It needs MinGW-w64's headers 12 or later (Debian 13's): on an older Debian machine, as
# root, it runs itself in a Debian 13 system (tools/debian-chroot.sh) with the checkout at
# the same path, and the compiler cache in KESTRUNE_CCACHE_DIR-windows.
# The environment carries KESTRUNE_CCACHE_DIR and SOURCE_DATE_EPOCH (set by ./kestrune) and,
# optionally, KESTRUNE_WINDOWS_BUILD_DIR (default build-windows) and KESTRUNE_BUILD_DIR (the
# machine's own build, which the comparisons read).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
cmd=${1:?usage: windows.sh setup|build|test|package|validate}
shift
build_dir=${KESTRUNE_WINDOWS_BUILD_DIR:-"$root/build-windows"}
toolchain="$root/cmake/toolchains/x86_64-w64-mingw32.cmake"

say() { printf '\033[1mkestrune (windows):\033[0m %s\n' "$*" >&2; }
fail() { say "$*"; exit 1; }

# The build machine's packages: the cross compiler and Windows headers, what JUCE's own
# helper (juceaide, built for the build machine) needs, GoogleTest's source for the suites,
# Wine to run what the build makes, NSIS and zip for the release artefacts.
packages=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev g++ cmake ninja-build pkg-config ccache lld
          dpkg-dev patch file git ca-certificates googletest libfreetype-dev libfontconfig1-dev
          libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libpng-dev libjpeg-dev
          zlib1g-dev wine wine64 fonts-wine nsis zip unzip xvfb xauth)

# Debian 13 or later: MinGW-w64 12 or later, the first with the Direct2D headers
# (d2d1_3.h) JUCE's Windows code needs.
release_new_enough() {
  local version
  version=$(cut -d. -f1 /etc/debian_version 2> /dev/null || echo 0)
  [[ $version =~ ^[0-9]+$ ]] && [ "$version" -ge 13 ] || [[ $version == *sid* ]] || grep -q trixie /etc/debian_version 2> /dev/null
}

# On an older Debian machine: the same command in a Debian 13 system, with the checkout (and
# so the build folder and the JUCE tree) at the same path and the compiler cache kept
# between runs.
run_in_debian_13() {
  make_debian_13_system
  chroot_enter trixie "${packages[@]}"
  mkdir -p "$jail$root"
  mount --bind "$root" "$jail$root"
  local cache=""
  if [ -n "${KESTRUNE_CCACHE_DIR:-}" ]; then
    cache=$KESTRUNE_CCACHE_DIR-windows
    mkdir -p "$cache" "$jail$cache"
    mount --bind "$cache" "$jail$cache"
  fi
  local status=0
  in_jail env "KESTRUNE_CCACHE_DIR=$cache" "KESTRUNE_WERROR=${KESTRUNE_WERROR:-OFF}" \
    "SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-}" "KESTRUNE_WINDOWS_BUILD_DIR=$build_dir" \
    "KESTRUNE_BUILD_DIR=${KESTRUNE_BUILD_DIR:-$root/build}" KESTRUNE_LINUX_BUILT=1 \
    "$root/tools/windows/windows.sh" "$cmd" "$@" || status=$?
  chroot_leave
  exit "$status"
}

setup() {
  local missing=() p sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2> /dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  say "installing Debian packages: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" > /dev/null
}

# Wine keeps its Windows folders in a prefix of the build's own; nothing of the user's.
export WINEPREFIX="$build_dir/wine"
export WINEDEBUG=-all

configure() {
  local juce image_libs
  juce=$("$root/juce/fetch.sh" windows)
  image_libs=$("$root/tools/image-libs.sh" windows)
  mkdir -p "$build_dir"
  [ -d "$WINEPREFIX" ] || wineboot -i > /dev/null 2>&1 || true
  if [ ! -f "$build_dir/build.ninja" ] || ! grep -q "KESTRUNE_JUCE_DIR:PATH=$juce\$" "$build_dir/CMakeCache.txt" ||
    ! grep -q "KESTRUNE_WERROR:BOOL=${KESTRUNE_WERROR:-OFF}\$" "$build_dir/CMakeCache.txt" ||
    ! grep -q "KESTRUNE_CCACHE_DIR:PATH=${KESTRUNE_CCACHE_DIR:-}\$" "$build_dir/CMakeCache.txt"; then
    cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_TOOLCHAIN_FILE=$toolchain" \
      "-DKESTRUNE_JUCE_DIR=$juce" "-DKESTRUNE_IMAGE_LIBS=$image_libs" "-DKESTRUNE_WERROR=${KESTRUNE_WERROR:-OFF}" \
      "-DKESTRUNE_CCACHE_DIR=${KESTRUNE_CCACHE_DIR:-}" -DKESTRUNE_BUILD_BENCHMARKS=OFF >&2
  fi
}

vst3_dll() { echo "$build_dir/plugin/Kestrune_artefacts/Release/VST3/Kestrune.vst3/Contents/x86_64-win/Kestrune.vst3"; }

# Every product is a 64-bit Windows binary that imports nothing but Windows' own DLLs (the C
# and C++ runtimes are linked in).
check_products() {
  local f dll products=(
    "$(vst3_dll)"
    "$build_dir/plugin/Kestrune_artefacts/Release/Standalone/Kestrune.exe"
    "$build_dir/render/kestrune-render.exe")
  for f in "${products[@]}"; do
    [ -f "$f" ] || fail "missing: $f"
    file -b "$f" | grep -q "PE32+ executable.*x86-64" || fail "not a 64-bit Windows binary: $f ($(file -b "$f"))"
    for dll in $(x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/^\tDLL Name: //p'); do
      grep -qix "$dll" "$root/tools/windows/system-dlls.txt" || fail "${f#"$build_dir"/} needs $dll, which Windows does not have"
    done
    say "${f#"$build_dir"/}: $(file -b "$f" | cut -d, -f1), $(stat -c %s "$f") bytes"
  done
  [ -f "$build_dir/plugin/Kestrune_artefacts/Release/VST3/Kestrune.vst3/Contents/Resources/moduleinfo.json" ] ||
    fail "the VST3 bundle has no moduleinfo.json"
}

build() {
  setup
  configure
  say "building in $build_dir ($(nproc) jobs)"
  cmake --build "$build_dir" --parallel "$(nproc)" >&2
  check_products
}

# The Debian 13 system, made once and kept (tools/debian-chroot.sh).
make_debian_13_system() {
  [ "$(id -u)" -eq 0 ] || fail "this machine's MinGW-w64 is too old for JUCE (Debian 13 has what it needs); as root this command makes a Debian 13 system to build in"
  source "$root/tools/debian-chroot.sh"
  chroot_base trixie "${packages[@]}"
}

# The comparisons read this machine's own (Linux) build: it is built first, outside any
# Debian 13 system.
if [ "$cmd" = test ] && [ -z "${KESTRUNE_LINUX_BUILT:-}" ]; then
  KESTRUNE_BUILD_DIR=${KESTRUNE_BUILD_DIR:-"$root/build"} "$root/kestrune" build
  export KESTRUNE_LINUX_BUILT=1
fi

if ! release_new_enough; then
  if [ "$cmd" = setup ]; then
    make_debian_13_system
    exit
  fi
  run_in_debian_13 "$@"
fi

case "$cmd" in
  setup) setup ;;
  build) build ;;
  test) build; "$root/tests/windows/run.sh" "$build_dir" "$@" ;;
  package) build; "$root/packaging/windows/package.sh" "$build_dir" "$root/dist" ;;
  validate) build; "$root/vst3sdk/validate.sh" windows "$build_dir" ;;
  *) fail "'$cmd' has no Windows build (known: setup, build, test, package, validate)" ;;
esac
