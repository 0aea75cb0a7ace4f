#!/usr/bin/env bash
# `./kestrune test` on this machine as a producer runs it on a Debian 12 desktop that uses
# PulseAudio: as an ordinary user (not root), with PulseAudio's server running in the user's
# session and its ALSA plug-in (libasound2-plugins, which also comes with Wine) as the ALSA
# default, a home that programs have written to, and German as the language (a decimal
# comma). The checkout's build is the one `./kestrune test` just made as root: the user's
# run finds it up to date and runs the suites.
#
#   as-user.sh    (needs root: it installs the packages and makes the user)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
user=kestrune-producer
lang=de_DE.UTF-8
say() { printf '\033[1mas-user:\033[0m %s\n' "$*" >&2; }
[ "$(id -u)" -eq 0 ] || { echo "skipped: making a user and installing packages needs root"; exit 0; }

# PulseAudio with its ALSA plug-in, and the language.
missing=()
for package in pulseaudio pulseaudio-utils libasound2-plugins locales; do
  dpkg-query -W -f='${Status}' "$package" 2> /dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  say "installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends \
    "${missing[@]}" > /dev/null
fi
if ! locale -a | grep -qix 'de_DE.utf8'; then
  sed -i "s/^# *$lang /$lang /" /etc/locale.gen
  locale-gen > /dev/null
fi

# The user, with a home that programs have written to.
id "$user" > /dev/null 2>&1 || useradd -m -s /bin/bash "$user"
home=$(getent passwd "$user" | cut -d: -f6)
uid=$(id -u "$user")
runtime=/run/user/$uid
mkdir -p "$runtime" "$home/.config/gtk-3.0" "$home/.local/share" "$home/.cache"
printf '[Settings]\ngtk-theme-name=Adwaita\n' > "$home/.config/gtk-3.0/settings.ini"
chown -R "$user:" "$home" "$runtime"
chmod 700 "$runtime"

as_user() {
  runuser -u "$user" -- env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" USER="$user" LOGNAME="$user" \
    SHELL=/bin/bash LANG="$lang" XDG_RUNTIME_DIR="$runtime" "$@"
}

# The checkout is the user's while the suites run (git and the later root steps want it
# root's again afterwards); so is the session's sound server.
restore() {
  # Everything the user's session left running ends with it (the user is this check's own):
  # ending runuser alone would leave its PulseAudio server behind.
  pkill -u "$user" 2> /dev/null || true
  chown -R root: "$root"
}
trap restore EXIT
chown -R "$user:" "$root"
as_user pulseaudio --daemonize=no --exit-idle-time=-1 --log-target=stderr > /tmp/kestrune-pulseaudio.log 2>&1 &
for i in $(seq 50); do
  as_user pactl info > /dev/null 2>&1 && break
  sleep 0.2
done
as_user env LC_ALL=C pactl info | grep -E '^(Server Name|Default Sink):' | sed 's/^/  /' >&2

# The same command a user types, with the settings this build was configured with (CI's
# warnings-as-errors and the machine's compiler cache), so that it finds the build current.
say "./kestrune test as $user, LANG=$lang"
start=$SECONDS
as_user env KESTRUNE_WERROR="${KESTRUNE_WERROR:-OFF}" KESTRUNE_CCACHE_DIR=/var/cache/kestrune/ccache \
  bash -c "cd '$root' && ./kestrune test"
say "./kestrune test as $user: $((SECONDS - start)) s"
