# Reading kestrune-render's report, for the scripts that compare two builds' renders (the
# arm64 cross build, tools/cross/cross.sh; the Windows build, tests/windows/exchange.sh).
# Sourced.
# shellcheck shell=bash

# The demo riser's options (./kestrune demo and the comparisons render the same riser); the
# preset, Whistling Sweep, is named with them.
demo_render_options=(--in pink-loop --seconds 8 --ramp freq=150:9000:exp --ramp noise=-24:0 --ramp mix=20:70)

# report_levels REPORT: "peak P dBFS, RMS R dBFS" as "P R" (a Windows program's report ends
# its lines with CR LF).
report_levels() {
  sed -nE 's/^peak (-?[0-9]+\.[0-9]) dBFS, RMS (-?[0-9]+\.[0-9]) dBFS\r?$/\1 \2/p' "$1"
}

# same_level "P R" "P R" [PEAK_DB RMS_DB]: the peaks within PEAK_DB (default 0.5) and the RMS
# within RMS_DB (default 0.2) of each other. The plug-in seeds its noise randomly, so two
# renders agree in level, not in samples: five renders of the 8-second demo riser on one
# machine gave the same figures to 0.1 dB; four 4-second renders of Brown Rumble, the
# widest spread of the presets, peaks 1.1 dB apart and RMS 0.3 dB.
same_level() {
  awk -v a="$1" -v b="$2" -v peak="${3:-0.5}" -v rms="${4:-0.2}" 'BEGIN {
    split(a, x, " "); split(b, y, " ")
    if (x[2] == "" || y[2] == "") exit 1
    dp = x[1] - y[1]; dr = x[2] - y[2]
    if (dp < 0) dp = -dp
    if (dr < 0) dr = -dr
    exit !(dp <= peak && dr <= rms) }'
}
