#!/usr/bin/env bash
# The Windows installer under Wine, in a fresh prefix, as a user meets it:
#   1. a silent install (/S) puts every file of the release, byte for byte, where Windows
#      hosts look, adds the Start-menu entry and lists the uninstaller in Windows' programs;
#   2. the installed programs start: Kestrune.exe answers --version, and kestrune-render.exe
#      finds the installed bundle and the installed factory presets on its own and renders
#      one of them;
#   3. a silent uninstall leaves nothing of Kestrune's but the Standalone's settings;
#   4. installed again and uninstalled with /PURGE, the settings go too: the machine's files
#      and the uninstall list are as before the first install.
#
#   tests/windows/installer.sh SETUP.exe STAGE_DIR
# STAGE_DIR is the release tree the installer was made from (packaging/windows/package.sh).
set -euo pipefail

setup=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
stage=$(cd "$2" && pwd)
say() { printf '\033[1minstaller:\033[0m %s\n' "$*" >&2; }
fail() { say "FAIL: $*"; exit 1; }

WINEPREFIX=$(mktemp -d /tmp/kestrune-wine.XXXXXX)
export WINEPREFIX WINEDEBUG=-all
trap 'wineserver -k 2> /dev/null || true; rm -rf "$WINEPREFIX"' EXIT
wineboot -i > /dev/null 2>&1
wineserver -w
c="$WINEPREFIX/drive_c"
user_data="$c/users/$(whoami)/AppData/Roaming"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrune'

# The prefix's files outside Wine's own Windows folder, which Wine fills as it goes.
snapshot() { (cd "$c" && find . -path ./windows -prune -o -print | LC_ALL=C sort); }
listed() { wine reg query "$uninstall_key" > /dev/null 2>&1; }
# run COMMAND...: a Windows program, and every process it started, to the end.
run() { wine "$@"; wineserver -w; }

before=$(snapshot)
listed && fail "the fresh prefix already lists Kestrune"

say "1. silent install"
run "$setup" /S
installed_at() {
  case "$1" in
    VST3/*) echo "$c/Program Files/Common Files/$1" ;;
    "VST3 Presets"/*) echo "$c/ProgramData/$1" ;;
    Kestrune/*) echo "$c/Program Files/$1" ;;
  esac
}
count=0
while IFS= read -r -d '' f; do
  relative=${f#"$stage"/}
  cmp -s "$f" "$(installed_at "$relative")" || fail "not installed as built: $relative"
  count=$((count + 1))
done < <(find "$stage" -type f -print0)
[ -f "$c/ProgramData/Microsoft/Windows/Start Menu/Programs/Kestrune.lnk" ] || fail "no Start-menu entry"
[ -f "$c/Program Files/Kestrune/Uninstall Kestrune.exe" ] || fail "no uninstaller"
listed || fail "Kestrune is not in Windows' list of programs"
say "$count files in place, the Start-menu entry and the uninstaller listed as \"$(wine reg query "$uninstall_key" /v DisplayName | sed -n 's/.*REG_SZ *//p' | tr -d '\r')\""

say "2. the installed programs"
version=$(run "C:\\Program Files\\Kestrune\\Kestrune.exe" --version | tr -d '\r')
[[ $version == "Kestrune "* ]] || fail "Kestrune.exe --version said '$version'"
presets=$(run "C:\\Program Files\\Kestrune\\kestrune-render.exe" --list-presets | tr -d '\r')
echo "$presets" | sed 's/^/  /' >&2
expected=$(find "$stage/VST3 Presets" -name '*.vstpreset' | wc -l)
# (In a fresh prefix the installed presets are the only ones there are.)
found=$(awk 'listing && NF && $1 != "from:" { n++ } /^name / { listing = 1 } END { print n + 0 }' <<< "$presets")
grep -q 'from: C:\\ProgramData\\VST3 Presets\\Tarnwell\\Kestrune' <<< "$presets" ||
  fail "kestrune-render did not read the presets from C:\\ProgramData\\VST3 Presets\\Tarnwell\\Kestrune"
! grep -q "not a preset the plug-in takes" <<< "$presets" || fail "an installed preset did not load"
[ "$found" -eq "$expected" ] || fail "kestrune-render found $found of the $expected installed presets"
first=$(find "$stage/VST3 Presets" -name '*.vstpreset' | LC_ALL=C sort | head -1)
run "C:\\Program Files\\Kestrune\\kestrune-render.exe" --seconds 1 --preset "$(basename "$first" .vstpreset)" \
  --out 'C:\render.wav' | tr -d '\r' | sed 's/^/  /' >&2
[ -s "$c/render.wav" ] || fail "kestrune-render wrote nothing"
rm -f "$c/render.wav"

say "3. silent uninstall: the settings stay"
mkdir -p "$user_data/Kestrune"
echo '<?xml version="1.0" encoding="UTF-8"?><PROPERTIES/>' > "$user_data/Kestrune/Kestrune.settings"
run "$c/Program Files/Kestrune/Uninstall Kestrune.exe" /S
# NSIS's uninstaller runs from a copy of itself in the user's %TEMP%\~nsuA.tmp, and leaves
# the copy and that folder for Windows to delete at the next restart, the folder first: it
# is not empty then, so it stays, and the next NSIS uninstaller reuses it. The check restarts
# Wine's Windows, and lets that folder pass only when it is empty.
restart() { wineboot -r > /dev/null 2>&1; wineserver -w; }
restart
temp="users/$(whoami)/AppData/Local/Temp"
nsis_folders() { find "$c/$temp" -mindepth 1 -maxdepth 1 -type d -name '~nsu*.tmp' -empty -printf "./$temp/%f\n"; }
after_uninstall() { snapshot | grep -v -x -F -f <(nsis_folders) || true; }
after=$(after_uninstall)
left=$(diff <(echo "$before") <(echo "$after") | sed -n 's/^> //p' | grep -v "AppData/Roaming/Kestrune" || true)
[ -z "$left" ] || fail "left behind: $left"
[ -f "$user_data/Kestrune/Kestrune.settings" ] || fail "the settings went without /PURGE"
listed && fail "Kestrune is still in Windows' list of programs"

say "4. install again, uninstall with /PURGE"
run "$setup" /S
run "$c/Program Files/Kestrune/Uninstall Kestrune.exe" /S /PURGE
restart
diff <(echo "$before") <(after_uninstall) >&2 || fail "the prefix differs from before the first install (above)"
listed && fail "Kestrune is still in Windows' list of programs"
say "passed: installed, used and uninstalled without a trace"
