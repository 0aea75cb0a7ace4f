#!/usr/bin/env bash
# The release on the Debian releases the README names, each in a clean chroot that
# debootstrap makes from the machine's Debian mirror (tools/debian-mirror.sh):
#   - for each SUITE: apt installs the .deb (its Depends must resolve there), then
#     kestrune --version, kestrune-render --list-presets, a short render, the packaged VST3
#     loaded through the render tool, the LV2 plug-ins listed by lv2ls, and apt purge
#     leaves no file of Kestrune's;
#   - in a fresh chroot of the last SUITE, without the package: the portable archive's
#     install.sh, the same commands on what it installed, and uninstall.sh --purge.
#
#   check-distributions.sh DIST_DIR [SUITE...]     (default: bookworm trixie; needs root)
#
# Each suite's base system (minbase, plus lilv-utils for lv2ls) is made once and kept as a
# tarball in .cache/chroots/; every check unpacks a fresh copy and removes it afterwards.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
dist=$(cd "${1:?usage: check-distributions.sh DIST_DIR [SUITE...]}" && pwd)
shift
suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=(bookworm trixie)
arch=$(dpkg --print-architecture)
deb=$(ls "$dist"/kestrune_*_"$arch".deb | sort -V | tail -1)
tarball=$(ls "$dist"/kestrune-*-linux-"$(uname -m)".tar.gz | sort -V | tail -1)
cache="$root/.cache/chroots"
lv2_uris=(https://tarnwell.example.com/plugins/kestrune https://tarnwell.example.com/plugins/kestrune-mono)
say() { printf '\033[1mdistributions:\033[0m %s\n' "$*" >&2; }
fail() { say "FAIL: $*"; exit 1; }

[ "$(id -u)" -eq 0 ] || { echo "skipped: debootstrap and chroot need root"; exit 0; }
if ! command -v debootstrap > /dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends debootstrap > /dev/null
fi
mkdir -p "$cache"

# base SUITE: the cached tarball of the suite's base system, made when missing.
base() {
  local suite=$1 dir="$cache/$suite-base" start=$SECONDS
  if [ ! -f "$cache/$suite.tar.gz" ]; then
    say "making the $suite base system with debootstrap"
    rm -rf "$dir"
    debootstrap --variant=minbase --arch="$arch" "$suite" "$dir" "$("$root/tools/debian-mirror.sh")" > "$cache/$suite.log"
    cp /etc/resolv.conf "$dir/etc/resolv.conf"
    chroot "$dir" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
      apt-get -o Dpkg::Use-Pty=0 install -y -qq --no-install-recommends lilv-utils >> "$cache/$suite.log"
    chroot "$dir" apt-get clean
    tar -C "$dir" -czf "$cache/$suite.tar.gz.part" .
    mv "$cache/$suite.tar.gz.part" "$cache/$suite.tar.gz"
    rm -rf "$dir"
    say "$suite base system: $((SECONDS - start)) s, $(du -h "$cache/$suite.tar.gz" | cut -f1) cached"
  fi
}

# enter SUITE: a fresh copy of the suite's base system in $jail, /proc mounted.
jail=""
leave() {
  if [ -n "$jail" ]; then
    umount "$jail/proc" 2> /dev/null || true
    rm -rf "$jail"
  fi
  jail=""
}
trap leave EXIT
enter() {
  leave
  jail="$cache/run-$1"
  rm -rf "$jail"
  mkdir -p "$jail"
  tar -C "$jail" -xzf "$cache/$1.tar.gz"
  cp /etc/resolv.conf "$jail/etc/resolv.conf"
  echo 'Dpkg::Use-Pty "0";' > "$jail/etc/apt/apt.conf.d/90no-pty" # no terminal in here
  mount -t proc proc "$jail/proc"
}
in_jail() { chroot "$jail" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }

# use BIN_DIR VST3_BUNDLE LV2_DIR: the installed programs and plug-ins at work.
use() {
  local bin=$1 vst3=$2 lv2=$3 listed uri
  in_jail "$bin/kestrune" --version
  echo "kestrune-render --list-presets: $(in_jail "$bin/kestrune-render" --list-presets | grep -ci sweep) sweeps among them"
  in_jail "$bin/kestrune-render" --in pink-loop --seconds 2 --preset "Whistling Sweep" --out /tmp/render.wav --quiet
  [ -s "$jail/tmp/render.wav" ] || fail "no render written"
  in_jail "$bin/kestrune-render" --plugin "$vst3" --in silence --seconds 1 --set noise=-12 --out /tmp/vst3.wav | grep -E '^peak'
  listed=$(in_jail env LV2_PATH="$lv2" lv2ls)
  for uri in "${lv2_uris[@]}"; do
    grep -qx "$uri" <<< "$listed" || fail "lv2ls does not list $uri"
  done
  echo "lv2ls lists ${#lv2_uris[@]} Kestrune plug-ins"
}

for suite in "${suites[@]}"; do
  base "$suite"
  start=$SECONDS
  say "$suite: apt install $(basename "$deb")"
  enter "$suite"
  cp "$deb" "$jail/tmp/"
  in_jail apt-get update -qq
  in_jail apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")" | grep -E '^(Setting up|Unpacking) kestrune'
  in_jail dpkg-query -W -f='installed ${Package} ${Version}; Depends: ${Depends}\n' kestrune
  echo "ALSA from: $(in_jail dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' libasound2 libasound2t64 2>/dev/null | awk '$1 == "ii" { print $2 }')"
  use /usr/bin /usr/lib/vst3/Kestrune.vst3 /usr/lib/lv2
  in_jail apt-get purge -y -q kestrune | tail -1
  left=$(find "$jail/usr" "$jail/etc" -iname '*kestrune*' | sed "s#^$jail##")
  [ -z "$left" ] || fail "apt purge left files behind on $suite: $left"
  say "$suite: the package installs, works and purges without a trace ($((SECONDS - start)) s)"
done

suite=${suites[-1]}
start=$SECONDS
say "$suite: the portable archive's install.sh, without the package"
enter "$suite"
# What every desktop has and a minimal system lacks: the C++ runtime, FreeType, Fontconfig, ALSA.
alsa=libasound2
in_jail apt-cache show libasound2t64 > /dev/null 2>&1 && alsa=libasound2t64
in_jail apt-get update -qq
in_jail apt-get install -y -qq --no-install-recommends libstdc++6 libfreetype6 libfontconfig1 "$alsa" > /dev/null
mkdir -p "$jail/tmp/archive"
tar -C "$jail/tmp/archive" -xzf "$tarball"
top=$(ls "$jail/tmp/archive")
in_jail "/tmp/archive/$top/install.sh" | tail -2
use /root/.local/bin /root/.vst3/Kestrune.vst3 /root/.lv2
in_jail "/tmp/archive/$top/uninstall.sh" --purge | tail -1
left=$(find "$jail/root" -iname '*kestrune*' | sed "s#^$jail##")
[ -z "$left" ] || fail "uninstall.sh --purge left files behind: $left"
say "$suite: the archive installs, works and uninstalls without a trace ($((SECONDS - start)) s)"
