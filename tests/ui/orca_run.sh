#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs orca_check.py against the program in a session bus of its own (the
# check makes its own X server, accessibility bus, speech server and home).
# Exits 77 (skipped) when a part is missing.
set -u
here=$(dirname "$0")
command -v dbus-run-session >/dev/null 2>&1 || { echo "SKIP: dbus-run-session is not installed (Debian package dbus-daemon)"; exit 77; }
[ -x /usr/bin/python3 ] || { echo "SKIP: /usr/bin/python3 is not installed"; exit 77; }
command -v flock >/dev/null 2>&1 || { echo "SKIP: flock is not installed (Debian package util-linux)"; exit 77; }
# Orca allows one screen reader per user: the Orca checks of every checkout
# on this machine take turns by this lock (each holds it for about 20 s).
flock -w 150 -E 75 /tmp/snimkovna-orca.lock \
  dbus-run-session -- /usr/bin/python3 "$here/orca_check.py" "$@"
status=$?
if [ "$status" -eq 75 ]; then
  echo "SKIP: another Orca check on this machine held /tmp/snimkovna-orca.lock for 150 s"
  exit 77
fi
exit "$status"
