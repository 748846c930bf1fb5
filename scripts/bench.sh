#!/usr/bin/env bash
# Builds the benchmarks without sanitizers and runs one or all of them.
#   scripts/bench.sh [bench_name [benchmark options...]]
#   scripts/bench.sh --build-only
set -euo pipefail
cd "$(dirname "$0")/.."
"$(pwd)/scripts/deps.sh"
BUILD=build-bench
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVS_SANITIZE=OFF -DVS_BENCH=ON >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target vs_bench_targets emsg_mfl
[ "${1:-}" = --build-only ] && exit 0
if [ -n "${1:-}" ]; then
  name=$1
  shift
  (cd "$BUILD/bin" && "./$name" "$@")
else
  for b in "$BUILD"/bin/bench_*; do (cd "$BUILD/bin" && "./$(basename "$b")"); done
fi
