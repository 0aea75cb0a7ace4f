# The Linux hosts Debian ships, and what driving them needs, by Debian release (sourced by
# ./kestrune test-hosts and by the checks in other releases' chroots).
#   host_packages SUITE   prints the package names for that release (bookworm, trixie, sid)
# shellcheck shell=bash

host_packages() {
  # Every release: the hosts, JACK for jalv, an X server, an XSETTINGS manager (a 2x desktop)
  # and the tools that drive windows, gdb for the watchdog's thread stacks, ImageMagick for
  # the editor screenshots.
  local common=(ardour audacity jalv lv2file lilv-utils jackd2 gdb xvfb xauth xsettingsd xdotool x11-utils imagemagick)
  # Debian's suil needs libqt5x11extras5 to embed an X11 UI in jalv.qt5 but does not pull it in.
  # From Debian 13 on, jack_lsp, jack_rec and jack_connect left jackd2 for jack-example-tools,
  # and python3 reads Audacity 4's plug-in list; Qt 6 needs libxcb-cursor0 to start jalv.qt6.
  case "$1" in
    bookworm) echo "${common[@]}" libqt5x11extras5 ;;
    trixie) echo "${common[@]}" libqt5x11extras5 jack-example-tools python3 ;;
    *) echo "${common[@]}" jack-example-tools libxcb-cursor0 python3 ;;
  esac
}
