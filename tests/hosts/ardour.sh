# Ardour (ardourN-lua, headless, dummy backend), for the VST3 and the LV2 plug-in: the newest
# Ardour installed (7.3 in Debian 12, 8.12 in Debian 13, 9.8 in Debian unstable).
# Sourced by run.sh with the format in $format; tests/hosts/ardour/drive.lua does the clicking.
# shellcheck shell=bash

# ardour_find: the newest Ardour whose headless session tool is installed, as $ardour_n
# (its major version), $ardour_lib (its library folder) and $ardour_cmd (the tool: Debian's
# ardourN-lua wrapper, or luasession itself with the environment that wrapper sets).
ardour_find() {
  local dir n
  ardour_n=""
  for dir in /usr/lib/ardour[0-9]*; do
    n=${dir#/usr/lib/ardour}
    [[ $n =~ ^[0-9]+$ ]] && [ -x "$dir/luasession" ] || continue
    [ -z "$ardour_n" ] || [ "$n" -gt "$ardour_n" ] && ardour_n=$n
  done
  [ -n "$ardour_n" ] || return 1
  ardour_lib=/usr/lib/ardour$ardour_n
  if command -v "ardour$ardour_n-lua" >/dev/null; then
    ardour_cmd=("ardour$ardour_n-lua")
  else
    ardour_cmd=(env "LD_LIBRARY_PATH=$ardour_lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
      "ARDOUR_DATA_PATH=/usr/share/ardour$ardour_n" "ARDOUR_CONFIG_PATH=/etc/ardour$ardour_n"
      "ARDOUR_DLL_PATH=$ardour_lib" "$ardour_lib/luasession")
  fi
  ardour_version=$(dpkg-query -W -f='${Version}' ardour 2>/dev/null | sed 's/^[0-9]*://; s/[~+].*//')
}

# Ardour's known faults: a crash while it exports (heap corruption in its export code, seen
# with its own ACE Delay too: 3 of 6 runs that export nine times crashed, 0 of 5 runs that
# load all nine Kestrune presets without exporting; with no plug-in at all, 7 of 30 exports
# ended in glibc's heap-corruption abort). It shows as an abort, a segmentation fault or a
# bus error (free() following a corrupted pointer). The hang on exit after load_session is
# handled by host_run.
ardour_faults='munmap_chunk\(\): invalid pointer|crashed \(signal (6|7|11)\) after: (STEP exporting|RESULT exported)'

# ardour MODE NAME RATE [LUA ASSIGNMENTS...]: one headless Ardour run; its log is $work/NAME.MODE.log.
ardour() {
  local mode=$1 name=$2 rate=$3
  shift 3
  local script=$work/$name.$mode.lua
  {
    echo "K = { mode = \"$mode\", dir = \"$work/sessions/$name\", name = \"$name\", rate = $rate,"
    echo "      out = \"$work/out/$name\", type = \"$plugin_type\", uri = \"$plugin_id\", seconds = $seconds,"
    echo "      ramp = { $ramp } }"
    local assignment
    for assignment in "$@"; do echo "$assignment"; done
    cat "$here/ardour/drive.lua"
  } >"$script"
  # A run whose export carries Ardour's stale-word signature (ardour_garbage) is run again,
  # three tries at most; a third such export stays and fails the checks that read it.
  local try garbage
  for try in 1 2 3; do
    mkdir -p "$work/out/$name"
    with_retries "$ardour_faults" "$work/$name.$mode.log" 900 90 ardour_try "$mode" "$name" "$script" || return
    garbage=$(ardour_garbage "$name" "$name.$mode") || return 0
    if [ "$try" -lt 3 ]; then
      echo "host fault, Ardour's export wrote a stale word into every block ($garbage): try $((try + 1)) of 3" >&2
    else
      echo "host fault, Ardour's export wrote a stale word into every block ($garbage): three tries, kept" >&2
    fi
  done
}

# ardour_garbage NAME LOG: prints the first file this run exported with Ardour 7.3's export
# fault: one channel's frame 0 or 1 of every 2048-frame block after the first holds the same
# stale word of Ardour's heap (seen with no plug-in on the track at all; docs/hosts.md).
ardour_garbage() {
  local file words
  for file in $(results exported "$2"); do
    words=$("$check" ardour-garbage "$work/out/$1/$file.wav") || continue
    [[ $words == garbage=1* ]] && { echo "$file.wav: ${words#garbage=1 }"; return 0; }
  done
  return 1
}

# ardour_try MODE NAME SCRIPT: one try, from a clean slate (a crashed try leaves its session).
ardour_try() {
  [ "$1" = recall ] || rm -rf "${work:?}/sessions/$2"
  "${ardour_cmd[@]}" "$3"
}

results() { sed -n "s/^RESULT $1 //p" "$work/$2.log"; }

# ardour_plugin_report NAME: what the plug-in reported after the load, from session NAME as
# saved then: the values Ardour read from its edit controller, and for a VST3 the parameter
# values in the plug-in's own state (the processor's).
ardour_plugin_report() {
  local session=$work/sessions/$1/$1.ardour
  [ -f "$session" ] || { note "no saved session $session"; return; }
  note "values the plug-in's controller showed Ardour: $(grep -oE '<Port id="[0-9]+" value="[^"]*"' "$session" |
    sed -E 's/<Port id="([0-9]+)" value="([^"]*)"/\1=\2/' | tr '\n' ' ')"
  note "values in the plug-in's state: $(sed -n 's/.*<chunk>\([^<]*\)<\/chunk>.*/\1/p' "$session" | head -1 |
    base64 -d 2>/dev/null | grep -aoE '<PARAM id="[a-z]+" value="[^"]*"' | sed -E 's/<PARAM id="([a-z]+)" value="([^"]*)"/\1=\2/' |
    tr '\n' ' ')"
}

lua_string() { printf '"%s"' "$(sed 's/["\\]/\\&/g' <<<"$1")"; }

ardour_export_preset() {
  mkdir -p "$XDG_CONFIG_HOME/ardour$ardour_n/export"
  cat >"$XDG_CONFIG_HOME/ardour$ardour_n/export/kestrune-host-test.preset" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="6b1f0d6e-5a1c-4c55-9d0e-4b6f6c2f9a01" name="kestrune-host-test">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="1"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="0"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
XML
}

run_ardour() {
  note "Ardour ${ardour_version:-$ardour_n} ($ardour_lib)"
  ardour_export_preset
  # The table's rows differ only in these data.
  case "$format" in
    vst3)
      plugin_type=VST3 ramp="0.15, 0.85" # Ardour's VST3 values are the plug-in's normalised ones
      # A fresh Ardour knows a VST3 only once its scanner has seen the bundle, as after
      # "Plugin Manager > Scan" in the GUI.
      LD_LIBRARY_PATH=$ardour_lib timeout 120 "$ardour_lib/ardour-vst3-scanner" -f /usr/lib/vst3/Kestrune.vst3 >"$work/scan.log" 2>&1 ||
        { fail "ardour-vst3-scanner failed on the package's Kestrune.vst3"; cat "$work/scan.log" >&2; }
      ;;
    lv2) plugin_type=LV2 plugin_id=$lv2_uri ramp="200, 8000" ;;
  esac

  # 1. Found where the package puts it.
  plugin_id=${plugin_id:-none}
  ardour list list 48000 || { fail "Ardour did not start"; return; }
  local found
  found=$(results found list.list | awk -v t="$plugin_type" '$1 == t')
  note "Ardour's plug-in list: $(tr '\n' ';' <<<"$found")"
  if [ "$format" = vst3 ]; then
    plugin_id=$(awk '$NF == "Kestrune" { print $3; exit }' <<<"$found")
    [ -n "$plugin_id" ] && pass "Ardour lists Kestrune (VST3 $plugin_id)" || { fail "Ardour does not list the VST3 Kestrune"; return; }
  else
    for name in "Kestrune" "Kestrune Mono"; do
      awk -v n="$name" '{ $1 = $2 = $3 = ""; sub(/^ +/, "") } $0 == n { f = 1 } END { exit !f }' <<<"$found" &&
        pass "Ardour lists $name (LV2)" || fail "Ardour does not list $name (LV2)"
    done
  fi

  # 2. Processes and automates, at three session rates (6.).
  local rate
  for rate in 44100 48000 96000; do
    if ardour render "render-$rate" "$rate"; then
      check_render "Ardour $format at $rate Hz" "$work/out/render-$rate/riser.wav" $((seconds * rate)) &&
        check_rise "Ardour $format at $rate Hz, freq automated" "$work/out/render-$rate/riser.wav"
    else
      fail "Ardour $format: the automated render at $rate Hz did not finish"
    fi
  done

  # 6. Two instances make different noise.
  if ardour two two 48000; then
    local one_rms two_rms
    one_rms=$(stat_of "$work/out/render-48000/riser.wav" rms_db) two_rms=$(stat_of "$work/out/two/two.wav" rms_db)
    # Each track alone is about as loud as the single-track render (the freq ramp aside): the
    # difference of two independent noises is louder than either, of the same noise silent.
    if awk -v t="$two_rms" 'BEGIN { exit !(t > -60) }'; then
      pass "two instances make different noise (one minus the other: $two_rms dBFS RMS)"
    else
      fail "two instances make the same noise (one minus the other: $two_rms dBFS RMS)"
    fi
  else
    fail "Ardour $format: the two-instance session did not finish"
  fi

  # 3. Presets from the plug-in's preset list.
  local presets=() name values lua="K.presets = {"
  while IFS=$'\t' read -r name values; do
    presets+=("$name")
    local uri=""
    [ "$format" = vst3 ] && uri="VST3-S:$plugin_id:$name"
    lua+=" { $(lua_string "$name"), $(lua_string "$uri") },"
  done < <(factory_presets)
  lua+=" }"
  local n=0 loaded=0 hung=""
  while IFS=$'\t' read -r name values; do
    n=$((n + 1))
    # One hang is enough to know, and each costs the watchdog's 90 s.
    [ -z "$hung" ] || { fail "Ardour $format: preset '$name' not tried: loading '$hung' hung"; continue; }
    if ! ardour presets "preset-$n" 48000 "$lua" "K.load = $n"; then
      if grep -q "^STEP loading $n " "$work/preset-$n.presets.log" && ! grep -q "^STEP loaded $n " "$work/preset-$n.presets.log"; then
        fail "Ardour $format: loading preset '$name' from the plug-in's list did not finish (thread stacks above)"
        hung=$name
      else
        fail "Ardour $format: the run for preset '$name' did not finish"
      fi
      continue
    fi
    local listed
    listed=$(results listed "preset-$n.presets" | awk -v n="$n" '$1 == n { $1 = ""; sub(/^ /, ""); print }')
    [[ $listed == yes\ * ]] || { fail "Ardour $format: preset '$name' is not in the plug-in's preset list ($listed)"; continue; }
    [ "$n" = 1 ] && [ "$(results listed preset-1.presets | grep -c ' yes ')" = "${#presets[@]}" ] &&
      pass "Ardour $format: the plug-in's preset list has all ${#presets[@]} factory presets"
    loaded=$((loaded + 1))
    local got
    got=$(results values "preset-$n.presets" | awk -v n="$n" '$1 == n')
    note "Ardour's values after loading '$name': ${got#"$n "}"
    if [ "$format" = lv2 ]; then
      check_values "Ardour LV2 preset '$name'" "$got" "$values"
    else
      check_vst3_values "Ardour VST3 preset '$name'" "${got#"$n "}" "/usr/share/vst3/presets/Tarnwell/Kestrune/$name.vstpreset"
    fi
    check_sounds_like "Ardour $format preset '$name'" "$work/out/preset-$n/preset-$n.wav" \
      "$(reference "$name" 48000 "$(results block "preset-$n.presets" | tail -n 1)")" ||
      { ardour_plugin_report "preset-$n"; keep_log "Ardour $format, preset '$name'" "$work/preset-$n.presets.log"; }
  done < <(factory_presets)
  [ "$loaded" = "${#presets[@]}" ] && pass "Ardour $format: every preset loads from the plug-in's list"

  # 4. Session recall: non-default values; and right after a preset load.
  local set
  if [ "$format" = vst3 ]; then
    set="K.set = { [0] = 0.5, [1] = 0.5, [2] = 0.8, [3] = 0.6, [4] = 0.4, [5] = 0.25, [6] = 0.45, [7] = 0.55 }"
  else
    set="K.set = { [0] = -18, [1] = 1, [2] = 80, [3] = 3000, [4] = 2, [5] = 6, [6] = -3, [7] = 2 }"
  fi
  ardour_recall "values" "$set"
  ardour_recall "preset" "K.preset = { \"Deep Growl\", $( [ "$format" = vst3 ] && lua_string "VST3-S:$plugin_id:Deep Growl" || echo '""') }"
}

# ardour_recall WHAT LUA: saves a session, reopens it in a new Ardour, compares.
ardour_recall() {
  local what=$1 lua=$2
  if ! ardour save "save-$what" 48000 "$lua"; then
    fail "Ardour $format: saving the session ($what) did not finish"
    return
  fi
  if ! ardour recall "save-$what" 48000; then
    fail "Ardour $format: reopening the session ($what) did not finish"
    return
  fi
  local saved recalled
  saved=$(results values "save-$what.save" | cut -d' ' -f2-)
  recalled=$(results values "save-$what.recall" | tail -1 | cut -d' ' -f2-)
  # VST3 values travel normalised through Ardour's float controls: equal to 1e-4.
  if [ -n "$saved" ] && awk -v a="$saved" -v b="$recalled" 'BEGIN {
      n = split(a, x, " "); if (split(b, y, " ") != n) exit 1
      for (i = 1; i <= n; i++) {
        split(x[i], p, "="); split(y[i], q, "="); d = p[2] - q[2]
        if (p[1] != q[1] || d > 1e-4 || d < -1e-4) exit 1
      } }'; then
    pass "Ardour $format: the session ($what) reopens with the same values ($saved)"
  else
    fail "Ardour $format: the session ($what) saved '$saved', reopened '$recalled'"
  fi
  check_sounds_like "Ardour $format: the reopened session ($what)" "$work/out/save-$what/recalled.wav" "$work/out/save-$what/saved.wav" "the saved session"
}
