#!/usr/bin/env bash
# One host test (ctest label "hosts"): run.sh HOST-FORMAT CHECK-TOOL, for example
# run.sh ardour-vst3 build/tests/hosts/kestrune-host-check. It drives the installed package
# in that host with a throw-away HOME and prints one line per check; it fails if any failed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
row=$1
check=$2
format=${row##*-}
host=${row%-*}
source "$here/lib.sh"
sandbox
case "$host" in
  ardour) source "$here/ardour.sh"; run_ardour ;;
  jalv) source "$here/jalv.sh"; run_jalv_console ;;
  jalv.gtk3 | jalv.qt5) source "$here/jalv.sh"; run_jalv_editor "$host" ;;
  audacity) source "$here/audacity.sh"; run_audacity ;;
  lv2file | lv2apply) source "$here/lv2file.sh"; "run_$host" ;;
  *) echo "unknown host '$host'" >&2; exit 2 ;;
esac
echo "$row: $failures failed check(s)"
[ "$failures" -eq 0 ]
