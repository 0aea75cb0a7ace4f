#!/usr/bin/env bash
# One host test (ctest label "hosts"): run.sh HOST-FORMAT CHECK-TOOL, for example
# run.sh ardour-vst3 build/tests/hosts/kestrune-host-check. It drives the installed package
# in that host with a throw-away HOME and prints one line per check; it fails if any failed,
# and exits with 77 (skipped) when the row's host is not installed on this system.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
row=$1
check=$2
# The plug-in's own values after a .vstpreset load (tests/hosts/Vst3Values.cpp), built beside it.
vst3_values=$(dirname "$check")/kestrune-vst3-values
format=${row##*-}
host=${row%-*}
# The LV2 editor in jalv.gtk3 on a 2x desktop has a driver of its own.
[ "$row" = jalv.gtk3-scale ] && exec bash "$here/scale.sh"
source "$here/lib.sh"
case "$host" in
  ardour) source "$here/ardour.sh"; ardour_find || skip "Ardour (/usr/lib/ardourN/luasession) not installed on this system" ;;
  jalv | jalv.gtk3 | jalv.qt5 | jalv.qt6) source "$here/jalv.sh"; require_program "$host" ;;
  audacity)
    source "$here/audacity.sh"
    require_program audacity
    audacity_find
    [ "$format" = lv2 ] || [ "$audacity_vst3" = 1 ] || skip "Audacity $audacity_version (Debian's build) hosts no VST3 plug-ins"
    ;;
  lv2file | lv2apply) source "$here/lv2file.sh"; require_program "$host" ;;
  *) echo "unknown host '$host'" >&2; exit 2 ;;
esac
sandbox
case "$host" in
  ardour) run_ardour ;;
  jalv) run_jalv_console ;;
  jalv.*) run_jalv_editor "$host" ;;
  audacity) run_audacity ;;
  lv2file | lv2apply) "run_$host" ;;
esac
echo "$row: $failures failed check(s)"
[ "$failures" -eq 0 ]
