#!/bin/sh
# Removes what install.sh installed:  ./uninstall.sh [--system] [--purge]
# (--purge also removes your settings, ~/.config/Kestrune.settings)
exec "$(cd "$(dirname "$0")" && pwd)/install.sh" --uninstall "$@"
