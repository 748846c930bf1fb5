#!/usr/bin/env bash
# ThreadSanitizer run of the tests labelled for it (vs_test ... TSAN),
# compiled with clang unless CC and CXX name other compilers.
#   scripts/tsan.sh [build-dir]
# CTEST_JOBS: tests run at once (default: one per processor); CTEST_RERUN
# and CTEST_RERUN_LOG: see scripts/ctest.sh. VS_BUILD_ONLY=1: no tests run.
# VS_BESIDE_TESTS: a command run beside the tests at idle priority (CI runs
# the fuzz harnesses there); its failure fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
"$(pwd)/scripts/deps.sh"
BUILD=${1:-build-tsan}
. scripts/compiler.sh
vs_compiler "$BUILD" clang clang++
# A tree that has these settings already is only brought up to date (its
# build configures it again when a CMakeLists.txt changed): CI calls this
# once to build and once to test.
configured() {
  local cache=$BUILD/CMakeCache.txt
  [ -f "$BUILD/build.ninja" ] && grep -qx 'CMAKE_BUILD_TYPE:STRING=RelWithDebInfo' "$cache" &&
    grep -qx 'VS_TSAN:BOOL=ON' "$cache" && grep -qx 'VS_BENCH:BOOL=OFF' "$cache" &&
    grep -qx 'VS_UNITY:BOOL=ON' "$cache"
}
configured 2>/dev/null ||
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVS_TSAN=ON -DVS_BENCH=OFF -DVS_UNITY=ON
cmake --build "$BUILD" -j "$(nproc)" --target vs_tsan_tests
[ "${VS_BUILD_ONLY:-0}" = 1 ] && exit 0
# Each process holds its exit 100 ms for threads still running to race with
# it (the default, a second, made every test and helper a second longer).
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 atexit_sleep_ms=100 suppressions=$(pwd)/scripts/tsan.supp ${TSAN_OPTIONS:-}"
. scripts/beside.sh
[ -n "${VS_BESIDE_TESTS:-}" ] && vs_beside_start "$BUILD/beside.log" bash -c "$VS_BESIDE_TESTS"
rc=0
scripts/ctest.sh "$BUILD" --output-on-failure -j "${CTEST_JOBS:-$(nproc)}" -L tsan --no-tests=error ${CTEST_ARGS:-} || rc=1
if [ -n "${VS_BESIDE_TESTS:-}" ]; then vs_beside_wait || rc=1; fi
exit "$rc"
