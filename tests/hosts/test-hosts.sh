#!/usr/bin/env bash
# ./kestrune test-hosts: installs the hosts Debian ships (when missing) and dist/'s Debian
# package, then runs the host tests (ctest -L hosts) against what is installed.
#   test-hosts.sh BUILD_DIR DIST_DIR [CTEST ARGS...]
set -euo pipefail
build=$1 dist=$2
shift 2
# libqt5x11extras5: Debian's suil needs it to embed an X11 UI in jalv.qt5 but does not pull it in.
hosts=(ardour audacity jalv lv2file lilv-utils jackd2 gdb xvfb xdotool x11-utils imagemagick libqt5x11extras5)
# Needed from Debian 13 on, where the release has them: jack_lsp / jack_rec / jack_connect
# (they left jackd2), Qt 6's X11 platform plug-in for jalv.qt6, Audacity 4's JSON plug-in list.
later=(jack-example-tools libxcb-cursor0 python3)
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
apt_get() { DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 "$@"; }

missing=()
for p in "${hosts[@]}" "${later[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" && continue
  [[ " ${later[*]} " == *" $p "* ]] && ! apt-cache show "$p" >/dev/null 2>&1 && continue
  missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing the hosts: ${missing[*]}" >&2
  apt_get update -qq >&2
  apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

deb=$(ls "$dist"/kestrune_*_"$(dpkg --print-architecture)".deb 2>/dev/null | sort -V | tail -1)
[ -n "$deb" ] || { echo "no Debian package in $dist: run ./kestrune package first" >&2; exit 1; }
echo "installing $deb" >&2
apt_get install -y -qq --reinstall "$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")" >/dev/null
ctest --test-dir "$build" --output-on-failure -L hosts "$@"
