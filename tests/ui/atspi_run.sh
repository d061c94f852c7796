#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs atspi_check.py (or the script named second) against the program in an X server and a session bus of
# its own, with a made-up home. Exits 77 (skipped) when a part is missing.
set -u
program=$1
script=${2:-atspi_check.py}
here=$(dirname "$0")
for tool in xvfb-run dbus-run-session; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed (Debian packages xvfb, dbus-daemon)"; exit 77; }
done
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "SKIP: at-spi-bus-launcher is not installed (at-spi2-core)"; exit 77; }
[ -x /usr/bin/python3 ] || { echo "SKIP: /usr/bin/python3 is not installed"; exit 77; }
home=$(mktemp -d /tmp/snimkovna-atspi-XXXXXX)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/Plocha" "$home/.config" "$home/run"
chmod 700 "$home/run"
printf 'XDG_DESKTOP_DIR="$HOME/Plocha"\n' > "$home/.config/user-dirs.dirs"
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_RUNTIME_DIR=$home/run xvfb-run -a dbus-run-session -- /usr/bin/python3 "$here/$script" "$program"
