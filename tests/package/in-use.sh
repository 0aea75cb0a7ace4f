# The installed release at work, as a user first tries it (sourced by the checks that install
# it in other Debian systems; needs in_jail from tools/debian-chroot.sh).
#   release_in_use BIN_DIR VST3_BUNDLE LV2_DIR   kestrune --version, kestrune-render's presets
#       and a short render, the VST3 bundle loaded through the render tool, and both LV2
#       plug-ins listed by lilv's lv2ls
#   no_trace_left WHAT DIR...                    fails if a file named after Kestrune is left
# shellcheck shell=bash

release_lv2_uris=(https://tarnwell.example.com/plugins/kestrune https://tarnwell.example.com/plugins/kestrune-mono)

release_in_use() {
  local bin=$1 vst3=$2 lv2=$3 listed uri
  in_jail "$bin/kestrune" --version
  echo "kestrune-render --list-presets: $(in_jail "$bin/kestrune-render" --list-presets | grep -ci sweep) sweeps among them"
  in_jail "$bin/kestrune-render" --in pink-loop --seconds 2 --preset "Whistling Sweep" --out /tmp/render.wav --quiet
  [ -s "$jail/tmp/render.wav" ] || { echo "FAIL: no render written" >&2; return 1; }
  in_jail "$bin/kestrune-render" --plugin "$vst3" --in silence --seconds 1 --set noise=-12 --out /tmp/vst3.wav | grep -E '^peak'
  listed=$(in_jail env LV2_PATH="$lv2" lv2ls)
  for uri in "${release_lv2_uris[@]}"; do
    grep -qx "$uri" <<< "$listed" || { echo "FAIL: lv2ls does not list $uri" >&2; return 1; }
  done
  echo "lv2ls lists ${#release_lv2_uris[@]} Kestrune plug-ins"
}

no_trace_left() {
  local what=$1 left
  shift
  left=$(find "$@" -iname '*kestrune*' | sed "s#^$jail##")
  [ -z "$left" ] || { echo "FAIL: $what left files behind: $left" >&2; return 1; }
}
