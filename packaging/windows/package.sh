#!/usr/bin/env bash
# Makes the Windows release artefacts from a finished Windows build (tools/windows/windows.sh),
# with the build's install rules (packaging/windows/CMakeLists.txt):
#   dist/kestrune-<version>-windows-x64-setup.exe   the installer (NSIS, Kestrune.nsi)
#   dist/kestrune-<version>-windows-x64.zip         the same files for copying by hand
# then installs, uses and uninstalls the installer under Wine (tests/windows/installer.sh).
# Usage: packaging/windows/package.sh BUILD_DIR DIST_DIR
# SOURCE_DATE_EPOCH fixes the time stamps in the .zip.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
dist=$(cd "$2" && pwd)
: "${SOURCE_DATE_EPOCH:=$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
name="kestrune-$version-windows-x64"
work="$build/package"
stage="$work/stage"
say() { printf 'package (windows): %s\n' "$*" >&2; }

rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$stage" > /dev/null
while IFS= read -r -d '' f; do
  case "$(file -b "$f")" in
    PE32+*) x86_64-w64-mingw32-strip --strip-unneeded "$f" ;;
  esac
done < <(find "$stage" -type f -print0)

# The uninstaller's list: every file, then every folder deepest first, by where the
# installer puts the stage's three top folders.
windows_path() {
  local path=${1//\//\\}
  case "$path" in
    VST3\\*) echo "\$COMMONFILES64\\$path" ;;
    "VST3 Presets"\\*) echo "\$APPDATA\\$path" ;;
    Kestrune\\*) echo "\$INSTDIR\\${path#Kestrune\\}" ;;
  esac
}
{
  echo "; Written by package.sh: every file the installer puts on the machine."
  (cd "$stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) | while IFS= read -r f; do
    echo "Delete \"$(windows_path "$f")\""
  done
  (cd "$stage" && find . -mindepth 2 -type d | sed 's|^\./||' | LC_ALL=C sort -r) | while IFS= read -r d; do
    echo "RMDir \"$(windows_path "$d")\""
  done
} > "$work/files.nsh"

say "the installer"
makensis -V2 -NOCD "-DVERSION=$version" "-DSTAGE=$stage" "-DFILES=$work/files.nsh" \
  "-DOUTFILE=$dist/$name-setup.exe" "$here/Kestrune.nsi" >&2

say "the .zip"
rm -rf "$work/zip" "$dist/$name.zip"
mkdir -p "$work/zip/$name"
cp -r "$stage/." "$work/zip/$name/"
cp "$here/README.txt" "$work/zip/$name/"
find "$work/zip" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
(cd "$work/zip" && find "$name" | LC_ALL=C sort | TZ=UTC zip -q -X -@ "$dist/$name.zip")

(cd "$dist" && sha256sum "$name-setup.exe" "$name.zip") > "$dist/SHA256SUMS-windows"
say "$(cd "$dist" && ls -l "$name-setup.exe" "$name.zip" | awk '{ print $9 ": " $5 " bytes" }' | paste -sd ';')"

"$root/tests/windows/installer.sh" "$dist/$name-setup.exe" "$stage"
