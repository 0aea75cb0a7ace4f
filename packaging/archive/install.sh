#!/bin/sh
# Installs Kestrune from the folder this script is in (the unpacked release archive):
#   ./install.sh                 for you: ~/.vst3, ~/.lv2, ~/.local/bin and ~/.local/share
#   ./install.sh --system        for everyone: /usr/local/... (run it as root)
#   ./install.sh --uninstall [--system] [--purge]
#                                remove what install put there; --purge also removes your
#                                settings (~/.config/Kestrune.settings)
#   ./install.sh --list [--system]   print where each file goes, install nothing
# The one table of install folders: ./kestrune install and uninstall use this script too.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
tree=$here
mode=install
system=0
purge=0
app_id=com.example.tarnwell.kestrune

usage() { sed -n '2,8s/^# \{0,1\}//p' "$0"; }
fail() { echo "install.sh: $*" >&2; exit 2; }

while [ $# -gt 0 ]; do
  case "$1" in
    --system) system=1 ;;
    --uninstall) mode=uninstall ;;
    --list) mode=list ;;
    --purge) purge=1 ;;
    --from) [ $# -ge 2 ] || fail "--from needs a folder"; tree=$(cd "$2" && pwd); shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "install.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
[ "$purge" -eq 0 ] || [ "$mode" = uninstall ] || fail "--purge goes with --uninstall"

if [ "$system" -eq 1 ]; then
  prefix=/usr/local
  if [ "$mode" != list ] && [ "$(id -u)" -ne 0 ] && ! [ -w "$prefix" ]; then
    echo "install.sh: --system writes to $prefix: run it as root (with sudo)" >&2
    exit 1
  fi
else
  [ -n "${HOME:-}" ] || fail "HOME is not set"
  prefix=$HOME/.local
fi

# What goes where: a path in this folder, then its place in a system install (under
# /usr/local) or in a home-folder install. Plug-in hosts look for the bundles and the VST3
# presets in ~/.vst3, ~/.lv2 and ~/.vst3/presets; everything else follows ~/.local.
table() {
  cat <<EOF
lib/vst3/Kestrune.vst3 ${HOME:-}/.vst3/Kestrune.vst3
lib/lv2/Kestrune.lv2 ${HOME:-}/.lv2/Kestrune.lv2
share/vst3/presets/Tarnwell/Kestrune ${HOME:-}/.vst3/presets/Tarnwell/Kestrune
bin/kestrune
bin/kestrune-render
share/applications/$app_id.desktop
share/icons/hicolor/scalable/apps/$app_id.svg
share/icons/hicolor/256x256/apps/$app_id.png
share/metainfo/$app_id.metainfo.xml
share/man/man1/kestrune.1.gz
share/man/man1/kestrune-render.1.gz
EOF
}

# destination SOURCE [HOME_PLACE]
destination() {
  if [ "$system" -eq 1 ] || [ -z "${2:-}" ]; then
    echo "$prefix/$1"
  else
    echo "$2"
  fi
}

case "$mode" in
  list)
    table | while read -r source home_place; do destination "$source" "$home_place"; done
    ;;
  install)
    [ -x "$tree/bin/kestrune" ] || fail "no Kestrune release in $tree"
    table | while read -r source home_place; do
      [ -e "$tree/$source" ] || continue
      target=$(destination "$source" "$home_place")
      mkdir -p "$(dirname "$target")"
      rm -rf "$target"
      cp -R "$tree/$source" "$target"
      echo "installed $target"
    done
    # An earlier Kestrune installed the Standalone as bin/Kestrune.
    rm -f "$prefix/bin/Kestrune"
    if [ "$system" -eq 0 ]; then
      # The menu entry starts the application by its full path: ~/.local/bin is often not on
      # the desktop session's PATH.
      sed -i "s|^Exec=kestrune|Exec=$prefix/bin/kestrune|" "$prefix/share/applications/$app_id.desktop"
    fi
    case ":${PATH:-}:" in
      *":$prefix/bin:"*) ;;
      *) echo "note: $prefix/bin is not on your PATH, so 'kestrune' and 'kestrune-render' are not found by name;"
         echo "      add it with:  echo 'export PATH=\"$prefix/bin:\$PATH\"' >> ~/.profile   (then log in again)" ;;
    esac
    echo "Kestrune is in your applications menu; plug-in hosts find it after a rescan."
    echo "Settings are kept in ~/.config/Kestrune.settings."
    ;;
  uninstall)
    # An earlier Kestrune installed the Standalone as bin/Kestrune.
    exec 3>&1
    removed=$( { table; echo "bin/Kestrune"; } | while read -r source home_place; do
      target=$(destination "$source" "$home_place")
      if [ -e "$target" ] || [ -L "$target" ]; then
        rm -rf "$target"
        echo "removed $target" >&3
        echo x
      fi
    done)
    [ -n "$removed" ] || echo "nothing of Kestrune is installed there"
    settings=${HOME:-}/.config/Kestrune.settings
    if [ -e "$settings" ]; then
      if [ "$purge" -eq 1 ]; then
        rm -f "$settings"
        echo "removed $settings"
      else
        echo "kept your settings in $settings (--purge removes them)"
      fi
    fi
    ;;
esac
