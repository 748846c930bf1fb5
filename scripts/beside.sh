# Work beside the tests, sourced by scripts/test.sh and scripts/tsan.sh: a
# command runs in the background at idle priority (SCHED_IDLE: it gets a
# processor only when no test wants one), so that what the tests leave of
# the processors while they wait on real time is not lost.
#   vs_beside_start <log> <command>...    starts it
#   vs_beside_wait                        waits for it, shows its output
#                                         and fails when it failed
vs_beside_start() {
  VS_BESIDE_LOG=$1
  shift
  env -u VS_BESIDE_TESTS chrt --idle 0 "$@" >"$VS_BESIDE_LOG" 2>&1 &
  VS_BESIDE_PID=$!
}

vs_beside_wait() {
  local rc=0
  wait "$VS_BESIDE_PID" || rc=$?
  echo "---- beside the tests: $(basename "$VS_BESIDE_LOG")"
  cat "$VS_BESIDE_LOG"
  if [ "$rc" -ne 0 ]; then
    echo "---- beside the tests: failed (exit $rc)"
  fi
  return "$rc"
}
