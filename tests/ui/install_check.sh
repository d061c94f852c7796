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
# A PNG's width and height stand big-endian in bytes 16 to 23.
for size in 16 24 32 48 64 128 256; do
  file=share/icons/hicolor/${size}x${size}/apps/cz.snimkovna.Snimkovna.png
  if [ ! -e "$prefix/$file" ]; then echo "MISSING: $file"; status=1; continue; fi
  magic=$(od -An -tx1 -N8 "$prefix/$file" | tr -d ' \n')
  shape=$(od -An -tu4 --endian=big -j16 -N8 "$prefix/$file" | tr -s ' ' | sed 's/^ //')
  if [ "$magic" != "89504e470d0a1a0a" ] || [ "$shape" != "$size $size" ]; then
    echo "NOT A ${size}x${size} PNG: $file ($magic, $shape)"; status=1
  else
    echo "installed: $file"
  fi
done
exit $status
