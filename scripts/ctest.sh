#!/usr/bin/env bash
# Runs CTest in a build directory. With CTEST_RERUN=1 the tests that fail
# run once more on their own, and every test that needed it is named, on
# the output and in CTEST_RERUN_LOG when set: a rerun never hides a test.
#   scripts/ctest.sh <build-dir> [ctest options...]
set -uo pipefail
dir=$1
shift
ctest --test-dir "$dir" "$@" && exit 0
[ "${CTEST_RERUN:-0}" = 1 ] || exit 1
failed_log="$dir/Testing/Temporary/LastTestsFailed.log"
[ -s "$failed_log" ] || exit 1
mapfile -t first < <(cut -d: -f2- "$failed_log")
echo "ctest: ${#first[@]} test(s) failed, run once more: ${first[*]}"
ctest --test-dir "$dir" "$@" --rerun-failed
rc=$?
still=()
[ "$rc" -ne 0 ] && [ -s "$failed_log" ] && mapfile -t still < <(cut -d: -f2- "$failed_log")
for t in "${first[@]}"; do
  verdict="passed the second time"
  for s in "${still[@]}"; do [ "$s" = "$t" ] && verdict="failed again"; done
  echo "ctest: needed a rerun: $t ($verdict)"
  [ -n "${CTEST_RERUN_LOG:-}" ] && echo "$(basename "$dir"): $t ($verdict)" >>"$CTEST_RERUN_LOG"
done
exit "$rc"
