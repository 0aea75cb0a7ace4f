# Shared by the host drivers (sourced by run.sh): a throw-away home, hosts run under a
# watchdog, known host faults retried by their signature, and the measurements.
# shellcheck shell=bash

# Tolerances for "sounds like kestrune-render --preset": Kestrune seeds its noise randomly,
# so two renders of a preset differ. 3-second renders in blocks of one size spread with a
# standard deviation of at most 0.16 dB in loudness (Deep Growl, Brown Rumble, Resonant Sweep)
# and 1.5 % in spectral centroid (Brown Rumble); 400 renders of Deep Growl in 1024-frame
# blocks all came within 0.52 dB of their mean.
loudness_tolerance_db=1.0
centroid_tolerance=0.10
seconds=3
lv2_uri=https://tarnwell.example.com/plugins/kestrune
lv2_mono_uri=https://tarnwell.example.com/plugins/kestrune-mono

failures=0
# Where a failed row's files are kept for a look after the run.
kept=${KESTRUNE_HOST_FAILURES:-/var/tmp/kestrune-host-failures}/$(date +%Y%m%d-%H%M%S)-$$
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# skip WHY: this system cannot run the row at all (its host is not installed); exit code 77
# is what ctest counts as skipped (SKIP_RETURN_CODE).
skip() { echo "skipped: $*"; exit 77; }
require_program() { command -v "$1" >/dev/null || skip "$1 not installed on this system"; }
# host_cannot WHY: the host cannot do what the rest of the row checks (a fault of the host,
# shown with other plug-ins too): the row ends here, skipped if nothing failed so far.
host_cannot() {
  note "$*"
  [ "$failures" -eq 0 ] || { echo "$row: $failures failed check(s)"; exit 1; }
  skip "$*"
}
pass() { echo "ok: $*"; }
note() { echo "-- $*"; }
# The drivers read and compute numbers with awk, and sort them, with a decimal point in any
# language (mawk reads "0.458" as 0 where the decimal separator is a comma); the hosts keep
# the user's language.
awk() { LC_ALL=C command awk "$@"; }
sort() { LC_ALL=C command sort "$@"; }

# A throw-away HOME and XDG folders: nothing in ~/.vst3 or ~/.lv2, so the host finds only
# what the package installed. Everything started is recorded and ended on exit.
sandbox() {
  work=$(mktemp -d /tmp/kestrune-hosts.XXXXXX)
  export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
  export XDG_DATA_HOME=$work/home/.local/share XDG_RUNTIME_DIR=$work/run
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$work/out"
  chmod 700 "$XDG_RUNTIME_DIR"
  unset LV2_PATH VST3_PATH DISPLAY
  started=()
  trap 'end_started; [ -n "${KESTRUNE_KEEP_HOST_FILES:-}" ] || rm -rf "$work"' EXIT
  dpkg-query -W -f='${Status}' kestrune 2>/dev/null | grep -q "install ok installed" ||
    { echo "the kestrune package is not installed: ./kestrune test-hosts installs dist/'s package" >&2; exit 1; }
}

# end_started: ends everything the row started. What is still running two seconds after
# SIGTERM is killed: a console jalv of Debian unstable's was once left spinning on a core
# for the rest of a CI run after its row had ended.
end_started() {
  local pid i
  [ ${#started[@]} -gt 0 ] || return 0
  kill "${started[@]}" 2>/dev/null
  for pid in "${started[@]}"; do
    for i in $(seq 20); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
  done
  return 0
}

# An X server of our own (Xvfb), for the hosts that need a display.
start_display() {
  local fifo=$work/displayfd
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  started+=($!)
  local number
  read -r -t 20 number <"$fifo" || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=:$number
}

# host_run LOG TIMEOUT STALL COMMAND...: runs a host with its output in LOG. The watchdog ends
# it when it prints nothing for STALL seconds (a hang) or runs longer than TIMEOUT, after
# printing every thread's stack (gdb) into LOG. When the host prints DONE it has written all
# its results: from then on it gets 10 s to exit, and a crash or hang while it tears down is
# Ardour's known fault, reported but not held against Kestrune.
# Returns 0 (finished), 1 (failed before DONE) or 124 (hung before DONE).
host_run() {
  local log=$1 timeout=$2 stall=$3
  shift 3
  : >"$log"
  # The host runs in a folder of its own, allowed to dump core there: a crash leaves its
  # stacks in the log (below), so that it can be judged (a frame in our module is never a
  # host fault).
  local cores="$log.cores"
  rm -rf "$cores"
  mkdir -p "$cores"
  (ulimit -c unlimited 2>/dev/null || true; cd "$cores" && "$@") >"$log" 2>&1 &
  local pid=$! start=$SECONDS last_size=-1 last_change=$SECONDS done_at=""
  started+=("$pid")
  while kill -0 "$pid" 2>/dev/null; do
    sleep 0.5
    local size
    size=$(stat -c %s "$log")
    [ "$size" != "$last_size" ] && last_size=$size && last_change=$SECONDS
    if [ -z "$done_at" ] && grep -q '^DONE$' "$log"; then done_at=$SECONDS; fi
    if [ -n "$done_at" ] && [ $((SECONDS - done_at)) -ge 10 ]; then
      echo "host fault: did not exit within 10 s of finishing (ended; results were read)" >>"$log"
      kill -9 $(pgrep -P "$pid") "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
      return 0
    fi
    if [ -z "$done_at" ] && { [ $((SECONDS - last_change)) -ge "$stall" ] || [ $((SECONDS - start)) -ge "$timeout" ]; }; then
      {
        echo "WATCHDOG: no progress for $((SECONDS - last_change)) s (running $((SECONDS - start)) s); thread stacks:"
        for child in "$pid" $(pgrep -P "$pid"); do
          timeout 60 gdb -batch -p "$child" -ex 'thread apply all bt' 2>&1 | grep -E '^(Thread|#)' | head -400
        done
      } >>"$log"
      kill -9 $(pgrep -P "$pid") "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
      return 124
    fi
  done
  wait "$pid"
  local status=$?
  grep -q '^DONE$' "$log" && return 0
  if [ "$status" -gt 128 ]; then
    echo "host crashed (signal $((status - 128))) after: $(grep -E '^(STEP|RESULT)' "$log" | tail -1)" >>"$log"
    crash_stacks "$cores" >>"$log"
  else
    echo "host exited with status $status before finishing" >>"$log"
  fi
  return 1
}

# crash_stacks DIR: every thread's stack of the newest core file in DIR (where the machine's
# core pattern writes them into the crashed program's folder), then the core is removed.
crash_stacks() {
  local core program
  core=$(ls -t "$1"/core* 2>/dev/null | head -1)
  [ -n "$core" ] || { echo "(no core file: the machine's core pattern is $(cat /proc/sys/kernel/core_pattern 2>/dev/null))"; return; }
  program=$(gdb -batch -c "$core" 2>/dev/null | sed -n "s/^Core was generated by \`\([^ ']*\).*/\1/p")
  echo "the crashed program's stacks ($program):"
  timeout 120 gdb -batch -ex 'thread apply all bt' "$(command -v "$program" || echo "$program")" "$core" 2>&1 |
    grep -E '^(Thread|#)' | head -400
  rm -f "$core"
}

# with_retries SIGNATURES LOG TIMEOUT STALL COMMAND...: host_run, tried again (three tries at
# most) only when the log shows one of the known host faults (an extended regular expression);
# any other failure is reported at once, with the end of the log.
with_retries() {
  local signatures=$1 log=$2
  shift 2
  local try status
  for try in 1 2 3; do
    host_run "$log" "$@" && status=0 || status=$?
    [ "$status" -eq 0 ] && return 0
    local seen
    seen=$(grep -m1 -oE "$signatures" "$log" || true)
    if [ -z "$seen" ] || [ "$try" -eq 3 ]; then
      # A host the watchdog stopped: its output from the watchdog's report on, every thread's
      # stack whole (the last lines alone lost the first threads gdb lists, the audio thread
      # among them).
      if grep -q '^WATCHDOG:' "$log"; then
        echo "---- the host's output from the watchdog's report on ($log):" >&2
        sed -n '/^WATCHDOG:/,$p' "$log" | head -n 800 >&2
      else
        echo "---- end of the host's output ($log):" >&2
        tail -n 60 "$log" >&2
      fi
      return "$status"
    fi
    echo "host fault, known signature \"$seen\": try $((try + 1)) of 3" >&2
  done
}

# stat_of FILE KEY: one measurement of a WAV file.
stat_of() { "$check" stats "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }

# check_render WHAT FILE FRAMES: finite, the expected length, not silent.
check_render() {
  local what=$1 file=$2 frames=$3 stats
  [ -s "$file" ] || { fail "$what: no file $file"; return 1; }
  stats=$("$check" stats "$file") || { fail "$what: cannot read $file"; return 1; }
  local got finite rms
  got=$(sed -n 's/.*frames=\([0-9]*\).*/\1/p' <<<"$stats")
  finite=$(sed -n 's/.*finite=\([01]\).*/\1/p' <<<"$stats")
  rms=$(sed -n 's/.*rms_db=\([-0-9.]*\).*/\1/p' <<<"$stats")
  [ "$finite" = 1 ] || { fail "$what: samples are not finite ($stats)"; return 1; }
  [ "$got" = "$frames" ] || { fail "$what: $got frames, expected $frames"; return 1; }
  awk -v r="$rms" 'BEGIN { exit !(r > -80) }' || { fail "$what: silent ($stats)"; return 1; }
}

# check_rise WHAT FILE: the spectral centroid of the last quarter is at least twice the first's.
check_rise() {
  local stats start end
  stats=$("$check" stats "$2")
  start=$(sed -n 's/.*centroid_start=\([0-9.]*\).*/\1/p' <<<"$stats")
  end=$(sed -n 's/.*centroid_end=\([0-9.]*\).*/\1/p' <<<"$stats")
  if awk -v a="$start" -v b="$end" 'BEGIN { exit !(b >= 2 * a) }'; then
    pass "$1: rises, centroid $start Hz -> $end Hz"
  else
    fail "$1: does not rise: centroid $start Hz -> $end Hz"
  fi
}

# check_sounds_like WHAT FILE REFERENCE [REFERENCE'S NAME]: loudness and centroid within the
# tolerances.
check_sounds_like() {
  local a b
  a=$("$check" stats "$2") b=$("$check" stats "$3")
  local verdict
  verdict=$(awk -v a="$a" -v b="$b" -v tl="$loudness_tolerance_db" -v tc="$centroid_tolerance" '
    function get(s, k,   m) { return match(s, k "=[-0-9.]+") ? substr(s, RSTART + length(k) + 1, RLENGTH - length(k) - 1) : "" }
    BEGIN {
      dl = get(a, "rms_db") - get(b, "rms_db"); ca = get(a, "centroid"); cb = get(b, "centroid")
      dc = (ca - cb) / cb
      printf "%s loudness %+.2f dB, centroid %.0f vs %.0f Hz (%+.1f %%)", \
        (dl <= tl && dl >= -tl && dc <= tc && dc >= -tc) ? "same" : "different", dl, ca, cb, 100 * dc
    }')
  local like=${4:-"kestrune-render --preset"}
  if [[ $verdict == same* ]]; then
    pass "$1: sounds like $like: ${verdict#same }"
  else
    fail "$1: not like $like: ${verdict#different }"
    explain_difference "$2" "$3" "$like"
    return 1
  fi
}

# explain_difference FILE REFERENCE REFERENCE'S NAME: what a failed comparison needs to be
# judged, printed and kept: both files' peak and loudness, whole and second by second per
# channel (a burst or one hot channel shows there, a constant offset in every second), and
# copies of the files in $kept (the run's work folder is removed when it ends).
explain_difference() {
  note "the host's file $1: $("$check" stats "$1")"
  "$check" levels "$1" | sed 's/^/--   /'
  note "$3, $2: $("$check" stats "$2")"
  "$check" levels "$2" | sed 's/^/--   /'
  keep "$1" "$2"
  note "kept in $kept"
}

# keep FILE...: copies of a failed row's files in $kept.
keep() {
  mkdir -p "$kept"
  cp "$@" "$kept/" 2>/dev/null || true
}

# keep_log WHAT LOG: a failed row's host log: its end printed, the whole log kept.
keep_log() {
  note "the end of $2 ($1):"
  tail -n 40 "$2" | sed 's/^/--   /'
  keep "$2"
}

# reference NAME RATE BLOCK: kestrune-render's render of preset NAME over silence at RATE, in
# blocks of BLOCK frames, the size the host runs the plug-in in (cached). The noise colours
# serve the channels one after the other from the same streams, a block at a time, so the
# block size is part of the sound: brown and pink presets come out louder or softer with
# longer blocks (by design). The reference is ten times the host's render, so that its own
# randomness hardly adds to the host render's.
reference() {
  local file="$work/ref-$(tr ' ' '_' <<<"$1")-$2-$3.wav" silence="$work/silence-$2-reference.wav"
  if [ ! -f "$file" ]; then
    [ -f "$silence" ] || "$check" silence "$silence" "$2" 2 $((10 * seconds))
    kestrune-render --in "$silence" --preset "$1" --block "$3" --out "$file" --quiet >&2
  fi
  echo "$file"
}

# The factory presets, as the table in the source lists them: NAME<TAB>VALUES.
factory_presets() { "$check" presets; }

# check_vst3_values WHAT "Name=value ..." PRESET_FILE: a VST3 host's normalised values after
# loading PRESET_FILE are those the plug-in itself shows after that load (kestrune-vst3-values,
# with the installed bundle), to 1e-4 (they travel through the host's float controls).
check_vst3_values() {
  local what=$1 got=$2 want
  want=$(KESTRUNE_VST3=/usr/lib/vst3/Kestrune.vst3 "$vst3_values" "$3") ||
    { fail "$what: kestrune-vst3-values cannot read $3"; return 1; }
  if [ -n "$got" ] && awk -v got="$got" -v want="$want" 'BEGIN {
      n = split(want, w, " ")
      for (i = 1; i <= n; i++) {
        split(w[i], p, "=")
        if (!match(got, "(^| )" p[1] "=[-0-9.e+]+")) exit 1
        v = substr(got, RSTART, RLENGTH); sub(/.*=/, "", v)
        d = v - p[2]; if (d > 1e-4 || d < -1e-4) exit 1
      } }'; then
    pass "$what: the values the plug-in shows for the preset"
  else
    fail "$what: values $got, the plug-in shows $want for the preset"
    return 1
  fi
}

# check_values WHAT "Name=value ..." PRESET_VALUES: the host's values are the table's
# (noise tone mix freq width peak input output), compared to 0.1 % (the LV2 ports are floats).
check_values() {
  local what=$1 got=$2 want=$3
  if awk -v got="$got" -v want="$want" 'BEGIN {
      split("Noise Tone Mix Freq Width Peak Input Output", names, " "); split(want, w, " ")
      for (i = 1; i <= 8; i++) {
        if (!match(got, names[i] "=[-0-9.e+]+")) { print "no " names[i]; exit 1 }
        v = substr(got, RSTART + length(names[i]) + 1, RLENGTH - length(names[i]) - 1)
        d = v - w[i]; if (d < 0) d = -d
        if (d > 0.001 * (w[i] < 0 ? -w[i] : w[i]) + 1e-4) { print names[i] " is " v ", not " w[i]; exit 1 }
      } }' >/dev/null; then
    pass "$what: the table's values"
  else
    fail "$what: values $got, expected (noise tone mix freq width peak input output) $want"
  fi
}
