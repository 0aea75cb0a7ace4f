#!/usr/bin/env bash
# The release on a Debian release's clean system, in a chroot that debootstrap makes from the
# machine's Debian mirror (tools/debian-chroot.sh):
#   - for each SUITE: apt installs the .deb (its Depends must resolve there), then the
#     programs and plug-ins at work (tests/package/in-use.sh), and apt purge leaves no file
#     of Kestrune's;
#   - in a fresh chroot of the last SUITE, without the package: the portable archive's
#     install.sh, the same commands on what it installed, and uninstall.sh --purge.
# The newer releases' package checks run with their hosts (tests/distributions/on-debian.sh).
#
#   check-distributions.sh DIST_DIR [SUITE...]     (default: bookworm; needs root)
#   check-distributions.sh --prepare [SUITE...]    only makes the systems (CI makes them
#                                                  while the build runs)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "skipped: debootstrap and chroot need root"; exit 0; }
source "$root/tools/debian-chroot.sh"
source "$root/tests/package/in-use.sh"
# lv2ls, to see the LV2 bundles as a host does.
base_packages=(lilv-utils)

first=${1:?usage: check-distributions.sh DIST_DIR [SUITE...]}
shift
suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=(bookworm)
if [ "$first" = --prepare ]; then
  for suite in "${suites[@]}"; do chroot_base "$suite" "${base_packages[@]}"; done
  exit
fi
dist=$(cd "$first" && pwd)
arch=$(dpkg --print-architecture)
deb=$(ls "$dist"/kestrune_*_"$arch".deb | sort -V | tail -1)
tarball=$(ls "$dist"/kestrune-*-linux-"$(uname -m)".tar.gz | sort -V | tail -1)
say() { printf '\033[1mdistributions:\033[0m %s\n' "$*" >&2; }

for suite in "${suites[@]}"; do
  chroot_enter "$suite" "${base_packages[@]}"
  start=$SECONDS
  say "$suite: apt install $(basename "$deb")"
  cp "$deb" "$jail/tmp/"
  in_jail apt-get update -qq
  in_jail apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")" | grep -E '^(Setting up|Unpacking) kestrune'
  in_jail dpkg-query -W -f='installed ${Package} ${Version}; Depends: ${Depends}\n' kestrune
  echo "ALSA from: $(in_jail dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' libasound2 libasound2t64 2>/dev/null | awk '$1 == "ii" { print $2 }')"
  release_in_use /usr/bin /usr/lib/vst3/Kestrune.vst3 /usr/lib/lv2
  in_jail apt-get purge -y -q kestrune | tail -1
  no_trace_left "apt purge on $suite" "$jail/usr" "$jail/etc"
  say "$suite: the package installs, works and purges without a trace ($((SECONDS - start)) s)"
done

suite=${suites[-1]}
start=$SECONDS
say "$suite: the portable archive's install.sh, without the package"
chroot_enter "$suite" "${base_packages[@]}"
# What every desktop has and a minimal system lacks: the C++ runtime, FreeType, Fontconfig, ALSA.
alsa=libasound2
in_jail apt-cache show libasound2t64 > /dev/null 2>&1 && alsa=libasound2t64
in_jail apt-get update -qq
in_jail apt-get install -y -qq --no-install-recommends libstdc++6 libfreetype6 libfontconfig1 "$alsa" > /dev/null
mkdir -p "$jail/tmp/archive"
tar -C "$jail/tmp/archive" -xzf "$tarball"
top=$(ls "$jail/tmp/archive")
in_jail "/tmp/archive/$top/install.sh" | tail -2
release_in_use /root/.local/bin /root/.vst3/Kestrune.vst3 /root/.lv2
in_jail "/tmp/archive/$top/uninstall.sh" --purge | tail -1
no_trace_left "uninstall.sh --purge" "$jail/root"
say "$suite: the archive installs, works and uninstalls without a trace ($((SECONDS - start)) s)"
