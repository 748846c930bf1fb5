#!/usr/bin/env bash
# Starts the node on the sample installation in the foreground, after
# building what it needs (the node, the sample's sub-servers, files, voice
# database and example client, simcaller) without sanitizers in build-run/. Both
# simulated boards serve their far ends to other processes: simcaller rings
# a line through the trunk board and is its caller. Ctrl-C stops the node
# (exit code 16); a start that fails ends with 3.
# The build places the sample's files into build-run/bin only where they are
# missing or still as it placed them: recordings, added actions and modules
# and edited configuration stay. With a node already running there it
# builds and changes nothing.
#   scripts/run.sh [hubr arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${VS_RUN_BUILD:-build-run}
INSTALL=$(realpath -m "$BUILD/bin")
# A node (hubr) whose current directory is the installation (the names read
# without a process each: a busy machine has many processes).
for proc in /proc/[0-9]*; do
  comm=
  { read -r comm <"$proc/comm"; } 2>/dev/null || continue
  [ "$comm" = hubr ] || continue
  if [ "$(readlink "$proc/cwd" 2>/dev/null)" = "$INSTALL" ]; then
    echo "A node already runs in $BUILD/bin (process ${proc#/proc/}): stop it first (Ctrl-C in its" \
         "terminal). Nothing was built or changed." >&2
    exit 1
  fi
done
# The node's name, port and host as clients find them (GSPORTS.CFG).
read -r NODE PORT HOST < <(awk '$1 ~ /^vsi_/ { sub(/^vsi_/, "", $1); sub(/\/.*/, "", $2);
                                                print $1, $2, ($3 == "" ? "127.0.0.1" : $3); exit }' \
                              sample/GSPORTS.CFG)
cat <<EOF
Node $NODE: clients connect to $HOST port $PORT (node name "$NODE").
Lines 1 and 2 run the demonstration application DEMO, line 3 the speech
dialog SPEAK (README "The speech line"), line 4 the host-screen
application HOST, line 5 the Java application JavaLine (its lines in
$BUILD/bin/JAVALINE.LOG); line 8 is free for the example client (another
terminal):
  $BUILD/bin/sampleclient 8
Ring a line from another terminal, as caller 5550101 dialling 100 on line 1,
pressing keys once the greeting has played and then talking:
  $BUILD/bin/saywave talk.wav "helo. dis is mai mesij. gud bai."
  $BUILD/bin/simcaller --ring 5550101 100 1 --keys-when quiet --digits "1234#" \\
      --say talk.wav --record heard.wav
EOF
"$(pwd)/scripts/deps.sh"
echo "Configuring $BUILD/ (RelWithDebInfo, no sanitizers, no benchmarks)..."
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVS_SANITIZE=OFF -DVS_BENCH=OFF >/dev/null
echo "Building the node, the sample installation, its example client and simcaller into $BUILD/bin..."
cmake --build "$BUILD" -j "$(nproc)" --target hubr sample simcaller
echo "Starting node $NODE in $BUILD/bin (Ctrl-C stops it)."
cd "$BUILD/bin"
export VS_VOXSIM_SERVE=${VS_VOXSIM_SERVE:-1}
export VS_ACUSIM_SERVE=${VS_ACUSIM_SERVE:-1}
export VS_START_FAILED_EXIT=${VS_START_FAILED_EXIT:-3}
# The speech engine's home in the installation (the build places
# kqt/cfg/kqtdefaults there).
export KQT_HOME="$INSTALL/kqt"
./nodepw
# The sample's host computer (line 4's host screens) beside the node: it
# ends with the node, whose process this one becomes.
./samplehost &
# Line 5's Java application: it waits for the node and ends after it.
./javaline.sh 5 >>JAVALINE.LOG 2>&1 &
exec ./hubr "$@"
