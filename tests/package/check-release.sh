#!/usr/bin/env bash
# Release checks on the artefacts in dist/ (./kestrune package makes them, then runs these
# through ctest -L package). One check per call:
#   check-release.sh CHECK DIST_DIR BUILD_DIR
# CHECK: lintian | dependencies | metadata | payload-vst3 | payload-lv2 | payload-render | payload-standalone
#        | archive | apt-round-trip
set -euo pipefail

check=$1
dist=$(cd "$2" && pwd)
build=$(cd "$3" && pwd)
arch=$(dpkg --print-architecture)
deb=$(ls "$dist"/kestrune_*_"$arch".deb 2>/dev/null | sort -V | tail -1)
tarball=$(ls "$dist"/kestrune-*-linux-"$(uname -m)".tar.gz 2>/dev/null | sort -V | tail -1)
[ -n "$deb" ] || { echo "no kestrune_*_$arch.deb in $dist: run ./kestrune package" >&2; exit 1; }
app_id=com.example.tarnwell.kestrune
lv2_uris=(https://tarnwell.example.com/plugins/kestrune https://tarnwell.example.com/plugins/kestrune-mono)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The package's payload, unpacked the way dpkg would install it, into $work/root.
extract() { dpkg-deb -x "$deb" "$work/root"; }

case "$check" in
  lintian)
    # No errors and no warnings; then the info-level tags and the overrides, for the record.
    lintian --fail-on error,warning "$deb"
    lintian --fail-on none --display-info --show-overrides "$deb"
    ;;

  dependencies)
    # Every binary's shared libraries and symbol versions, against the allow-list.
    "$(dirname "$0")/check-dependencies.sh" "$deb"
    ;;

  metadata)
    extract
    desktop-file-validate "$work/root/usr/share/applications/$app_id.desktop"
    appstreamcli validate --no-net --pedantic "$work/root/usr/share/metainfo/$app_id.metainfo.xml"
    version=$(dpkg-deb -f "$deb" Version)
    grep -q "<release version=\"${version%-*}\"" "$work/root/usr/share/metainfo/$app_id.metainfo.xml" ||
      fail "the software-centre listing does not name release ${version%-*}"
    for page in kestrune kestrune-render; do
      zcat "$work/root/usr/share/man/man1/$page.1.gz" | grep -q "Kestrune ${version%-*}" ||
        fail "man page $page(1) does not carry version ${version%-*}"
    done
    ;;

  payload-vst3)
    # The project's host-level VST3 tests, pointed at the packaged bundle; the factory
    # presets in the shared folder where hosts look for them.
    extract
    presets=$(ls "$work/root/usr/share/vst3/presets/Tarnwell/Kestrune/"*.vstpreset | wc -l)
    [ "$presets" -ge 8 ] || fail "the package has $presets VST3 presets"
    KESTRUNE_VST3="$work/root/usr/lib/vst3/Kestrune.vst3" "$build/tests/kestrune_host_tests"
    ;;

  payload-lv2)
    extract
    export LV2_PATH="$work/root/usr/lib/lv2"
    listed=$(lv2ls)
    for uri in "${lv2_uris[@]}"; do
      grep -qx "$uri" <<< "$listed" || fail "lv2ls does not list $uri from the package"
      controls=$(lv2info "$uri" | grep -c 'lv2core#ControlPort$' || true)
      [ "$controls" -eq 8 ] || fail "$uri has $controls control ports, not 8"
      presets=$(lv2info "$uri" | awk '/^\tPresets:/ { listing = 1; next } listing && NF == 0 { exit } listing { n++ } END { print n + 0 }')
      [ "$presets" -ge 8 ] || fail "$uri lists $presets factory presets"
    done
    echo "lv2ls lists ${#lv2_uris[@]} plug-ins from the package, each with 8 control ports and its presets"
    ;;

  payload-render)
    # The packaged render tool finds the packaged bundle beside it and renders the demo.
    extract
    "$work/root/usr/bin/kestrune-render" --in pink-loop --seconds 8 --preset "Whistling Sweep" \
      --ramp freq=150:9000:exp --ramp noise=-24:0 --ramp mix=20:70 --out "$work/demo.wav"
    [ -s "$work/demo.wav" ] || fail "no demo written"
    ;;

  payload-standalone)
    extract
    KESTRUNE_STANDALONE="$work/root/usr/bin/kestrune" "$build/tests/kestrune_standalone_tests" \
      --gtest_filter='Standalone.OpensItsWindowAndQuitsCleanlyOnRequest'
    ;;

  archive)
    # The archive holds the package's tree under kestrune-<version>/; install.sh puts it in
    # a home folder and uninstall.sh takes every file out again.
    [ -n "$tarball" ] || fail "no archive for $(uname -m) in $dist"
    mkdir "$work/unpacked"
    tar -C "$work/unpacked" -xzf "$tarball"
    top=$(ls "$work/unpacked")
    version=$(dpkg-deb -f "$deb" Version)
    [ "$top" = "kestrune-${version%-*}" ] || fail "archive top folder is '$top'"
    extract
    diff <(cd "$work/root/usr" && find . -type f | sort) \
      <(cd "$work/unpacked/$top" && find . -type f ! -path ./install.sh ! -path ./uninstall.sh ! -path ./README | sort) ||
      fail "the archive's tree differs from the package's"
    home="$work/home"
    mkdir -p "$home"
    HOME="$home" PATH=/usr/bin:/bin "$work/unpacked/$top/install.sh" > "$work/install.log"
    cat "$work/install.log"
    grep -q "not on your PATH" "$work/install.log" || fail "install.sh did not say ~/.local/bin is off the PATH"
    for f in .vst3/Kestrune.vst3/Contents/"$(uname -m)"-linux/Kestrune.so .lv2/Kestrune.lv2/manifest.ttl \
      .local/bin/kestrune .local/bin/kestrune-render .local/share/applications/$app_id.desktop \
      .local/share/icons/hicolor/256x256/apps/$app_id.png .local/share/man/man1/kestrune.1.gz \
      .vst3/presets/Tarnwell/Kestrune/Init.vstpreset; do
      [ -e "$home/$f" ] || fail "install.sh did not install ~/$f"
    done
    grep -qx "Exec=$home/.local/bin/kestrune" "$home/.local/share/applications/$app_id.desktop" ||
      fail "the menu entry does not start ~/.local/bin/kestrune"
    HOME="$home" "$home/.local/bin/kestrune-render" --in silence --seconds 1 --out "$work/installed.wav" --quiet
    mkdir -p "$home/.config" && echo settings > "$home/.config/Kestrune.settings"
    HOME="$home" "$work/unpacked/$top/uninstall.sh"
    [ -e "$home/.config/Kestrune.settings" ] || fail "uninstall.sh removed the settings without --purge"
    HOME="$home" "$work/unpacked/$top/uninstall.sh" --purge
    left=$(find "$home" -type f)
    [ -z "$left" ] || fail "uninstall.sh left files behind: $left"
    ;;

  apt-round-trip)
    # Install the package with apt, find the plug-in where hosts look, purge it, and leave
    # the machine as it was: the same packages and not one file of Kestrune's behind.
    if [ "$(id -u)" -ne 0 ]; then
      echo "skipped: installing a package needs root"
      exit 0
    fi
    if dpkg-query -W -f='${Status}' kestrune 2>/dev/null | grep -q installed; then
      echo "skipped: a kestrune package is already installed on this machine"
      exit 0
    fi
    dpkg-query -W -f='${Package}:${Architecture}\n' | sort > "$work/packages.before"
    find /usr /etc -xdev 2>/dev/null | sort > "$work/files.before"
    restore() {
      local status=$?
      apt-get purge -y -qq kestrune > /dev/null 2>&1 || true
      dpkg-query -W -f='${Package}:${Architecture}\n' | sort > "$work/packages.after"
      mapfile -t added < <(comm -13 "$work/packages.before" "$work/packages.after")
      [ ${#added[@]} -eq 0 ] || apt-get purge -y -qq "${added[@]}" > /dev/null 2>&1 || true
      rm -rf "$work"
      exit "$status"
    }
    trap restore EXIT
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" | tail -3
    LV2_PATH=/usr/lib/lv2 lv2ls | grep -qx "${lv2_uris[0]}" || fail "lv2ls does not find Kestrune in /usr/lib/lv2"
    [ -x /usr/bin/kestrune ] || fail "/usr/bin/kestrune is missing"
    installed_files=$(dpkg -L kestrune | wc -l)
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q kestrune | tail -1
    find /usr /etc -xdev 2>/dev/null | sort > "$work/files.after"
    leftover=$(comm -13 "$work/files.before" "$work/files.after" | grep -i kestrune || true)
    [ -z "$leftover" ] || fail "purge left files behind: $leftover"
    ! dpkg-query -W kestrune > /dev/null 2>&1 || dpkg-query -W -f='${Status}' kestrune | grep -q not-installed ||
      fail "kestrune is still known to dpkg after purge"
    echo "installed $installed_files paths with apt, found the LV2 plug-in in /usr/lib/lv2, purged without a trace"
    ;;

  *)
    echo "unknown check '$check'" >&2
    exit 2
    ;;
esac
