#!/usr/bin/env bash
# The tests that failed in the last CTest run of a build, one a line, as
#   <test> [<what failed in it>]
# for a test of a suite's short cases ("Suite.*"): the cases that failed,
# from its output in the run's log; the case that was running when it
# ended without a verdict on that case (a crash, a timeout); or, when every
# case passed, what failed after them (a leak at its exit).
#   scripts/ctest/failed.sh <build-dir>
set -uo pipefail
tmp=$1/Testing/Temporary
[ -s "$tmp/LastTestsFailed.log" ] || exit 0
cut -d: -f2- "$tmp/LastTestsFailed.log" | awk -v run_log="$tmp/LastTest.log" '
  { failed[$0] = 1; order[++n] = $0 }
  END {
    while ((getline line <run_log) > 0) {
      if (match(line, /^".*" start time:/)) {
        t = substr(line, 2, RLENGTH - 14)
        out[t] = ""; run[t] = ""; leak[t] = 0
        continue
      }
      if (!(t in failed) || t !~ /\.\*$/) continue
      if (line ~ /^\[ RUN      \] /) {
        run[t] = substr(line, 14)
      } else if (line ~ /^\[       OK \] /) {
        run[t] = ""
      } else if (line ~ /^\[  FAILED  \] .* \([0-9]+ ms\)$/) {
        split(substr(line, 14), w, /,? /)
        out[t] = out[t] " " w[1]; run[t] = ""
      } else if (line ~ /LeakSanitizer: detected memory leaks/) {
        leak[t] = 1
      }
    }
    for (i = 1; i <= n; i++) {
      t = order[i]; what = out[t]
      if (t ~ /\.\*$/ && what == "")
        what = run[t] != "" ? " " run[t] " (did not end)" : leak[t] ? " leak at exit" : " after its cases"
      print t (what == "" ? "" : " [" substr(what, 2) "]")
    }
  }'
