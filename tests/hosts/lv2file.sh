# lv2file 0.95 and lilv's lv2apply: command-line LV2 hosts that process a file with fixed
# control values (neither automates a control over the file: the "rises" check renders freq
# low and high and compares). lv2file also lists and applies presets.
# shellcheck shell=bash

# The block size the preset renders are made in, given to lv2file and used by their reference.
lv2file_block=1024

# render_file PROGRAM OUT RATE ARGS...: processes silence at RATE with Kestrune.
render_file() {
  local program=$1 out=$2 rate=$3
  shift 3
  [ -f "$work/silence-$rate.wav" ] || "$check" silence "$work/silence-$rate.wav" "$rate" 2 "$seconds"
  local args=("$@")
  timeout 300 "$program" -i "$work/silence-$rate.wav" -o "$out" "${args[@]}" >"$out.log" 2>&1 ||
    { fail "$program ${args[*]} failed: $(tail -3 "$out.log")"; return 1; }
}

# freq_args PROGRAM VALUE: how each program takes a control value.
freq_args() {
  case "$1" in
    lv2file) echo "-p freq:$2" ;;
    lv2apply) echo "-c freq $2" ;;
  esac
}

# low_and_high PROGRAM: freq 200 Hz, then 8 kHz, at three rates.
low_and_high() {
  local program=$1 rate low high
  for rate in 44100 48000 96000; do
    # shellcheck disable=SC2046
    render_file "$program" "$work/out/low-$rate.wav" "$rate" $(freq_args "$program" 200) "$lv2_uri" &&
      render_file "$program" "$work/out/high-$rate.wav" "$rate" $(freq_args "$program" 8000) "$lv2_uri" || continue
    check_render "$program at $rate Hz" "$work/out/high-$rate.wav" $((seconds * rate)) || continue
    low=$(stat_of "$work/out/low-$rate.wav" centroid) high=$(stat_of "$work/out/high-$rate.wav" centroid)
    awk -v a="$low" -v b="$high" 'BEGIN { exit !(b >= 2 * a) }' &&
      pass "$program at $rate Hz: freq 200 Hz -> 8 kHz moves the centroid $low -> $high Hz" ||
      fail "$program at $rate Hz: freq 200 Hz -> 8 kHz moves the centroid only $low -> $high Hz"
  done
}

run_lv2file() {
  local listed
  listed=$(lv2file -l 2>&1)
  for uri in "$lv2_uri" "$lv2_mono_uri"; do
    grep -q "[[:space:]]$uri\$" <<<"$listed" && pass "lv2file lists $uri" || fail "lv2file does not list $uri"
  done
  low_and_high lv2file

  # Two runs are two instances: their noise must differ.
  render_file lv2file "$work/out/a.wav" 48000 "$lv2_uri" && render_file lv2file "$work/out/b.wav" 48000 "$lv2_uri" &&
    { local c; c=$("$check" correlation "$work/out/a.wav" "$work/out/b.wav" | sed 's/correlation=//')
      awk -v c="$c" 'BEGIN { exit !(c < 0.5 && c > -0.5) }' && pass "two instances make different noise (correlation $c)" ||
        fail "two instances make the same noise (correlation $c)"; }

  local presets name values
  presets=$(lv2file -L "$lv2_uri" 2>&1)
  while IFS=$'\t' read -r name values; do
    grep -qx "Preset: $name" <<<"$presets" || { fail "lv2file does not list preset '$name'"; continue; }
    render_file lv2file "$work/out/$name.wav" 48000 -b "$lv2file_block" -P "$name" "$lv2_uri" &&
      check_sounds_like "lv2file preset '$name'" "$work/out/$name.wav" "$(reference "$name" 48000 "$lv2file_block")"
  done < <(factory_presets)
  note "lv2file: session recall not applicable (no sessions); the control values it applied are not read back"
}

run_lv2apply() {
  # lv2apply takes a control as -c SYMBOL VALUE. It runs the plug-in one frame per block; with
  # blocks of one or two frames the channels take turns on the shared noise streams, so the
  # noise is a little brighter than in a DAW (by design), which the centroid check tolerates.
  low_and_high lv2apply
  note "lv2apply: no preset option, no sessions: presets and recall not drivable"
}
