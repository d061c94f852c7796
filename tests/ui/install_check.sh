#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a scratch prefix and checks that the program, its
# icon, desktop entry, metainfo and manual pages land where the desktop looks for them.
set -e
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
for file in bin/snimkovna \
            share/icons/hicolor/scalable/apps/cz.snimkovna.Snimkovna.svg \
            share/applications/cz.snimkovna.Snimkovna.desktop \
            share/metainfo/cz.snimkovna.Snimkovna.metainfo.xml \
            share/man/man1/snimkovna.1 share/man/man1/snimkovna-move.1; do
  if [ -e "$prefix/$file" ]; then echo "installed: $file"; else echo "MISSING: $file"; status=1; fi
done
[ -x "$prefix/bin/snimkovna" ] || { echo "bin/snimkovna is not executable"; status=1; }
exit $status
