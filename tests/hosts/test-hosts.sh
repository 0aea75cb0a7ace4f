#!/usr/bin/env bash
# ./kestrune test-hosts: installs the hosts Debian ships (when missing) and dist/'s Debian
# package, then runs the host tests (ctest -L hosts) against what is installed.
#   test-hosts.sh BUILD_DIR DIST_DIR [CTEST ARGS...]
set -euo pipefail
build=$1 dist=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/packages.sh"
read -ra hosts <<< "$(host_packages "$(. /etc/os-release && echo "${VERSION_CODENAME:-sid}")")"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
apt_get() { DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 "$@"; }

missing=()
for p in "${hosts[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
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
