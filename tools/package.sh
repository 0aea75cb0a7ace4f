#!/usr/bin/env bash
# Makes the release artefacts from a finished Release build, using only its CMake install
# rules (packaging/CMakeLists.txt):
#   dist/kestrune_<version>-<revision>_<arch>.deb      the Debian package
#   dist/kestrune-<version>-linux-<machine>.tar.gz     the portable archive, with install.sh
#   dist/SHA256SUMS
# Usage: tools/package.sh BUILD_DIR DIST_DIR
# SOURCE_DATE_EPOCH (./kestrune sets it to the commit's time) fixes every time stamp, so the
# same commit gives the same bytes. Environment for other architectures: KESTRUNE_DEB_ARCH
# (dpkg architecture, default the machine's), KESTRUNE_STRIP (default strip).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
dist=$2
: "${SOURCE_DATE_EPOCH:=$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}"
export SOURCE_DATE_EPOCH
deb_arch=${KESTRUNE_DEB_ARCH:-$(dpkg --print-architecture)}
strip_tool=${KESTRUNE_STRIP:-strip}
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache CMAKE_PROJECT_VERSION)
revision=$(cache KESTRUNE_DEB_REVISION)
case "$deb_arch" in
  amd64) machine=x86_64 ;;
  arm64) machine=aarch64 ;;
  *) machine=$deb_arch ;;
esac
deb_name="kestrune_${version}-${revision}_${deb_arch}.deb"
tar_name="kestrune-${version}-linux-${machine}.tar.gz"
work="$build/package"
say() { printf 'package: %s\n' "$*" >&2; }

# stage DIR PREFIX: the install rules' tree under DIR (DIR/PREFIX/...), binaries stripped, modes and time
# stamps as Debian wants them (directories and programs 0755, everything else 0644).
stage() {
  local dir=$1 prefix=$2
  rm -rf "$dir"
  DESTDIR="$dir" cmake --install "$build" --prefix "$prefix" >/dev/null
  find "$dir" -type d -exec chmod 0755 {} +
  find "$dir" -type f -exec chmod 0644 {} +
  while IFS= read -r -d '' f; do
    case "$(file -b "$f")" in
      *ELF*shared\ object*)
        "$strip_tool" --remove-section=.comment --remove-section=.note --strip-unneeded "$f" ;;
      *ELF*executable*)
        "$strip_tool" --remove-section=.comment --remove-section=.note "$f"
        chmod 0755 "$f" ;;
    esac
  done < <(find "$dir" -type f -print0)
  # The Standalone and the render tool are linked as position-independent executables,
  # which file(1) calls shared objects: their place in bin/ makes them programs.
  find "$dir" -path '*/bin/*' -type f -exec chmod 0755 {} +
}

clamp_times() { find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +; }

mkdir -p "$dist"
dist=$(cd "$dist" && pwd)

# --- The Debian package: the tree under /usr, control data from dpkg's own tools. ---
root_dir="$work/deb/root"
stage "$root_dir" /usr
src="$work/deb/src"
rm -rf "$src"
mkdir -p "$src/debian" "$root_dir/DEBIAN"
cp "$root/packaging/debian/control" "$src/debian/control"
gzip -dc "$root_dir/usr/share/doc/kestrune/changelog.Debian.gz" > "$src/debian/changelog"
# Libraries the binaries link (dpkg-shlibdeps), and the X11 libraries that JUCE opens at run
# time (dlopen, invisible to dpkg-shlibdeps): libX11 and libXext are needed for any window;
# the cursor, screen-layout and render extensions are used when present.
mapfile -t elves < <(find "$root_dir/usr" -type f \( -name '*.so' -o -path '*/bin/*' \))
(cd "$src" && dpkg-shlibdeps -Tdebian/substvars "${elves[@]}")
# Packages that Debian 13 and Ubuntu 24.04 renamed in the 64-bit time transition: each
# becomes "old | new" with the same version bound, so the Depends line resolves on the
# releases before the transition and on those after it.
renamed=(libasound2:libasound2t64 libpng16-16:libpng16-16t64)
for pair in "${renamed[@]}"; do
  sed -i -E "/^shlibs:Depends=/ s/(^|[=, ])${pair%%:*}( \([^)]*\))?(,|$)/\1${pair%%:*}\2 | ${pair#*:}\2\3/" \
    "$src/debian/substvars"
done
{
  echo "dlopen:Depends=libx11-6, libxext6"
  echo "dlopen:Recommends=libxcursor1, libxinerama1, libxrandr2, libxrender1"
} >> "$src/debian/substvars"
(cd "$src" && dpkg-gencontrol -pkestrune -DArchitecture="$deb_arch" -P"$root_dir" -Tdebian/substvars \
  -fdebian/files)
(cd "$root_dir" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) > "$root_dir/DEBIAN/md5sums"
chmod 0644 "$root_dir/DEBIAN/control" "$root_dir/DEBIAN/md5sums"
clamp_times "$root_dir"
rm -f "$dist/$deb_name"
# xz at its highest level: its 64 MiB window sees the four binaries (about 9 MB each, much
# code in common) at once, which makes the package less than half as large.
dpkg-deb --root-owner-group -Zxz -z9 --build "$root_dir" "$dist/$deb_name" >/dev/null
say "wrote $dist/$deb_name"

# --- The portable archive: the same tree under kestrune-<version>/, with install.sh. ---
top="kestrune-$version"
# The install rules write no prefix into any file, so the package's staged /usr tree (already
# stripped, its modes set) is the archive's tree as it stands.
arch_dir="$work/archive"
rm -rf "$arch_dir"
mkdir -p "$arch_dir/$top"
cp -a "$root_dir/usr/." "$arch_dir/$top/"
install -m 0755 "$root/packaging/archive/install.sh" "$root/packaging/archive/uninstall.sh" "$arch_dir/$top/"
sed -e "s/@VERSION@/$version/g" "$root/packaging/archive/README" > "$arch_dir/$top/README"
chmod 0644 "$arch_dir/$top/README"
clamp_times "$arch_dir/$top"
tar -C "$arch_dir" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
  -cf - "$top" | gzip -9n > "$dist/$tar_name"
say "wrote $dist/$tar_name"

# The sums cover every architecture's artefacts of this version in dist/.
(cd "$dist" && sha256sum kestrune_"${version}"-*.deb kestrune-"${version}"-linux-*.tar.gz > SHA256SUMS)
say "wrote $dist/SHA256SUMS"
