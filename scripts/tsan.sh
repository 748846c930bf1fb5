#!/usr/bin/env bash
# ThreadSanitizer run of the tests labelled for it (vs_test ... TSAN).
#   scripts/tsan.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
"$(pwd)/scripts/deps.sh"
BUILD=${1:-build-tsan}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVS_TSAN=ON -DVS_BENCH=OFF
cmake --build "$BUILD" -j "$(nproc)" --target vs_tsan_tests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(pwd)/scripts/tsan.supp ${TSAN_OPTIONS:-}"
ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" -L tsan --no-tests=error ${CTEST_ARGS:-}
