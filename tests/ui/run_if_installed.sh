#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a desktop validation tool on a file; skips (status 77) where the tool
# is not installed.
tool=$1
shift
if ! command -v "$tool" >/dev/null 2>&1; then
  echo "SKIPPED: $tool is not installed (Debian package: desktop-file-utils or appstream)"
  exit 77
fi
exec "$tool" "$@"
