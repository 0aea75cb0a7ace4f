# Audacity under Xvfb: 3.x (Debian 12's 3.2.4, Debian 13's 3.7.3) driven through its
# mod-script-pipe module as a script drives it: import, select, apply Kestrune with a factory
# preset from its list, export. Audacity 4 (Debian unstable's 4.0.1) has no scripting module:
# there the tests go as far as its plug-in list.
# shellcheck shell=bash

# audacity_find: the installed Audacity's version ($audacity_version, $audacity_major ...),
# its scripting module ($audacity_pipe_module, empty when it has none) and whether it hosts
# VST3 plug-ins (its VST3 module is built in, or a library of its own).
audacity_find() {
  audacity_version=$(dpkg-query -W -f='${Version}' audacity 2>/dev/null | sed 's/^[0-9]*://; s/[~+-].*//')
  IFS=. read -r audacity_major audacity_minor audacity_micro <<<"$audacity_version"
  audacity_pipe_module=$(dpkg -L audacity 2>/dev/null | grep -m1 '/mod-script-pipe\.so$')
  audacity_vst3=0
  grep -qa VST3EffectsModule "$(command -v audacity)" $(dpkg -L audacity 2>/dev/null | grep '/lib-vst3\.so$') 2>/dev/null &&
    audacity_vst3=1
}

# Audacity applies an LV2 effect in blocks of the effect's "Buffer Size" option: 8192 frames
# unless the user sets another (3.2 to 3.7; the fresh configuration here keeps it).
audacity_block=8192

audacity_config() {
  local so=$audacity_pipe_module
  mkdir -p "$XDG_CONFIG_HOME/audacity" "$work/audacity-temp"
  # A configuration of this version (or Audacity resets it), the scripting module enabled
  # (Audacity itself would write 4, "new", and not load it), no splash screen, and English
  # (the driver finds Audacity's dialogs by their English titles, in any user's language).
  cat >"$XDG_CONFIG_HOME/audacity/audacity.cfg" <<CFG
PrefsVersion=1.1.1r1
[Version]
Major=$audacity_major
Minor=$audacity_minor
Micro=$audacity_micro
[Module]
mod-script-pipe=1
[ModulePath]
mod-script-pipe=$so
[ModuleDateTime]
mod-script-pipe=$(date -u -r "$so" +%Y-%m-%dT%H:%M:%S)
[Directories]
TempDir=$work/audacity-temp
[GUI]
ShowSplashScreen=0
[Locale]
Language=en
CFG
}

# The first start of a fresh configuration scans for plug-ins in a child process that also
# loads the scripting module and replaces its pipes, then (Audacity 3.2) offers "New Plugins":
# a user clicks Continue. The second start finds them registered and answers on its pipes.
start_audacity() {
  rm -f "/tmp/audacity_script_pipe.to.$(id -u)" "/tmp/audacity_script_pipe.from.$(id -u)"
  audacity >"$work/audacity-$1.log" 2>&1 &
  audacity_pid=$!
  started+=("$audacity_pid")
}

stop_audacity() {
  kill "$audacity_pid" 2>/dev/null
  local i
  for i in $(seq 40); do kill -0 "$audacity_pid" 2>/dev/null || break; sleep 0.25; done
  kill -9 "$audacity_pid" 2>/dev/null
  wait "$audacity_pid" 2>/dev/null
  # Audacity was ended, not quit: it would offer to recover the project on the next start.
  [ ! -f "$XDG_CONFIG_HOME/audacity/audacity.cfg" ] ||
    sed -i '/^\[ActiveProjects\]/,/^\[/{/^\[ActiveProjects\]/d;/^[0-9]*=/d}' "$XDG_CONFIG_HOME/audacity/audacity.cfg"
  rm -rf "${work:?}/audacity-temp/"*
}

# Audacity 3.7 scans without asking: its main window comes up (with "Welcome to Audacity!")
# and no "New Plugins" follows; ten seconds of main window without it are enough to know.
first_start() {
  start_audacity first
  local dialog="" i main=0
  for i in $(seq 120); do
    dialog=$(xdotool search --onlyvisible --name '^New Plugins$' 2>/dev/null | head -1)
    [ -n "$dialog" ] && break
    xdotool search --onlyvisible --name '^Audacity$' >/dev/null 2>&1 && main=$((main + 1))
    [ "$main" -ge 20 ] && break
    sleep 0.5
  done
  if [ -n "$dialog" ]; then
    # "Continue" is the dialog's bottom-right button.
    eval "$(xdotool getwindowgeometry --shell "$dialog")"
    xdotool mousemove --window "$dialog" $((WIDTH - 60)) $((HEIGHT - 32)) click 1
    sleep 1
  fi
  stop_audacity
}

# ask COMMAND: one scripting command; prints Audacity's answer; fails after 60 s without one
# (a modal dialog blocks the pipe: for example a preset name Audacity does not know).
ask() {
  echo "$1" >&8
  local line answer=""
  while IFS= read -r -t 60 line <&9; do
    answer+="$line"$'\n'
    if [[ $line == BatchCommand\ finished:* ]]; then
      IFS= read -r -t 5 line <&9
      printf '%s' "$answer"
      [[ $answer == *"BatchCommand finished: OK"* ]]
      return
    fi
  done
  printf '%s' "$answer"
  import -window root "$work/out/no-answer.png" 2>/dev/null
  echo "no answer from Audacity within 60 s to: $1 (screen: $work/out/no-answer.png)" >&2
  return 1
}

# connect_audacity: once its window is up, the scripting pipes (a command sent while Audacity
# still starts up is lost), then one harmless command to know it answers.
connect_audacity() {
  local i
  for i in $(seq 120); do
    [ -p "/tmp/audacity_script_pipe.from.$(id -u)" ] && xdotool search --onlyvisible --name '^Audacity$' >/dev/null 2>&1 && break
    sleep 0.5
  done
  sleep 2
  exec 8>"/tmp/audacity_script_pipe.to.$(id -u)" 9<"/tmp/audacity_script_pipe.from.$(id -u)"
  ask "Help: Command=Help" >/dev/null || { fail "Audacity does not answer on its scripting pipe"; return 1; }
}

# Audacity 4: a fresh configuration asks to validate the plug-ins it found ("Validate audio
# plugins": Skip this time / Validate); a user clicks Validate. Its plug-in list is then
# known_audio_plugins.json, one entry per plug-in: its path (LV2: URI@bundle URL), state
# ("Validated") and whether it is enabled ("activated").
run_audacity_list() {
  start_display
  local list=$XDG_DATA_HOME/Audacity/Audacity$audacity_major/known_audio_plugins.json
  audacity >"$work/audacity.log" 2>&1 &
  audacity_pid=$!
  started+=("$audacity_pid")
  local dialog="" i
  for i in $(seq 120); do
    dialog=$(xdotool search --onlyvisible --name '^Audio plugin validation$' 2>/dev/null | head -1)
    [ -n "$dialog" ] && break
    sleep 0.5
  done
  if [ -z "$dialog" ]; then
    fail "Audacity $audacity_version did not offer to validate new plug-ins"
  else
    sleep 1
    # "Validate" is the dialog's bottom-right button.
    eval "$(xdotool getwindowgeometry --shell "$dialog")"
    xdotool mousemove --window "$dialog" $((WIDTH - 84)) $((HEIGHT - 32)) click 1
  fi
  local wanted=("$lv2_uri@file:///usr/lib/lv2/Kestrune.lv2/" "$lv2_mono_uri@file:///usr/lib/lv2/Kestrune.lv2/")
  [ "$format" = vst3 ] && wanted=(/usr/lib/vst3/Kestrune.vst3)
  local path entries
  for i in $(seq 120); do
    entries=$(audacity_listed "$list" "${wanted[@]}")
    [ "$(grep -c 'state=Validated activated=true' <<<"$entries")" = "${#wanted[@]}" ] && break
    sleep 0.5
  done
  import -window root "$work/out/validated.png" 2>/dev/null
  stop_audacity
  for path in "${wanted[@]}"; do
    grep -qxF "$path state=Validated activated=true" <<<"$entries" &&
      pass "Audacity $audacity_version lists $path (validated, enabled)" ||
      fail "Audacity $audacity_version does not list $path as validated and enabled: $(grep -F "$path" <<<"$entries" || echo "not in $list")"
  done
  note "Audacity $audacity_version has no scripting module (Debian's build has no mod-script-pipe): presets, sound and projects are not drivable here, only its plug-in list"
}

# audacity_listed FILE PATH...: "PATH state=... activated=..." for each PATH in Audacity 4's
# list, where it writes paths under its own installation prefix as ${INSTALL_ROOT}.
audacity_listed() {
  local file=$1 prefix
  shift
  [ -s "$file" ] || return 0
  prefix=$(dirname "$(dirname "$(readlink -f "$(command -v audacity)")")")
  python3 - "$file" "$prefix" "$@" <<'PY'
import json, sys
try:
    plugins = json.load(open(sys.argv[1])).get("plugins", [])
except ValueError:  # being written
    plugins = []
for path in sys.argv[3:]:
    for p in plugins:
        if p.get("path", "").replace("${INSTALL_ROOT}", sys.argv[2]) == path:
            attributes = p.get("meta", {}).get("attributes", {})
            print(path, "state=" + p.get("state", ""), "activated=" + attributes.get("activated", ""))
PY
}

run_audacity() {
  [ -n "$audacity_pipe_module" ] || { run_audacity_list; return; }
  start_display
  audacity_config
  first_start
  start_audacity second
  connect_audacity

  # 1. Found: both plug-ins registered, enabled and valid after the scan (the Plugin Manager's list).
  local uri
  for uri in "$lv2_uri" "$lv2_mono_uri"; do
    awk -v p="Path=$uri" '$0 == p { f = 1; next } f && /^\[/ { f = 0 } f && /^(Enabled|Valid)=1$/ { n++ } END { exit n != 2 }' \
      "$XDG_CONFIG_HOME/audacity/pluginregistry.cfg" && pass "Audacity lists $uri (enabled, valid)" || fail "Audacity does not list $uri"
  done

  # 3. Each factory preset from Kestrune's preset list, over three seconds of silence.
  "$check" silence "$work/silence-44100.wav" 44100 2 "$seconds"
  local name values n=0
  while IFS=$'\t' read -r name values; do
    n=$((n + 1))
    ask "Import2: Filename=$work/silence-44100.wav" >/dev/null && ask "SelectAll:" >/dev/null || { fail "Audacity cannot import"; break; }
    if ! ask "Kestrune: Use_Preset=\"Factory Preset:$name\"" >"$work/out/apply-$n.txt"; then
      fail "Audacity: applying preset '$name' did not finish: $(tr '\n' ' ' <"$work/out/apply-$n.txt")"
      break
    fi
    ask "Export2: Filename=$work/out/preset-$n.wav NumChannels=2" >/dev/null
    ask "RemoveTracks:" >/dev/null
    check_render "Audacity preset '$name'" "$work/out/preset-$n.wav" $((seconds * 44100)) &&
      check_sounds_like "Audacity preset '$name'" "$work/out/preset-$n.wav" "$(reference "$name" 44100 "$audacity_block")"
  done < <(factory_presets)
  exec 8>&- 9<&-
  stop_audacity
  note "Audacity: no automation of an effect's controls, and parameters given in a script command are ignored for every LV2 effect (an Audacity fault): only presets are driven"
}
