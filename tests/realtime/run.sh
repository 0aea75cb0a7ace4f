#!/usr/bin/env bash
# Real-time safety of the release plug-ins, judged by LLVM's RealtimeSanitizer: builds the
# real-time hosts (this folder) with clang-21 in Debian unstable's system and runs them on
# the release's Kestrune.vst3 and Kestrune.lv2 as BUILD_DIR built them for the package (GCC;
# the package strips only their symbol tables, which the sanitizer's stacks need). Any
# report fails the run and prints its stack; the only calls let through are those named in
# allowed.txt (the call and the function that made it), each with its reason.
#
#   tests/realtime/run.sh BUILD_DIR     (needs root)
#   tests/realtime/run.sh --prepare     only makes the system (CI makes it beside the builds)
#
# The hosts' build folder is BUILD_DIR/realtime; the compiler cache of their builds is
# KESTRUNE_CCACHE_DIR-unstable. The whole output is BUILD_DIR/realtime/*.log.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
say() { printf '\033[1mrealtime:\033[0m %s\n' "$*" >&2; }
[ "$(id -u)" -eq 0 ] || { say "needs root (it makes and enters a Debian unstable system)"; exit 1; }
source "$root/tools/debian-chroot.sh"

# The compiler with the sanitizer and its runtime (clang-21 does not pull that in), the
# symbolizer for the stacks, the hosts' libraries, a display and a pointer for the editor,
# and the libraries the plug-in itself needs.
packages=(clang-21 libclang-rt-21-dev llvm-21 cmake ninja-build ccache pkg-config liblilv-dev lv2-dev
          libx11-dev xvfb xauth xdotool libfreetype6 libfontconfig1 libxext6 libasound2t64 fonts-dejavu-core)
if [ "${1:-}" = --prepare ]; then
  chroot_base sid "${packages[@]}"
  exit
fi
build=$(cd "${1:?usage: run.sh BUILD_DIR | --prepare}" && pwd)
vst3="$build/plugin/Kestrune_artefacts/Release/VST3/Kestrune.vst3"
lv2="$build/Kestrune.lv2"
[ -d "$vst3" ] && [ -f "$lv2/Kestrune.so" ] || { say "no release plug-ins in $build: build the release first"; exit 1; }
juce=$("$root/juce/fetch.sh")

chroot_enter sid "${packages[@]}"
# The checkout at its own path (the hosts' sources, the JUCE tree, the build folder).
mkdir -p "$jail$root"
mount --bind "$root" "$jail$root"
cache=${KESTRUNE_CCACHE_DIR:+$KESTRUNE_CCACHE_DIR-unstable}
if [ -n "$cache" ]; then
  mkdir -p "$cache" "$jail$cache"
  mount --bind "$cache" "$jail$cache"
fi

say "building the real-time hosts with $(in_jail clang++-21 --version | head -1)"
hosts="$build/realtime"
in_jail env CC=clang-21 CXX=clang++-21 cmake -S "$root/tests/realtime" -B "$hosts" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DKESTRUNE_JUCE_DIR=$juce" "-DKESTRUNE_CCACHE_DIR=$cache" > "$hosts.configure.log" 2>&1 ||
  { cat "$hosts.configure.log" >&2; exit 1; }
in_jail cmake --build "$hosts" --parallel "$(nproc)" >&2

# halt_on_error=false: every distinct report is listed, not only the first; the run's
# verdict is read from the output.
rtsan_options="halt_on_error=false:print_stats_on_exit=false:external_symbolizer_path=/usr/bin/llvm-symbolizer-21"
failed=0

# reports_not_allowed < LOG: every report whose call and calling function are not a line of
# allowed.txt, whole.
reports_not_allowed() {
  awk -v allowed="$root/tests/realtime/allowed.txt" '
    BEGIN { FS = "\t"; while ((getline line < allowed) > 0) if (line !~ /^#/ && line != "") { split(line, f, "\t"); n++; call[n] = f[1]; caller[n] = f[2] } FS = " " }
    function verdict(   i) {
      if (report == "") return
      for (i = 1; i <= n; i++) if (fn == call[i] && (index(by, caller[i]) == 1 || index(by, "void " caller[i]) == 1)) { report = ""; return }
      printf "%s\n", report; report = ""
    }
    /ERROR: RealtimeSanitizer/ { verdict(); report = $0; fn = ""; by = ""; next }
    report == "" { next }
    /^$/ { verdict(); next }
    { report = report "\n" $0 }
    /Intercepted call to real-time unsafe function/ { fn = $0; sub(/^[^`]*`/, "", fn); sub(/`.*$/, "", fn) }
    by == "" && /^ *#[1-9][0-9]* 0x[0-9a-f]+ in / { by = $0; sub(/^ *#[0-9]+ 0x[0-9a-f]+ in /, "", by) }
    END { verdict() }'
}

# host NAME COMMAND...: one host's run, its output in $hosts/NAME.log.
host() {
  local name=$1 status=0 start=$SECONDS
  shift
  in_jail env "RTSAN_OPTIONS=$rtsan_options" "KESTRUNE_VST3=$vst3" xvfb-run -a -s "-screen 0 1024x768x24" "$@" \
    > "$hosts/$name.log" 2>&1 || status=$?
  grep -E '^(vst3|lv2):' "$hosts/$name.log" >&2 || true
  local all kept
  all=$(grep -c "ERROR: RealtimeSanitizer" "$hosts/$name.log" || true)
  kept=$(reports_not_allowed < "$hosts/$name.log")
  if [ "$status" -ne 0 ] || [ -n "$kept" ]; then
    printf '%s\n' "$kept" >&2
    [ -n "$kept" ] || tail -30 "$hosts/$name.log" >&2
    say "$name: FAILED (exit $status, $(grep -c 'ERROR: RealtimeSanitizer' <<< "$kept") report(s) not allowed) in $((SECONDS - start)) s; the whole output is $hosts/$name.log"
    failed=1
  else
    say "$name: no report beyond the $all allowed ones (allowed.txt) in $((SECONDS - start)) s"
  fi
}
host vst3 "$hosts/kestrune-vst3-realtime" "$build/presets/vst3"
host lv2 "$hosts/kestrune-lv2-realtime" "$lv2"
exit "$failed"
