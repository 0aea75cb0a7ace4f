#!/usr/bin/env bash
# What an idle Kestrune Standalone costs: the application started with a fresh settings
# file under a private Xvfb display (no audio device is opened there), left to settle, then
# its CPU time and its threads' context switches (each one a wake-up) counted over a while.
#
#   bench/idle-cost.sh STANDALONE [SECONDS]    (default 20 s, after 8 s of settling)
#
# Prints one line: CPU as a percentage of one core, and wake-ups a second.
set -euo pipefail

app=${1:?usage: idle-cost.sh STANDALONE [SECONDS]}
seconds=${2:-20}
work=$(mktemp -d)
trap 'kill "${app_pid:-}" "${xvfb_pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT

display=":$((500 + $$ % 400))"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
sleep 1

HOME=$work XDG_CONFIG_HOME=$work/.config DISPLAY=$display "$app" >/dev/null 2>&1 &
app_pid=$!
sleep 8

# CPU ticks (user + system) of the whole process, and context switches of all its threads.
ticks() { awk '{ print $14 + $15 }' "/proc/$app_pid/stat"; }
switches() {
  cat /proc/"$app_pid"/task/*/status 2>/dev/null |
    awk '/^(non)?voluntary_ctxt_switches:/ { n += $2 } END { print n }'
}

ticks0=$(ticks)
switches0=$(switches)
sleep "$seconds"
ticks1=$(ticks)
switches1=$(switches)

hz=$(getconf CLK_TCK)
awk -v t="$((ticks1 - ticks0))" -v s="$((switches1 - switches0))" -v hz="$hz" -v secs="$seconds" \
  'BEGIN { printf "idle Standalone: %.2f %% of one core, %.1f wake-ups a second (%d s)\n", 100 * t / hz / secs, s / secs, secs }'
