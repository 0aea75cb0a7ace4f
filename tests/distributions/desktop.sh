# A producer's desktop inside a release's chroot (on-debian.sh --desktop), sourced after
# tools/debian-chroot.sh: an ordinary user with sudo, German as the language (a decimal comma),
# the desktop's sound server (PipeWire with its ALSA and PulseAudio faces, and WirePlumber)
# running in that user's session, other plug-ins from Debian in the system's folders and a
# few in the user's own, and a home that programs have already written to.
#
#   desktop_packages            what the release's system adds for it
#   desktop_enter               makes the user and the home, starts the session's servers
#   as_user COMMAND...          runs COMMAND as that user, in that session and language
#   desktop_standalone_plays    the installed Standalone plays through the server and quits
#   desktop_leave               ends what the session left running
# shellcheck shell=bash

desktop_user=producer
desktop_uid=1000
desktop_home=/home/$desktop_user
desktop_lang=de_DE.UTF-8

desktop_packages() {
  echo sudo locales dbus-daemon pipewire pipewire-alsa pipewire-pulse wireplumber pulseaudio-utils \
    lsp-plugins-vst3 lsp-plugins-lv2 x42-plugins
}

# as_user COMMAND...: COMMAND as the desktop's user, with the session's environment.
as_user() {
  chroot "$jail" runuser -u "$desktop_user" -- env -i PATH=/usr/local/bin:/usr/bin:/bin \
    HOME="$desktop_home" USER="$desktop_user" LOGNAME="$desktop_user" SHELL=/bin/bash \
    LANG="$desktop_lang" XDG_RUNTIME_DIR="/run/user/$desktop_uid" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=/run/user/$desktop_uid/bus" "$@"
}

desktop_enter() {
  # The language, the user (in the group sudo, as Debian's installer makes the first user;
  # without a password prompt, since nobody is there to type one) and the session's folder.
  sed -i "s/^# *$desktop_lang /$desktop_lang /" "$jail/etc/locale.gen"
  in_jail locale-gen > /dev/null
  in_jail useradd -m -u "$desktop_uid" -s /bin/bash -G sudo,audio "$desktop_user"
  echo "127.0.1.1 $(cat /proc/sys/kernel/hostname)" >> "$jail/etc/hosts"
  echo "$desktop_user ALL=(ALL) NOPASSWD: ALL" > "$jail/etc/sudoers.d/$desktop_user"
  chmod 440 "$jail/etc/sudoers.d/$desktop_user"
  mkdir -p "$jail/run/user/$desktop_uid"
  chmod 700 "$jail/run/user/$desktop_uid"
  desktop_home_in_use
  chown -R "$desktop_uid:$desktop_uid" "$jail$desktop_home" "$jail/run/user/$desktop_uid"
  # The session: its bus, then PipeWire, WirePlumber and the PulseAudio server on PipeWire,
  # as a desktop's session starts them.
  as_user sh -c 'dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile > /dev/null 2>&1 &
    sleep 0.5
    for server in pipewire wireplumber pipewire-pulse; do "$server" > "/run/user/$(id -u)/$server.log" 2>&1 & done'
  local i
  for i in $(seq 50); do
    as_user pactl info > /dev/null 2>&1 && break
    sleep 0.2
  done
  as_user env LC_ALL=C pactl info | grep -E '^(Server Name|Default Sink):' | sed 's/^/  /'
}

# desktop_home_in_use: a home that programs have written to: settings of other programs,
# recent files, caches, and plug-ins of the user's own (copies of bundles Debian installed,
# as users keep them, the same plug-in then found twice).
desktop_home_in_use() {
  local home=$jail$desktop_home bundle
  mkdir -p "$home/.config/gtk-3.0" "$home/.config/pulse" "$home/.local/share" "$home/.cache/fontconfig" \
    "$home/.vst3" "$home/.lv2" "$home/Music"
  printf '[Settings]\ngtk-theme-name=Adwaita\n' > "$home/.config/gtk-3.0/settings.ini"
  printf '<?xml version="1.0"?>\n<xbel version="1.0"/>\n' > "$home/.local/share/recently-used.xbel"
  for bundle in $(ls -d "$jail"/usr/lib/vst3/*.vst3 | head -3) $(ls -d "$jail"/usr/lib/lv2/*.lv2 | grep -v Kestrune | head -3); do
    case $bundle in
      *.vst3) cp -r "$bundle" "$home/.vst3/" ;;
      *) cp -r "$bundle" "$home/.lv2/" ;;
    esac
  done
  echo "  the user's own plug-ins: $(cd "$home" && ls -d .vst3/* .lv2/* | tr '\n' ' ')"
  echo "  other plug-ins from Debian: $(ls -d "$jail"/usr/lib/vst3/*.vst3 | wc -l) VST3, $(ls -d "$jail"/usr/lib/lv2/*.lv2 | wc -l) LV2 bundles"
}

# desktop_standalone_plays: the Standalone the demo installed starts in the session, its
# stream reaches the sound server through ALSA and plays (not corked), and it quits
# cleanly (exit code 0) on the SIGTERM a desktop's logout sends. It has 30 s to show its
# stream (2 to 3 s on an idle machine; CI runs builds beside this stage); when it fails,
# what the sound server and the Standalone were doing is printed, to tell a slow start
# from a hang.
desktop_standalone_plays() {
  rm -f "$jail/tmp/standalone.status"
  as_user sh -c '{ xvfb-run -a -s "-screen 0 1280x1024x24" "$HOME/.local/bin/kestrune" > /tmp/standalone.log 2>&1
    echo $? > /tmp/standalone.status; } &'
  local streams="" status=0 pid="" deadline=$((SECONDS + 30))
  while [ "$SECONDS" -lt "$deadline" ]; do
    streams=$(as_user env LC_ALL=C pactl list sink-inputs 2>&1)
    grep -q 'application.name = ".*\[kestrune\]"' <<< "$streams" && break
    sleep 0.2
  done
  grep -E '^[[:space:]]*(application.name|Corked|Sample Specification)' <<< "$streams" | sed 's/^[[:space:]]*/  /'
  grep -q 'application.name = ".*\[kestrune\]"' <<< "$streams" ||
    { echo "FAIL: no stream of the Standalone's reached the sound server within 30 s" >&2; status=1; }
  grep -q 'Corked: no' <<< "$streams" || { echo "FAIL: the Standalone's stream is not playing" >&2; status=1; }
  pid=$(standalone_pid)
  [ "$status" -eq 0 ] || desktop_standalone_report "$pid" "$streams"
  if [ -n "$pid" ]; then
    kill -TERM "$pid"
    for _ in $(seq 100); do [ -s "$jail/tmp/standalone.status" ] && break; sleep 0.1; done
  fi
  case "$(cat "$jail/tmp/standalone.status" 2> /dev/null)" in
    0) ;;
    "") [ -n "$pid" ] && echo "FAIL: the Standalone did not quit within 10 s of SIGTERM" >&2 ||
      echo "FAIL: no Standalone process to send SIGTERM to" >&2
      status=1 ;;
    *) echo "FAIL: the Standalone quit with exit code $(cat "$jail/tmp/standalone.status")" >&2; status=1 ;;
  esac
  [ ! -s "$jail/tmp/standalone.log" ] || sed 's/^/  standalone: /' "$jail/tmp/standalone.log"
  [ "$status" -eq 0 ] && echo "  the Standalone played through the sound server and quit cleanly"
  return "$status"
}

# standalone_pid: the Standalone's process in the jail, if it runs.
standalone_pid() {
  local p
  for p in $(jail_processes); do
    [ "$(cat "/proc/$p/comm" 2> /dev/null)" = kestrune ] && { echo "$p"; return 0; }
  done
  return 0
}

# desktop_standalone_report PID STREAMS: what the sound server answered, its servers' logs,
# and every thread's stack of the Standalone (PID, when it runs).
desktop_standalone_report() {
  local server p
  echo "  the sound server's answer: $(head -3 <<< "$2" | tr '\n' ' ')"
  echo "  the session's processes: $(for p in $(jail_processes); do cat "/proc/$p/comm"; done 2> /dev/null | sort | uniq -c | tr -s ' \n' ' ')"
  for server in pipewire wireplumber pipewire-pulse; do
    [ ! -s "$jail/run/user/$desktop_uid/$server.log" ] || tail -5 "$jail/run/user/$desktop_uid/$server.log" | sed "s/^/  $server: /"
  done
  [ -n "$1" ] || return 0
  echo "  the Standalone's threads:"
  in_jail timeout 60 gdb -batch -p "$1" -ex 'thread apply all bt' 2>&1 | grep -E '^(Thread|#)' | head -200 | sed 's/^/    /'
}

# jail_processes: the processes running inside the chroot (their root is the jail).
jail_processes() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2> /dev/null)" = "$jail" ] && echo "${p#/proc/}"
  done
  return 0
}

# desktop_leave: ends what the session left running, so the chroot can be discarded.
desktop_leave() {
  [ -n "$jail" ] || return 0
  local pids
  pids=$(jail_processes)
  [ -z "$pids" ] || kill $pids 2> /dev/null || true
  sleep 0.5
  pids=$(jail_processes)
  [ -z "$pids" ] || kill -KILL $pids 2> /dev/null || true
}
