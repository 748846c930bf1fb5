#!/usr/bin/env bash
# Builds the benchmarks without sanitizers and runs one or all of them.
#   scripts/bench.sh [bench_name [benchmark options...]]
#   scripts/bench.sh --build-only
set -euo pipefail
cd "$(dirname "$0")/.."
"$(pwd)/scripts/deps.sh"
BUILD=build-bench
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVS_SANITIZE=OFF -DVS_BENCH=ON >/dev/null
names=("${1:-}")
[ -z "${names[0]}" ] && names=(bench_sysk_sem bench_phmsgs bench_wraplog bench_nodap bench_dbifc)
shift || true
if [ "${names[0]}" = --build-only ]; then
  exec cmake --build "$BUILD" -j "$(nproc)" --target bench_sysk_sem bench_phmsgs bench_wraplog bench_nodap bench_dbifc
fi
cmake --build "$BUILD" -j "$(nproc)" --target "${names[@]}" emsg_mfl
for n in "${names[@]}"; do (cd "$BUILD/bin" && "./$n" "$@"); done
