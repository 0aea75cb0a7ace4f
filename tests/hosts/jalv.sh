# jalv (1.6 in Debian 12 and 13, 1.10 in unstable) on a JACK dummy server: the console jalv
# (controls, presets, set), and the editor in jalv.gtk3, jalv.qt5 (1.6) or jalv.qt6 (1.10).
# shellcheck shell=bash

# JACK's period: jalv runs the plug-in in blocks of this many frames.
jack_period=256

start_jack() {
  export JACK_DEFAULT_SERVER=kestrune-hosts-$$ JACK_NO_AUDIO_RESERVATION=1
  jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r "$1" -p "$jack_period" >"$work/jackd.log" 2>&1 &
  started+=($!)
  local i
  for i in $(seq 40); do jack_lsp >/dev/null 2>&1 && return 0; sleep 0.25; done
  echo "jackd did not start:" >&2; cat "$work/jackd.log" >&2; exit 1
}

# start_jalv PROGRAM NAME URI [ARGS...]: jalv with its commands from a pipe on fd 7.
start_jalv() {
  local program=$1 name=$2 uri=$3
  shift 3
  rm -f "$work/jalv.in"; mkfifo "$work/jalv.in"
  jalv_name=$name jalv_log=$work/$name.log
  # jalv.qt5 and jalv.qt6 take no options: JACK names them after the plug-in.
  local options=(-x -n "$name")
  [[ $program == jalv.qt* ]] && options=() && jalv_name=$(lv2info "$uri" | sed -n 's/^\tName: *//p')
  stdbuf -oL "$program" "${options[@]}" "$@" "$uri" <"$work/jalv.in" >"$work/$name.log" 2>&1 &
  jalv_pid=$!
  started+=("$jalv_pid")
  exec 7>"$work/jalv.in"
  local i
  for i in $(seq 80); do jack_lsp 2>/dev/null | grep -q "^$jalv_name:out_1$" && return 0; sleep 0.25; done
  fail "$program did not start $uri"; tail -20 "$work/$name.log" >&2
  return 1
}

stop_jalv() {
  exec 7>&-
  local i
  for i in $(seq 40); do kill -0 "$jalv_pid" 2>/dev/null || return 0; sleep 0.25; done
  kill "$jalv_pid" 2>/dev/null
}

# jalv_ask COMMAND: sends a console command and prints what jalv answered to it.
jalv_ask() {
  local log=$jalv_log before
  before=$(stat -c %s "$log")
  echo "$1" >&7
  sleep 0.5
  tail -c +$((before + 1)) "$log"
}

# record FILE SECONDS: what jalv plays, with jack_rec (32-bit float).
record() {
  timeout $(($2 + 30)) jack_rec -f "$1" -d "$2" -b 32 "$jalv_name:out_1" "$jalv_name:out_2" >/dev/null 2>&1
}

run_jalv_console() {
  start_jack 48000
  # 1. Found: jalv finds both plug-ins by URI in the installed bundle.
  start_jalv jalv kestrune-mono "$lv2_mono_uri" && pass "jalv loads Kestrune Mono" && { jalv_pid_mono=$jalv_pid; stop_jalv; }
  start_jalv jalv kestrune "$lv2_uri" || return
  pass "jalv loads Kestrune"
  local controls
  controls=$(jalv_ask controls)
  [ "$(grep -cE '^(> )*(noise|tone|mix|freq|width|peak|input|output) = ' <<<"$controls")" = 8 ] &&
    pass "jalv lists the eight controls" || fail "jalv's controls: $controls"

  # 2. Automation, as a user turns freq up while recording: 200 Hz to 8 kHz in twelve steps.
  local step
  echo "set freq 200" >&7
  sleep 0.3
  (
    for step in $(seq 1 11); do
      sleep "$(awk -v t="$seconds" 'BEGIN { print t / 12 }')"
      echo "set freq $(awk -v s="$step" 'BEGIN { printf "%.1f", 200 * (8000 / 200) ^ (s / 11) }')" >&7
    done
  ) &
  local turning=$!
  record "$work/out/riser.wav" "$seconds"
  wait "$turning"
  check_render "jalv, freq turned up" "$work/out/riser.wav" $((seconds * 48000)) && check_rise "jalv, freq turned up" "$work/out/riser.wav"

  # 3. Presets from jalv's list.
  local listed
  listed=$(jalv_ask presets)
  local name values n=0
  while IFS=$'\t' read -r name values; do
    n=$((n + 1))
    local uri
    uri=$(sed -n "s/^\(> \)*\([^ ]*\) ($name)\$/\2/p" <<<"$listed")
    [ -n "$uri" ] || { fail "jalv does not list preset '$name'"; continue; }
    jalv_ask "preset $uri" >/dev/null
    local got
    got=$(jalv_ask controls | sed -n 's/^\(> \)*\([a-z]*\) = \(.*\)$/\2=\3/p' | tr '\n' ' ')
    check_values "jalv preset '$name'" "$(awk '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); printf "%s%s=%s ", toupper(substr(kv[1], 1, 1)), substr(kv[1], 2), kv[2] } }' <<<"$got")" "$values"
    record "$work/out/preset-$n.wav" "$seconds"
    check_sounds_like "jalv preset '$name'" "$work/out/preset-$n.wav" "$(reference "$name" 48000 "$jack_period")"
  done < <(factory_presets)
  stop_jalv
  note "jalv: session recall not drivable in the console (its console has no save command, in 1.6 and 1.10; -l loads a state the GTK jalv saved)"
}

# The editor in jalv.gtk3 / jalv.qt5 / jalv.qt6 under Xvfb: Kestrune's own UI embedded in the host's
# window, captured and compared with the editor's reference picture (docs/editor.png, the
# editor at its default values); a drag up on the Freq knob turns it up.
run_jalv_editor() {
  local program=$1 reference=$here/../../docs/editor.png
  start_display
  start_jack 48000
  start_jalv "$program" kestrune-editor "$lv2_uri" || return
  # The plug-in's window: an 800x400 X window inside the host's, made by another client.
  local ui="" i
  for i in $(seq 40); do
    ui=$(xwininfo -root -tree 2>/dev/null | awk '/800x400\+/ && $2 == "(has" { print $1; exit }')
    [ -n "$ui" ] && break
    sleep 0.25
  done
  if [ -z "$ui" ]; then
    # suil embeds an X11 UI in the host's toolkit through a module per toolkit; where the
    # system has none for this one (Debian unstable's suil has no Qt 6 module for jalv.qt6),
    # jalv shows its generic controls for every plug-in, Ardour's and x42's alike.
    local missing
    missing=$(sed -n 's/^suil error: Failed to open module \([^ ]*\) (.*No such file or directory)$/\1/p' "$work/kestrune-editor.log" | head -1)
    if [ -n "$missing" ] && [ ! -e "$missing" ]; then
      pass "$program runs Kestrune (its JACK ports are up)"
      stop_jalv
      host_cannot "$program cannot show any plug-in's own X11 editor on this system: suil has no $(basename "$missing") (host fault; it shows generic controls)"
    fi
    fail "$program shows no 800x400 plug-in window (its log: $(tail -3 "$work/kestrune-editor.log"))"
    return
  fi
  sleep 1
  import -window "$ui" "$work/out/editor.png"
  local rmse
  rmse=$(compare -metric RMSE "$work/out/editor.png" "$reference" null: 2>&1 | sed -n 's/.*(\(.*\))/\1/p')
  # Fonts and antialiasing differ a little between machines: 3.6 % measured; a knob at another
  # angle or a missing background is far more.
  awk -v e="$rmse" 'BEGIN { exit !(e < 0.06) }' && pass "$program shows Kestrune's editor (RMSE $rmse against docs/editor.png)" ||
    fail "$program: the editor differs from docs/editor.png (RMSE $rmse; capture in $work/out/editor.png)"
  # The knobs' white dots where the reference has them: Noise at -6 dB, Freq at 800 Hz.
  local at
  for at in "210,183" "589,173"; do
    [ "$(convert "$work/out/editor.png" -format "%[fx:p{$at}.r > 0.9 && p{$at}.g > 0.9 && p{$at}.b > 0.9]" info:)" = 1 ] ||
      fail "$program: no knob dot at ($at) where the default value puts it"
  done

  # Drag up on the Freq knob (a vertical drag turns it), as a user does.
  record "$work/out/before.wav" 1
  xdotool mousemove --window "$ui" 650 175 mousedown 1
  for i in $(seq 1 10); do xdotool mousemove --window "$ui" 650 $((175 - i * 8)); sleep 0.05; done
  xdotool mouseup 1
  sleep 0.5
  import -window "$ui" "$work/out/dragged.png"
  [ "$(convert "$work/out/dragged.png" -format "%[fx:p{589,173}.r > 0.9 && p{589,173}.b > 0.9]" info:)" = 0 ] &&
    pass "$program: the Freq knob turns when dragged" || fail "$program: the Freq knob did not move when dragged"
  record "$work/out/after.wav" 1
  local before after
  before=$(stat_of "$work/out/before.wav" centroid) after=$(stat_of "$work/out/after.wav" centroid)
  awk -v a="$before" -v b="$after" 'BEGIN { exit !(b >= 2 * a) }' &&
    pass "$program: what the host plays follows the drag (centroid $before -> $after Hz)" ||
    fail "$program: the sound did not follow the drag (centroid $before -> $after Hz)"
  note "$program: its control values cannot be read back (no console; its menus are unreachable under a bare Xvfb), so the host's value is checked through what it plays"
  stop_jalv
}
