#!/usr/bin/env bash
# Dependencies between the top-level folders point down only (docs/building.md, "Layout"):
# every #include in the project's C and C++ sources that names another folder's file must be
# one the table below allows. Then the check is tried on a small tree with a forbidden
# include, which it must refuse.
#
#   LayoutTest.sh SOURCE_DIR
set -euo pipefail

# may[FOLDER]: the folders whose files FOLDER's sources may include ("*": any).
declare -A may=(
  [dsp]="dsp"                                   # the engine knows nothing of the plug-in
  [plugin]="plugin dsp editor"                  # the processor creates its editor
  [editor]="editor plugin"                      # parameters and processor, never the engine
  [render]="render"                             # a host: it learns from the plug-in it loads
  [resources]="resources"
  [bench]="bench dsp plugin editor tests"       # the engine's straight reference is the tests'
  [tools]="tools dsp plugin editor render"
  [tests]="*"
)
# Single files allowed across a boundary, each with its reason: the render tool reads
# .vstpreset files with the plug-in's own reader of Steinberg's preset file format (the
# format, not Kestrune's presets: which preset a file holds, the loaded plug-in tells).
allowed_files=(
  "render/PresetOption.h plugin/PresetFiles.h"
)

# check TREE: prints each include that crosses a boundary; fails when there is one.
check() {
  local tree=$1 found=0 file dir from line name target to
  while IFS= read -r file; do
    from=${file%%/*}
    [ -n "${may[$from]+set}" ] || continue
    [ "${may[$from]}" != "*" ] || continue
    dir=$(dirname "$file")
    while IFS= read -r line; do
      name=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]+)[>"].*/\1/' <<< "$line")
      # A quoted name is looked up beside the file first; either kind then in the source
      # root, which the build puts on the include path. Anything else is JUCE's, the
      # system's or generated.
      target=""
      if [[ $line == *\"* ]] && [ -f "$tree/$dir/$name" ]; then
        target=$(realpath -m --relative-to="$tree" "$tree/$dir/$name")
      elif [ -f "$tree/$name" ]; then
        target=$(realpath -m --relative-to="$tree" "$tree/$name")
      fi
      [ -n "$target" ] || continue
      to=${target%%/*}
      [[ " ${may[$from]} " == *" $to "* ]] && continue
      [[ " ${allowed_files[*]/%/;} " == *" $file $target;"* ]] && continue
      echo "$file includes $target: $from/ may include only ${may[$from]// //, }/"
      found=1
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "$tree/$file" || true)
  done < <(cd "$tree" && find . -path ./.git -prune -o -path ./.cache -prune -o -path './build*' -prune -o \
    -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print | sed 's#^\./##' | sort)
  return "$found"
}

failures=0
src=$(cd "$1" && pwd)
if ! check "$src"; then
  echo "FAIL: an include crosses a boundary of the layout" >&2
  failures=$((failures + 1))
fi

# The check itself: the engine including the processor, and the render tool the plug-in's
# presets, must be found; an include within a folder and one the table allows must not.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/dsp" "$work/plugin" "$work/render"
printf '#include "Kestrune.h"\n#include "../plugin/PluginProcessor.h"\n' > "$work/dsp/Kestrune.cpp"
printf '#include <dsp/Kestrune.h>\n' > "$work/plugin/PluginProcessor.h"
printf '#include <plugin/PresetFiles.h>\n#include <plugin/Presets.h>\n' > "$work/render/PresetOption.h"
touch "$work/dsp/Kestrune.h" "$work/plugin/PresetFiles.h" "$work/plugin/Presets.h"
expected=$'dsp/Kestrune.cpp includes plugin/PluginProcessor.h: dsp/ may include only dsp/\nrender/PresetOption.h includes plugin/Presets.h: render/ may include only render/'
if found=$(check "$work"); then
  echo "FAIL: the check passed a tree with forbidden includes" >&2
  failures=$((failures + 1))
elif [ "$found" != "$expected" ]; then
  printf 'FAIL: the check found\n%s\ninstead of\n%s\n' "$found" "$expected" >&2
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "every include stays within the layout's boundaries"
exit "$failures"
