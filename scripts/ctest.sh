#!/usr/bin/env bash
# Runs CTest in a build directory. With CTEST_RERUN=1 the tests that fail
# run once more on their own, and every test that needed it is named, on
# the output and in CTEST_RERUN_LOG when set: a rerun never hides a test.
# A test of a suite's short cases ("Suite.*") is named with the cases that
# failed in it, or with what failed when none did (a leak at its exit).
#   scripts/ctest.sh <build-dir> [ctest options...]
# Before CTest starts, the test programs whose list of tests is out of date
# are listed all at once (CTest itself lists them one after another as it
# reads the build), and a build that has no record yet of what its tests
# cost gets the committed one (scripts/ctest/<set>-costs.txt), so that the
# long tests start first, not wherever they come in the file.
set -uo pipefail
dir=$1
shift
here=$(cd "$(dirname "$0")" && pwd)

# Every program's list, as many at once as there are processors; a listing
# checks no leaks and holds no exit (nothing of it is under test).
list_tests() {
  find "$dir" -name '*_include.cmake' ! -name '*]_include.cmake' -print0 |
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" TSAN_OPTIONS="${TSAN_OPTIONS:-} atexit_sleep_ms=0" \
      xargs -0 -r -P "$(nproc)" -I{} cmake -DINCLUDE_FILE={} -P "$here/ctest/list.cmake" >/dev/null 2>&1
  return 0
}

# What the tests cost, for a build that has not run them yet: the tests of
# a few seconds and more, longest first (the others start after them, in
# file order). Refreshed from a full run with
#   awk '$3 >= 3' <build>/Testing/Temporary/CTestCostData.txt | sort -k3 -rn >scripts/ctest/<set>-costs.txt
seed_costs() {
  local set=asan costs=$dir/Testing/Temporary/CTestCostData.txt
  grep -q '^VS_TSAN:BOOL=ON' "$dir/CMakeCache.txt" 2>/dev/null && set=tsan
  if [ -s "$costs" ] || [ ! -s "$here/ctest/$set-costs.txt" ]; then return 0; fi
  mkdir -p "$(dirname "$costs")"
  { cat "$here/ctest/$set-costs.txt"; echo ---; } >"$costs"
}

list_tests
seed_costs
ctest --test-dir "$dir" "$@" && exit 0
[ "${CTEST_RERUN:-0}" = 1 ] || exit 1
failed_log="$dir/Testing/Temporary/LastTestsFailed.log"
[ -s "$failed_log" ] || exit 1
mapfile -t first < <("$here/ctest/failed.sh" "$dir")
echo "ctest: ${#first[@]} test(s) failed, run once more: ${first[*]}"
ctest --test-dir "$dir" "$@" --rerun-failed
rc=$?
still=()
[ "$rc" -ne 0 ] && [ -s "$failed_log" ] && mapfile -t still < <("$here/ctest/failed.sh" "$dir")
for t in "${first[@]}"; do
  verdict="passed the second time"
  for s in "${still[@]}"; do
    [ "${s%% \[*}" = "${t%% \[*}" ] && verdict="failed again${s#"${s%% \[*}"}"
  done
  echo "ctest: needed a rerun: $t ($verdict)"
  [ -n "${CTEST_RERUN_LOG:-}" ] && echo "$(basename "$dir"): $t ($verdict)" >>"$CTEST_RERUN_LOG"
done
exit "$rc"
