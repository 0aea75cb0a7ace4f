# The Linux hosts Debian ships, and what driving them needs, by Debian release (sourced).
#   host_packages SUITE   prints the package names for that release (bookworm, trixie, sid)
# shellcheck shell=bash

host_packages() {
  # Every release: the hosts, JACK for jalv, an X server and the tools that drive windows,
  # gdb for the watchdog's thread stacks, ImageMagick for the editor screenshots.
  local common=(ardour audacity jalv lv2file lilv-utils jackd2 gdb xvfb xauth xdotool x11-utils imagemagick)
  case "$1" in
    # Debian's suil needs libqt5x11extras5 to embed an X11 UI in jalv.qt5 but does not pull it in.
    bookworm | trixie) echo "${common[@]}" libqt5x11extras5 ;;
    *) echo "${common[@]}" ;;
  esac
}
