#!/usr/bin/env bash
# Kestrune on a newer Debian release, in one throw-away chroot of it (tools/debian-chroot.sh)
# that holds the release's Linux hosts:
#   1. with --build: the README's two commands, `./kestrune demo` then `./kestrune test`, in a
#      fresh clone of this commit, as a user of that release runs them (the set-up installs the
#      Debian packages it needs, fetches JUCE and builds with the release's compiler); the demo
#      must render its riser, every test must pass, and the release's compiler must report
#      no warning in Kestrune's own code;
#   2. the Debian 12 release's package from DIST_DIR installed with apt, and at work;
#   3. every host row (ctest label "hosts" of BUILD_DIR) against it, with the release's hosts;
#   4. apt purge leaves no file of Kestrune's; the portable archive installs, works and
#      uninstalls without a trace.
# With --desktop the system is a producer's desktop (desktop.sh): the README's commands and
# the host rows run as an ordinary user with sudo, in German (a decimal comma), with the
# desktop's sound server running and other plug-ins installed; and the Standalone the demo
# installed plays through that server and quits cleanly.
#
#   on-debian.sh SUITE DIST_DIR BUILD_DIR [--build] [--desktop] [-R REGEX]   (needs root)
#   on-debian.sh SUITE --prepare [--build] [--desktop]   only makes the release's system (CI
#                                            makes it while the Debian 12 build runs)
#
# BUILD_DIR is the Debian 12 build: it lists the host rows and, without --build, gives the
# check tool the rows use. A row that exits 77 was skipped (its host is not in that release).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
suite=${1:?usage: on-debian.sh SUITE DIST_DIR BUILD_DIR [--build] [-R REGEX]}
shift
prepare=0 with_build=0 desktop=0 pattern=.
if [ "${1:-}" = --prepare ]; then
  prepare=1
  shift
else
  dist=$(cd "${1:?usage: on-debian.sh SUITE DIST_DIR BUILD_DIR [--build]}" && pwd)
  build=$(cd "${2:?usage: on-debian.sh SUITE DIST_DIR BUILD_DIR [--build]}" && pwd)
  shift 2
fi
while [ $# -gt 0 ]; do
  case "$1" in
    --build) with_build=1; shift ;;
    --desktop) desktop=1; shift ;;
    -R) pattern=${2:?-R needs a pattern}; shift 2 ;;
    *) echo "on-debian.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
say() { printf '\033[1m%s:\033[0m %s\n' "$suite" "$*" >&2; }
failed=()

[ "$(id -u)" -eq 0 ] || { echo "skipped: debootstrap and chroot need root"; exit 0; }
source "$root/tools/debian-chroot.sh"
source "$root/tests/package/in-use.sh"
source "$root/tests/hosts/packages.sh"
source "$root/tests/distributions/desktop.sh"

# phase NAME COMMAND...: runs one phase, with its time; a failed phase is recorded.
phase() {
  local name=$1 start=$SECONDS status=0
  shift
  say "$name"
  "$@" || status=$?
  say "$name: $([ "$status" -eq 0 ] && echo passed || echo "FAILED ($status)") in $((SECONDS - start)) s"
  [ "$status" -eq 0 ] || failed+=("$name")
}

# The release's system: its hosts installed, and the packages the set-up will install
# downloaded (so that a second run needs no network for them, while the set-up still
# installs them itself, as on a user's machine).
# (A line of alternatives names first what every Debian release has.)
mapfile -t setup_packages < <(sed -e 's/#.*//' -e 's/[[:space:]]*[|].*//' -e '/^[[:space:]]*$/d' "$root/tools/setup-packages.txt")
system=(git ca-certificates $(host_packages "$suite"))
[ "$desktop" -eq 0 ] || system+=($(desktop_packages))
[ "$with_build" -eq 0 ] || system+=(--download-only "${setup_packages[@]}")
if [ "$prepare" -eq 1 ]; then
  chroot_base "$suite" "${system[@]}"
  exit
fi
deb=$(ls "$dist"/kestrune_*_"$(dpkg --print-architecture)".deb | sort -V | tail -1)
tarball=$(ls "$dist"/kestrune-*-linux-"$(uname -m)".tar.gz | sort -V | tail -1)
chroot_enter "$suite" "${system[@]}"
in_jail apt-get update -qq
echo "Debian $(cat "$jail/etc/debian_version"); hosts: $(in_jail dpkg-query -W -f='${Package} ${Version}, ' ardour audacity jalv lv2file 2>/dev/null)"

# as_runner COMMAND...: as the one who runs the README's commands and the hosts: root in a
# bare system, the desktop's user on a desktop. home: that one's home folder.
if [ "$desktop" -eq 1 ]; then
  trap 'desktop_leave; chroot_leave' EXIT
  say "a producer's desktop: user $desktop_user, LANG=$desktop_lang"
  desktop_enter
  as_runner() { as_user "$@"; }
  home=$desktop_home
else
  as_runner() { in_jail "$@"; }
  home=/root
fi

# setup_time LOG: writes its input to LOG, and to LOG.setup the seconds until the set-up
# had installed the packages and fetched JUCE (the line that names the JUCE tree).
setup_time() {
  local start=$SECONDS line
  echo "?" > "$1.setup"
  while IFS= read -r line; do
    printf '%s\n' "$line" >> "$1"
    case $line in *"JUCE: /"*) [ "$(cat "$1.setup")" != "?" ] || echo "$((SECONDS - start))" > "$1.setup" ;; esac
  done
}

# 1. The README's commands, as a user runs them, in a fresh clone of this commit.
readme_commands() {
  local clone=$home/kestrune log=$jail/tmp/build.log
  git clone -q --no-local "$root" "$jail$clone"
  git -C "$jail$clone" checkout -q "$(git -C "$root" rev-parse HEAD)"
  # The compiler cache of this release's builds, kept on the machine between runs: in the
  # chroot it is where the set-up keeps it on a user's machine (root's, or the user's own).
  local cache=/var/cache/kestrune/ccache-$suite in_jail_cache=/var/cache/kestrune/ccache
  [ "$desktop" -eq 0 ] || in_jail_cache=$home/.cache/kestrune/ccache
  mkdir -p "$cache" "$jail$in_jail_cache"
  mount --bind "$cache" "$jail$in_jail_cache"
  if [ "$desktop" -eq 1 ]; then
    chown -R "$desktop_uid:$desktop_uid" "$jail$clone" "$jail$home/.cache" "$cache"
  fi
  local start=$SECONDS status
  as_runner bash -c "cd $clone && ./kestrune demo" 2>&1 > "$jail/tmp/demo.out" | setup_time "$log"
  status=${PIPESTATUS[0]}
  [ "$status" -eq 0 ] || { tail -40 "$log" >&2; return 1; }
  say "./kestrune demo: $((SECONDS - start)) s, of which $(cat "$log.setup") s installing packages and fetching JUCE"
  [ -s "$jail$clone/out/kestrune-demo.wav" ] && [ -s "$jail$clone/out/kestrune-demo.png" ] ||
    { echo "FAIL: the demo wrote no riser" >&2; return 1; }
  # The compiler's warnings in Kestrune's own sources (JUCE's, in .cache/, are its own).
  local warnings
  warnings=$(grep -E "^$clone/[^:]+:[0-9]+:[0-9]+: warning:" "$log" | grep -v "^$clone/.cache/" || true)
  echo "compiler: $(in_jail c++ --version | head -1); warnings in Kestrune's code: $(grep -c . <<< "$warnings" || true)"
  start=$SECONDS
  as_runner bash -c "cd $clone && ./kestrune test" 2>> "$log" | tail -4 || { tail -60 "$log" >&2; return 1; }
  say "./kestrune test: $((SECONDS - start)) s"
  [ -z "$warnings" ] || { echo "FAIL: warnings in Kestrune's code:" >&2; echo "$warnings" >&2; return 1; }
}

# 2. and 4. The Debian 12 package, installed with apt, at work.
package_installs() {
  cp "$deb" "$jail/tmp/"
  in_jail apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")" | grep -E '^(Setting up|Unpacking) kestrune'
  in_jail dpkg-query -W -f='installed ${Package} ${Version}; Depends: ${Depends}\n' kestrune
  release_in_use /usr/bin /usr/lib/vst3/Kestrune.vst3 /usr/lib/lv2
}
package_purges() {
  in_jail apt-get purge -y -q kestrune | tail -1
  no_trace_left "apt purge" "$jail/usr" "$jail/etc"
}
archive_round_trip() {
  mkdir -p "$jail/tmp/archive"
  tar -C "$jail/tmp/archive" -xzf "$tarball"
  local top
  top=$(ls "$jail/tmp/archive")
  in_jail "/tmp/archive/$top/install.sh" | tail -2
  release_in_use /root/.local/bin /root/.vst3/Kestrune.vst3 /root/.lv2
  in_jail "/tmp/archive/$top/uninstall.sh" --purge | tail -1
  no_trace_left "uninstall.sh --purge" "$jail/root/.local" "$jail/root/.vst3" "$jail/root/.lv2" "$jail/root/.config"
}

# 3. Every host row, as ctest runs it on Debian 12, inside the chroot.
host_rows() {
  local check=/tmp/kestrune-host-check row status summary=()
  if [ "$with_build" -eq 1 ]; then
    check=$home/kestrune/build/tests/hosts/kestrune-host-check
  else
    cp "$build/tests/hosts/kestrune-host-check" "$build/tests/hosts/kestrune-vst3-values" "$jail/tmp/"
  fi
  mkdir -p "$jail/tmp/kestrune-drivers"
  cp -r "$root/tests/hosts/." "$jail/tmp/kestrune-drivers/"
  local rows
  rows=$(ctest --test-dir "$build" -N -L hosts | sed -n 's/^ *Test *#[0-9]*: hosts\.//p' | grep -E -- "$pattern")
  for row in $rows; do
    local start=$SECONDS
    as_runner /tmp/kestrune-drivers/run.sh "$row" "$check" > "$jail/tmp/$row.log" 2>&1 && status=0 || status=$?
    grep -E '^(ok|FAIL|--|skipped)' "$jail/tmp/$row.log" | sed "s/^/  $row: /"
    case "$status" in
      0) summary+=("$row: passed ($((SECONDS - start)) s)") ;;
      77) summary+=("$row: skipped, $(grep -m1 '^skipped' "$jail/tmp/$row.log")") ;;
      *) summary+=("$row: FAILED ($((SECONDS - start)) s)"); tail -40 "$jail/tmp/$row.log" >&2 ;;
    esac
  done
  printf '  %s\n' "${summary[@]}"
  ! printf '%s\n' "${summary[@]}" | grep -q FAILED
}

[ "$with_build" -eq 0 ] || phase "the README's two commands in a fresh clone" readme_commands
[ "$with_build" -eq 0 ] || [ "$desktop" -eq 0 ] || phase "the Standalone through the desktop's sound server" desktop_standalone_plays
phase "the Debian 12 package installed with apt" package_installs
phase "the host rows" host_rows
phase "apt purge" package_purges
phase "the portable archive" archive_round_trip

if [ ${#failed[@]} -gt 0 ]; then
  say "FAILED: ${failed[*]}"
  exit 1
fi
say "everything passed"
