#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# list_skips.sh BUILD_DIR CTEST_OUTPUT: after a CTest run, names each skipped
# case and why. CTest prints only "***Skipped" for a test program whose cases
# skipped (report_skips.sh) or that skipped as a whole, and --output-on-failure
# shows no output of a skipped test; the run's log holds every output.
# GoogleTest says why between "FILE:LINE: Skipped" and "[  SKIPPED ] Case";
# QtTest between "SKIP   : Class::case(row) " and its "   Loc: [FILE(LINE)]".
log=$1/Testing/Temporary/LastTest.log
[ -f "$log" ] && [ -f "$2" ] || exit 0
skipped=$(sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .*\*\*\*Skipped.*/\1/p' "$2")
[ -n "$skipped" ] || exit 0
echo "Skipped, and why:"
awk -v skipped="$skipped" '
  BEGIN { n = split(skipped, names, "\n"); for (i = 1; i <= n; i++) wanted[names[i]] = 1 }
  /^[0-9]+\/[0-9]+ Testing: / { test = $3; output = 0; said = ""; next }
  !(test in wanted) { next }
  /^Output:$/ { output = 1; next }
  /^<end of output>$/ {
    # A test that skipped as a whole: its last words are the reason.
    if (!(test in listed)) printf "  %s: %s\n", test, said
    output = 0; inqt = 0; next
  }
  !output || /^-+$/ { next }
  /^SKIP   : / { qt = substr($0, 10); inqt = 1; next }
  inqt && /^   Loc: \[/ {
    # The case, with the row of a data-driven one, then the reason.
    if (match(qt, /^[^ (]*\([^)]*\)/)) { name = substr(qt, 1, RLENGTH); why = substr(qt, RLENGTH + 2) }
    else { name = qt; why = "" }
    printf "  %s: %s: %s\n", test, name, why; listed[test] = 1; inqt = 0; next
  }
  inqt { qt = qt " " $0; next }
  /^\[ RUN      \] / { reason = ""; inreason = 0; next }
  / Skipped$/ { inreason = 1; next }
  /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ {
    sub(/ \([0-9]+ ms\)$/, ""); sub(/^\[  SKIPPED \] /, "")
    printf "  %s: %s: %s\n", test, $0, reason; listed[test] = 1; reason = ""; inreason = 0; next
  }
  # A SCOPED_TRACE follows the reason; it is where, not why.
  inreason && /^Google Test trace:$/ { inreason = 0; next }
  inreason { reason = reason (reason == "" ? "" : " ") $0; next }
  NF { said = $0 }
' "$log"
