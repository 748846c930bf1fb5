#!/usr/bin/env bash
# Runs the process tests (AddressSanitizer build, build/) and the
# ThreadSanitizer tests (build-tsan/) many times on two processors, four
# tests per processor, and counts each test's failures. A round's output
# stays in build-stress/<set>-<round>.log.
#   scripts/stress.sh [rounds]                  (default 5)
# STRESS_CPUS: the processors (default 0,1); STRESS_PER_CPU: tests at once
# per processor (default 4); STRESS_LABELS: the labels of the process tests
# (a regular expression); STRESS_REGEX: only the tests it matches;
# STRESS_SETS: "asan tsan" (default both); STRESS_NO_BUILD=1: the builds
# are there already.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/compiler.sh
ROUNDS=${1:-5}
CPUS=${STRESS_CPUS:-0,1}
PER_CPU=${STRESS_PER_CPU:-4}
# The labels of the test programs that start processes: telephony, node,
# applications, speech, application data and host access.
LABELS=${STRESS_LABELS:-'^(dialogic|acuapi|dlgvoice|echokill|dxtrace|audflow|vfunc|ttysoft|acutrnk|auxdevs|trnklib|acuifc|phserver|phboot|hubr|holdsvc|shlx|sesmon|voxrunr|apmintl|rx-run|apmtool|verbs|speechmg|recohost|spapi|apscl|apsjni|appstor|hostlink)'}
SETS=${STRESS_SETS:-asan tsan}
OUT=build-stress
mkdir -p "$OUT"
jobs=$(($(taskset -c "$CPUS" nproc) * PER_CPU))
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 atexit_sleep_ms=100 suppressions=$(pwd)/scripts/tsan.supp ${TSAN_OPTIONS:-}"
select=()
[ -n "${STRESS_REGEX:-}" ] && select=(-R "$STRESS_REGEX")
if [ "${STRESS_NO_BUILD:-0}" != 1 ]; then
  for set in $SETS; do
    case $set in
      asan) VS_BUILD_ONLY=1 scripts/test.sh build ;;
      tsan) VS_BUILD_ONLY=1 scripts/tsan.sh ;;
    esac
  done
fi

declare -A failures
runs=0
failed=0
for ((r = 1; r <= ROUNDS; r++)); do
  for set in $SETS; do
    log="$OUT/$set-$r.log"
    case $set in
      asan) dir=build label=$LABELS ;;
      tsan) dir=build-tsan label=tsan ;;
    esac
    taskset -c "$CPUS" ctest --test-dir "$dir" --output-on-failure -j "$jobs" -L "$label" \
      "${select[@]}" >"$log" 2>&1 || true
    summary=$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$log" | tail -1 || true)
    if [ -z "$summary" ]; then
      echo "stress: round $r ($set) ran no tests (see $log)"
      exit 1
    fi
    read -r nfail _ _ _ _ ntotal <<<"$summary"
    runs=$((runs + ntotal))
    failed=$((failed + nfail))
    if ((nfail > 0)); then
      while IFS= read -r t; do
        failures["$set: $t"]=$((${failures["$set: $t"]:-0} + 1))
      done < <(scripts/ctest/failed.sh "$dir")
    fi
    echo "stress: round $r ($set): $nfail of $ntotal failed"
  done
done
echo "stress: $runs test runs on processors $CPUS ($jobs at once), $failed failed"
for k in "${!failures[@]}"; do echo "stress:   ${failures[$k]}x $k"; done | sort -rn -k2
((failed == 0))
