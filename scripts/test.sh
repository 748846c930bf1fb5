#!/usr/bin/env bash
# Builds the system and runs its tests, under AddressSanitizer and
# UndefinedBehaviorSanitizer; installs what is missing first.
#   scripts/test.sh [build-dir] [extra cmake options...]
# The sanitizer build is compiled with clang (it compiles the tree in half
# the time of g++, and its sanitizers have one runtime) in batches of
# sources (VS_UNITY); with VS_PLAIN=1 the build has no sanitizers and is
# compiled with g++ (faster to run, for benchmarks). CC and CXX, when set,
# name the compilers.
# CTEST_JOBS: tests run at once (default: one per processor); CTEST_RERUN
# and CTEST_RERUN_LOG: see scripts/ctest.sh. VS_BUILD_ONLY=1: no tests run
# (VS_BUILD_TARGET: only that target is built then, vs_test_build say).
# VS_BESIDE_TESTS: a command run beside the tests at idle priority (CI
# builds the ThreadSanitizer tree there); its failure fails the run.
# Before the build, scripts/funclen.py checks the length of functions and
# scripts/rawcalls.py that file and socket calls go through the seam,
# scripts/envdoc.py that docs/environment.md names every variable read.
set -euo pipefail
cd "$(dirname "$0")/.."
"$(pwd)/scripts/deps.sh"
BUILD=${1:-build}
shift || true
. scripts/compiler.sh
SAN=(-DVS_SANITIZE=ON -DVS_UNITY=ON)
if [ "${VS_PLAIN:-0}" = 1 ]; then
  SAN=(-DVS_SANITIZE=OFF -DVS_UNITY=OFF)
  vs_compiler "$BUILD" gcc g++
else
  vs_compiler "$BUILD" clang clang++
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# No production function longer than 150 lines (the allowed ones aside).
python3 scripts/funclen.py --allow scripts/funclen.allow
# No production file or socket call beside the system-call table (the
# allowed ones aside).
python3 scripts/rawcalls.py --allow scripts/rawcalls.allow
# Every environment variable that production code reads is in
# docs/environment.md.
python3 scripts/envdoc.py
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${SAN[@]}" "$@"
if [ "${VS_BUILD_ONLY:-0}" = 1 ]; then
  cmake --build "$BUILD" -j "$(nproc)" ${VS_BUILD_TARGET:+--target "$VS_BUILD_TARGET"}
  exit 0
fi
# The tests start once what they run is built (vs_test_build); the rest of
# the build (header checks, benchmarks, fuzz harnesses), after
# VS_BESIDE_TESTS when set, is built beside them at idle priority.
cmake --build "$BUILD" -j "$(nproc)" --target vs_test_build
. scripts/beside.sh
vs_beside_start "$BUILD/beside.log" bash -c "${VS_BESIDE_TESTS:-true} && cmake --build '$BUILD' -j $(nproc)"
rc=0
scripts/ctest.sh "$BUILD" --output-on-failure -j "${CTEST_JOBS:-$(nproc)}" ${CTEST_ARGS:-} || rc=1
vs_beside_wait || rc=1
exit "$rc"
