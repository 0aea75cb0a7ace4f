# Debian systems of other releases for the project's checks, sourced by the scripts that use
# them (tests/package/, tests/distributions/, tests/hosts/). Needs root.
#
#   chroot_base SUITE [PACKAGE...] [--download-only PACKAGE...]
#                                    makes (once) the suite's system with these packages
#                                    installed (those after --download-only only downloaded,
#                                    for a later apt-get install in a copy to find); a
#                                    further run finds it and downloads nothing
#   chroot_enter SUITE [PACKAGE...]  a fresh, throw-away copy of it in $jail, with /proc,
#                                    /sys, /dev and /dev/pts of the machine and a /dev/shm
#                                    of its own
#   in_jail COMMAND...               runs COMMAND in it, as root, with a clean environment
#   chroot_leave                     unmounts and discards the copy (also on exit)
#
# A system is debootstrap's minimal base from the machine's Debian mirror
# (tools/debian-mirror.sh) plus the packages asked for. It is kept, keyed by its suite and
# package list, in $KESTRUNE_CHROOT_CACHE (default /var/cache/kestrune/chroots, outside
# any checkout, so every clone on the machine reuses it); delete that folder to start
# afresh. Each copy is an overlay on the kept system: whatever a check installs or writes
# is gone when it leaves.
# shellcheck shell=bash

chroot_cache=${KESTRUNE_CHROOT_CACHE:-/var/cache/kestrune/chroots}
chroot_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jail=""

chroot_say() { printf '\033[1mchroot:\033[0m %s\n' "$*" >&2; }

# How dpkg installs in every system, after debootstrap's base: without the documentation,
# manual pages and info files, which no check reads (Kestrune's own are kept, for the checks
# of what its package installs), and without syncing each file to disk (the systems are
# thrown away, never booted; the package sets that the README's set-up installs in a copy
# during a stage are unpacked the faster). Part of a system's key, so that a system made
# without it is not taken for one made with it. The file's name does not say "kestrune": the
# package checks look for anything of that name that a purge leaves behind.
chroot_dpkg_config='# the lean install of the systems for the checks (tools/debian-chroot.sh)
force-unsafe-io
path-exclude=/usr/share/doc/*
path-exclude=/usr/share/man/*
path-exclude=/usr/share/info/*
path-exclude=/usr/share/gtk-doc/*
path-include=/usr/share/doc/kestrune/*
path-include=/usr/share/man/man1/kestrune*'

# chroot_key SUITE PACKAGE...: the kept system's folder name.
chroot_key() {
  local suite=$1
  shift
  echo "$suite-$(printf '%s\n' "$chroot_dpkg_config" "$@" | sha256sum | cut -c1-12)"
}

chroot_base() {
  local suite=$1
  shift
  local dir
  dir="$chroot_cache/$(chroot_key "$suite" "$@")"
  [ -f "$dir/.kestrune-ready" ] && return 0
  # One maker at a time: a second caller waits for the first and then finds the system.
  mkdir -p "$chroot_cache"
  local lock
  exec {lock}> "$dir.lock"
  flock "$lock"
  if [ -f "$dir/.kestrune-ready" ]; then
    exec {lock}>&-
    return 0
  fi
  command -v debootstrap > /dev/null ||
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends debootstrap > /dev/null
  local start=$SECONDS part="$dir.part" log="$dir.log"
  chroot_say "making the $suite system with debootstrap (log: $log)"
  chroot_unmount_all "$part"
  rm -rf "$part"
  debootstrap --variant=minbase "$suite" "$part" "$("$chroot_root/tools/debian-mirror.sh")" > "$log" 2>&1 ||
    { tail -20 "$log" >&2; return 1; }
  # Debian unstable's Release file can be past its Valid-Until date on a mirror.
  echo 'Acquire::Check-Valid-Until "false";' > "$part/etc/apt/apt.conf.d/90chroot-options"
  echo 'Dpkg::Use-Pty "0";' >> "$part/etc/apt/apt.conf.d/90chroot-options"
  echo "$chroot_dpkg_config" > "$part/etc/dpkg/dpkg.cfg.d/90lean-install"
  cp /etc/resolv.conf "$part/etc/resolv.conf"
  local install=() download=()
  while [ $# -gt 0 ] && [ "$1" != --download-only ]; do install+=("$1"); shift; done
  [ $# -eq 0 ] || { shift; download=("$@"); }
  chroot_mount "$part"
  local apt=(chroot "$part" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive
    apt-get install -y -q --no-install-recommends)
  { [ ${#install[@]} -eq 0 ] || "${apt[@]}" "${install[@]}" >> "$log" 2>&1; } &&
    chroot "$part" apt-get clean &&
    { [ ${#download[@]} -eq 0 ] || "${apt[@]}" --download-only "${download[@]}" >> "$log" 2>&1; } ||
    { chroot_unmount_all "$part"; tail -20 "$log" >&2; return 1; }
  chroot_unmount_all "$part"
  touch "$part/.kestrune-ready"
  mv "$part" "$dir"
  exec {lock}>&-
  chroot_say "$suite system: $((SECONDS - start)) s, $(du -sh "$dir" | cut -f1)"
}

# chroot_mount DIR: the machine's /proc, /sys and devices inside DIR, and a shared memory
# folder (hosts need them all: JACK its shared memory in /dev/shm).
chroot_mount() {
  local d
  for d in proc sys dev dev/pts; do
    mkdir -p "$1/$d"
    mount --bind "/$d" "$1/$d"
  done
  # A shared memory folder of its own: JACK keeps its registry and a Berkeley DB there, and
  # a release's libdb must not leave one that the machine's own JACK clients (a different
  # libdb) then fail to open.
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$1/dev/shm"
}

# chroot_unmount_all DIR: every mount below DIR, deepest first.
chroot_unmount_all() {
  local m
  for m in $(awk -v d="$1/" 'index($2, d) == 1 { print $2 }' /proc/mounts | sort -r); do
    umount -l "$m" 2> /dev/null || true
  done
}

chroot_enter() {
  chroot_leave
  local suite=$1
  shift
  chroot_base "$suite" "$@"
  local lower run
  lower="$chroot_cache/$(chroot_key "$suite" "$@")"
  run=$(mktemp -d "$chroot_cache/run-$suite.XXXXXX")
  mkdir -p "$run/upper" "$run/work" "$run/root"
  mount -t overlay overlay -o "lowerdir=$lower,upperdir=$run/upper,workdir=$run/work" "$run/root"
  jail=$run/root
  chroot_run=$run
  trap chroot_leave EXIT
  cp /etc/resolv.conf "$jail/etc/resolv.conf"
  chroot_mount "$jail"
}

chroot_leave() {
  [ -n "$jail" ] || return 0
  chroot_unmount_all "$jail"
  umount -l "$jail" 2> /dev/null || true
  rm -rf "$chroot_run"
  jail=""
}

in_jail() {
  chroot "$jail" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}
