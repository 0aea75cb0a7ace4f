#!/usr/bin/env bash
# Kestrune's LV2 editor in jalv.gtk3 on a 2x desktop: Xvfb (2560x1600) with xsettingsd
# announcing Gdk/WindowScalingFactor 2 and Xft/DPI 192 x 1024 (as GNOME does), jalv.gtk3
# started with GDK_SCALE=2 on a JACK dummy server. A host that passes ui:scaleFactor 2
# gets the editor at 1600x800 screen pixels; one that passes none gets it at 800x400, and
# this says which the installed jalv does. Either way the editor's window must show the
# artwork whole (no black or cut-off part) and a drag on the Freq knob must turn it.
#
# usage: tests/hosts/scale.sh [LV2-FOLDER]   (default: the installed package's /usr/lib/lv2)
# Needs: jalv, jackd2, xvfb, xsettingsd, x11-utils, xdotool, imagemagick.
# Exit codes: 0 passed, 1 failed, 77 a needed program is missing (skipped).
set -uo pipefail

lv2_folder=${1:-/usr/lib/lv2}
uri=https://tarnwell.example.com/plugins/kestrune
for program in jalv.gtk3 jackd Xvfb xsettingsd xwininfo xdotool import convert; do
  command -v "$program" >/dev/null || { echo "skipped: $program not installed"; exit 77; }
done
[ -d "$lv2_folder/Kestrune.lv2" ] || { echo "no Kestrune.lv2 in $lv2_folder" >&2; exit 1; }

work=$(mktemp -d /tmp/kestrune-scale.XXXXXX)
started=()
trap 'for pid in "${started[@]}"; do kill "$pid" 2>/dev/null; done; [ -n "${KESTRUNE_KEEP_HOST_FILES:-}" ] || rm -rf "$work"' EXIT
export HOME=$work/home XDG_RUNTIME_DIR=$work/run LV2_PATH=$lv2_folder
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
note() { echo "-- $*"; }

# The 2x desktop: an X server and an XSETTINGS manager.
mkfifo "$work/displayfd"
Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp 3>"$work/displayfd" >/dev/null 2>&1 &
started+=($!)
read -r -t 20 number <"$work/displayfd" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$number
printf 'Gdk/WindowScalingFactor 2\nGdk/UnscaledDPI 98304\nXft/DPI 196608\n' >"$work/xsettingsd.conf"
xsettingsd -c "$work/xsettingsd.conf" >"$work/xsettingsd.log" 2>&1 &
started+=($!)

export JACK_DEFAULT_SERVER=kestrune-scale-$$ JACK_NO_AUDIO_RESERVATION=1
jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
started+=($!)
for _ in $(seq 40); do jack_lsp >/dev/null 2>&1 && break; sleep 0.25; done

# Does this jalv pass ui:scaleFactor at all? (Debian 12's jalv 1.6.6 does not.)
expected=800x400 scale=1 passes="passes no"
# (grep reads the program itself: `strings | grep -q` would fail under pipefail whenever grep
# stops reading before strings has written everything.)
if grep -a -q 'extensions/ui#scaleFactor' "$(command -v jalv.gtk3)"; then expected=1600x800 scale=2 passes=passes; fi
note "jalv.gtk3 $passes ui:scaleFactor: Kestrune's editor is expected at $expected"

GDK_SCALE=2 jalv.gtk3 -n kestrune-scale "$uri" >"$work/jalv.log" 2>&1 &
started+=($!)

# The plug-in's window: an X window of the editor's size inside the host's.
ui=""
for _ in $(seq 80); do
  ui=$(xwininfo -root -tree 2>/dev/null | awk -v size="$expected+" 'index($0, size) && $2 == "(has" { print $1; exit }')
  [ -n "$ui" ] && break
  sleep 0.25
done
if [ -z "$ui" ]; then
  fail "jalv.gtk3 shows no $expected plug-in window; the windows it has:"
  xwininfo -root -tree 2>/dev/null | grep -E '[0-9]+x[0-9]+\+' | head -20 >&2
  tail -5 "$work/jalv.log" >&2
  exit 1
fi
pass "jalv.gtk3 at GDK_SCALE=2 embeds Kestrune's editor at $expected"
sleep 1

# The whole face is drawn: the artwork is near-black violet at its edges and nowhere plain
# black; a corner of the window left unpainted (cut off) would be the host's black.
import -window "$ui" "$work/editor.png"
width=${expected%x*} height=${expected#*x}
for at in "2,2" "$((width - 3)),2" "2,$((height - 3))" "$((width - 3)),$((height - 3))" "$((width / 2)),$((height / 20))"; do
  [ "$(convert "$work/editor.png" -format "%[fx:p{$at}.b * 255 >= 8]" info:)" = 1 ] ||
    fail "the editor's pixel at ($at) is not the artwork's (capture: $work/editor.png)"
done

# A drag up on the Freq knob (centre 650,177 in the editor's pixels) turns it: its white dot
# leaves the default position (589,173).
x=$((650 * scale)) y=$((177 * scale)) dot_x=$((589 * scale)) dot_y=$((173 * scale))
before=$(convert "$work/editor.png" -format "%[fx:p{$dot_x,$dot_y}.r > 0.9 && p{$dot_x,$dot_y}.b > 0.9]" info:)
xdotool mousemove --window "$ui" "$x" "$y" mousedown 1
for i in $(seq 1 10); do xdotool mousemove --window "$ui" "$x" $((y - i * 8 * scale)); sleep 0.05; done
xdotool mouseup 1
sleep 0.5
import -window "$ui" "$work/dragged.png"
after=$(convert "$work/dragged.png" -format "%[fx:p{$dot_x,$dot_y}.r > 0.9 && p{$dot_x,$dot_y}.b > 0.9]" info:)
[ "$before" = 1 ] && [ "$after" = 0 ] && pass "the Freq knob turns when dragged at the scale's positions" ||
  fail "the Freq knob's dot: before the drag $before, after it $after (1 = at the default position)"

[ "$failures" = 0 ] || exit 1
