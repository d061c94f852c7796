#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a scratch prefix and asks GIO, as the desktop does
# when a camera card comes in, which programs handle x-content/image-dcf:
# the installed desktop entry must be among them. XDG_DATA_DIRS, the
# configuration and the home are the test's own, so no entry installed on
# the machine and no choice of the user's counts. Exits 77 (skipped) when
# GIO or update-desktop-database is missing.
set -u
build=$1
for tool in gio update-desktop-database; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed (Debian packages libglib2.0-bin, desktop-file-utils)"; exit 77; }
done
scratch=$(mktemp -d /tmp/snimkovna-handler-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null || exit 1
update-desktop-database "$scratch/prefix/share/applications" || exit 1
mkdir -p "$scratch/home" "$scratch/config"
# GIO takes an entry only when the program its Exec names is on PATH.
answer() {
  env -i PATH="$scratch/prefix/bin:$PATH" HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/home/.local/share" \
    XDG_DATA_DIRS="$1" gio mime x-content/image-dcf 2>&1
}
status=0
with=$(answer "$scratch/prefix/share")
echo "$with"
case "$with" in
  *"cz.snimkovna.Snimkovna.desktop"*) echo "listed for x-content/image-dcf" ;;
  *) echo "FAIL: the installed entry is not listed for x-content/image-dcf"; status=1 ;;
esac
# The same question without the prefix: the entry above came from it.
without=$(answer "$scratch/empty")
case "$without" in
  *"cz.snimkovna.Snimkovna.desktop"*) echo "FAIL: listed without the installed entry: $without"; status=1 ;;
esac
exit $status
