#!/usr/bin/env bash
# Builds the benchmarks without sanitizers and runs one or all of them.
#   scripts/bench.sh [bench_name [benchmark options...]]
#   scripts/bench.sh --build-only
#   scripts/bench.sh --table [runs] [rows file...]
# --table runs each benchmark the rows of bench/figures/*.rows name (three
# times by default) and prints one table: measure, goal, min / median / max
# of the figure over the runs. A run takes VS_BENCH_LOCK (flock) while it
# measures, on the processors VS_BENCH_CPUS (a row of one processor takes
# the first). VS_BUILD_CORES names a file holding the processors to build on
# (not under CI, which builds on the processors it is given).
set -euo pipefail
cd "$(dirname "$0")/.."
"$(pwd)/scripts/deps.sh"
BUILD=build-bench
LOCK=${VS_BENCH_LOCK-/work/bench45.lock}
CPUS=${VS_BENCH_CPUS-4,5}
CORES_FILE=${VS_BUILD_CORES-/work/build-cores}
build=(cmake --build "$BUILD" -j "$(nproc)")
[ "${CI:-}" != true ] && [ -r "$CORES_FILE" ] && build=(taskset -c "$(cat "$CORES_FILE")" cmake --build "$BUILD" -j 4)
# Full optimisation with line tables (enough for perf), not full debug info.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVS_SANITIZE=OFF -DVS_BENCH=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" >/dev/null
"${build[@]}" --target vs_bench_targets emsg_mfl
[ "${1:-}" = --build-only ] && exit 0

# One run of a benchmark command on `n` processors, its output to $3.
run_pinned() {
  local n=$1 cmd=$2 out=$3 cpus=$CPUS
  [ "$n" = 1 ] && cpus=${CPUS%%[,-]*}
  local pin=(taskset -c "$cpus")
  [ -n "$LOCK" ] && [ -e "$LOCK" ] && pin=(flock "$LOCK" "${pin[@]}")
  # shellcheck disable=SC2086 # the command's words split on purpose
  (cd "$BUILD/bin" && BENCHMARK_COLOR=false "${pin[@]}" ./$cmd) >"$out" 2>&1 || true
}

# The first number after `label` in a run's output, or "-".
figure() {
  awk -v label="$1" 'index($0, label) {
      rest = substr($0, index($0, label) + length(label))
      if (match(rest, /-?[0-9]+(\.[0-9]+)?/)) { print substr(rest, RSTART, RLENGTH); found = 1; exit }
    } END { if (!found) print "-" }' "$2"
}

# min / median / max of the figures given, "-" standing for a run without one.
spread() {
  printf '%s\n' "$@" | grep -v '^-$' | sort -g | awk '{ v[NR] = $1 }
    END { if (NR == 0) { print "- / - / -"; exit }
          printf "%s / %s / %s (%d runs)\n", v[1], v[int((NR + 1) / 2)], v[NR], NR }'
}

table() {
  local runs=3
  if [[ "${1:-}" =~ ^[0-9]+$ ]]; then runs=$1; shift; fi
  local files=("$@")
  [ ${#files[@]} -gt 0 ] || files=(bench/figures/*.rows)
  local dir
  dir=$(mktemp -d /tmp/vs-bench-table.XXXXXX)
  # Rows: measure | goal | processors (1 or 2) | benchmark and options | text before the figure
  local rows
  rows=$(cat "${files[@]}" | grep -v '^[[:space:]]*\(#\|$\)')
  declare -A outs=()
  local measure goal cpus cmd label key i
  while IFS='|' read -r measure goal cpus cmd label; do
    key="$cpus $cmd"
    [ -n "${outs[$key]:-}" ] && continue
    outs[$key]="$dir/run$((${#outs[@]} + 1))"
    for ((i = 1; i <= runs; ++i)); do
      echo "running $cmd on $cpus processor(s) ($i of $runs)" >&2
      run_pinned "$cpus" "$cmd" "${outs[$key]}.$i"
    done
  done <<<"$rows"
  printf '| %s | %s | %s |\n|---|---|---|\n' measure goal "min / median / max"
  while IFS='|' read -r measure goal cpus cmd label; do
    local figs=()
    for ((i = 1; i <= runs; ++i)); do figs+=("$(figure "$label" "${outs[$cpus $cmd]}.$i")"); done
    printf '| %s | %s | %s |\n' "$measure" "$goal" "$(spread "${figs[@]}")"
  done <<<"$rows"
  echo "(run outputs in $dir)" >&2
}

if [ "${1:-}" = --table ]; then
  shift
  table "$@"
elif [ -n "${1:-}" ]; then
  name=$1
  shift
  (cd "$BUILD/bin" && "./$name" "$@")
else
  for b in "$BUILD"/bin/bench_*; do (cd "$BUILD/bin" && "./$(basename "$b")"); done
fi
