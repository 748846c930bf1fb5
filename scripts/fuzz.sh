#!/usr/bin/env bash
# Fuzzing: the libFuzzer harnesses in the fuzz/ folders beside each parser,
# built in the clang AddressSanitizer and UndefinedBehaviorSanitizer build
# of scripts/test.sh (build, or FUZZ_BUILD) with VS_FUZZ. Each harness
# first replays its kept regression inputs (fuzz/regress/<harness>/), then
# fuzzes for a short time from its seed corpus (made by the harness from
# the builders) and the regression inputs. A finding fails the run and
# leaves the input in <build>/findings/<harness>/.
#   scripts/fuzz.sh [seconds per harness]        (default 20; harnesses run side by side)
# A longer run, one harness or all:
#   FUZZ_SECONDS=3600 FUZZ_ONLY=fuzz_records scripts/fuzz.sh
#   FUZZ_JOBS=8 FUZZ_SECONDS=1800 scripts/fuzz.sh   (8 processes per harness)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
"$ROOT/scripts/deps.sh"
SECONDS_EACH=${1:-${FUZZ_SECONDS:-20}}
JOBS=${FUZZ_JOBS:-1}
# An input that runs longer than this is a finding (FUZZ_TIMEOUT, seconds):
# longer where the harnesses only get what other work leaves of the
# processors, as beside the tests in CI.
TIMEOUT=${FUZZ_TIMEOUT:-60}
BUILD=${FUZZ_BUILD:-$ROOT/build}
. scripts/compiler.sh
vs_compiler "$BUILD" clang clang++
# A build that has the harnesses already (CI's) is only brought up to date.
if ! grep -q '^VS_FUZZ:BOOL=ON' "$BUILD/CMakeCache.txt" 2>/dev/null; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVS_SANITIZE=ON -DVS_FUZZ=ON >/dev/null
fi
cmake --build "$BUILD" -j "$(nproc)" --target vs_fuzz_targets emsg_mfl

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# One harness: replay, then fuzz; its verdict goes to $BUILD/results/<name>.
fuzz_one() {
  local bin=$1 name run corpus findings ok dir
  name=$(basename "$bin")
  # A named-object namespace of its own: two harnesses that run side by
  # side and start the same server (fuzz_appstor and fuzz_appfiles, say)
  # would otherwise meet each other's objects (its lock table).
  export VS_NAMESPACE="fuzz_$$_${name#fuzz_}"
  # Each harness runs in a directory of its own that holds the catalogue,
  # so no message ever waits for a missing one.
  run="$BUILD/run/$name"
  corpus="$BUILD/corpus/$name"
  findings="$BUILD/findings/$name"
  rm -rf "$run" "$findings"
  mkdir -p "$run" "$corpus" "$findings"
  cp "$BUILD/bin/EMSG.MFL" "$run/"
  local -a regress inputs=() parallel=()
  mapfile -t regress < <(grep "/fuzz/regress/$name\$" "$BUILD/regress-dirs" || true)
  for dir in "${regress[@]}"; do
    mapfile -t -O "${#inputs[@]}" inputs < <(find "$dir" -type f | sort)
  done
  # One start writes the harness's seeds (FUZZ_SEEDS) and replays the kept
  # inputs; -runs=0 ends one that has none after its seeds.
  ((${#inputs[@]})) || inputs=(-runs=0)
  ok=1
  if ! (cd "$run" && FUZZ_SEEDS="$corpus" "$bin" "${inputs[@]}" >"$findings/regress.log" 2>&1); then
    echo "$name: writing its seeds or a kept regression input fails (see $findings/regress.log)"
    ok=0
  fi
  ((JOBS > 1)) && parallel=(-fork="$JOBS")
  if ((ok)) && ! (cd "$run" && "$bin" -max_total_time="$SECONDS_EACH" -timeout="$TIMEOUT" "${parallel[@]}" \
      -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" \
      "${regress[@]}" >"$findings/fuzz.log" 2>&1); then
    echo "$name: finding (see $findings/)"
    tail -40 "$findings/fuzz.log"
    ok=0
  fi
  if ((ok)); then
    echo "$name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$findings/fuzz.log" | awk '{print $2}') runs clean"
    echo pass >"$BUILD/results/$name"
  else
    echo fail >"$BUILD/results/$name"
  fi
}

# The harnesses run side by side, as many at once as there are processors
# (FUZZ_PARALLEL), each on its own.
rm -rf "$BUILD/results"
mkdir -p "$BUILD/results"
# The folders of kept inputs, found once (build folders aside).
find "$ROOT" -path "$ROOT/build*" -prune -o -type d -path "*/fuzz/regress/*" -print >"$BUILD/regress-dirs"
at_once=${FUZZ_PARALLEL:-$(( $(nproc) / JOBS > 0 ? $(nproc) / JOBS : 1 ))}
for bin in "$BUILD"/bin/fuzz_*; do
  [ -n "${FUZZ_ONLY:-}" ] && [ "$(basename "$bin")" != "$FUZZ_ONLY" ] && continue
  # FUZZ_SKIP: harnesses left out (names separated by blanks).
  case " ${FUZZ_SKIP:-} " in *" $(basename "$bin") "*) continue ;; esac
  while (( $(jobs -rp | wc -l) >= at_once )); do wait -n || true; done
  fuzz_one "$bin" &
done
wait
passed=$(cat "$BUILD"/results/* 2>/dev/null | grep -c pass || true)
failed=$(cat "$BUILD"/results/* 2>/dev/null | grep -c fail || true)
echo "fuzz: $passed passed, $failed failed"
((failed == 0))
