#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a GoogleTest or QtTest program and hands CTest its verdict: a failure
# stays a failure; a run in which nothing failed but some cases skipped ends
# with 77, which CTest shows as skipped (SKIP_RETURN_CODE), with the cases
# and their reasons in the output. A bare output match would let a skip hide
# a failure. GoogleTest ends a skipped case with "[  SKIPPED ] Case (N ms)",
# QtTest writes "SKIP   : Class::case() reason"; both exit 0 when nothing failed.
log=$(mktemp) || exit 1
trap 'rm -f "$log"' EXIT
"$@" >"$log" 2>&1
status=$?
cat "$log"
[ "$status" -eq 0 ] || exit "$status"
skipped=$(grep -c -e '^\[  SKIPPED \] .* ([0-9]* ms)$' -e '^SKIP   : ' "$log")
if [ "$skipped" -gt 0 ]; then
  echo "$skipped case(s) skipped; the reasons stand above each [  SKIPPED ] line, or after each SKIP."
  exit 77
fi
exit 0
