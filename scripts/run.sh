#!/usr/bin/env bash
# Starts the node on the sample installation in the foreground, after
# building what it needs (the node, the sample's sub-servers, files, voice
# database and example client, simcaller) without sanitizers in build-run/. Both
# simulated boards serve their far ends to other processes: simcaller rings
# a line through the trunk board and is its caller. Ctrl-C stops the node.
#   scripts/run.sh [hubr arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build-run
# The node's name, port and host as clients find them (GSPORTS.CFG).
read -r NODE PORT HOST < <(awk '$1 ~ /^vsi_/ { sub(/^vsi_/, "", $1); sub(/\/.*/, "", $2);
                                                print $1, $2, ($3 == "" ? "127.0.0.1" : $3); exit }' \
                              sample/GSPORTS.CFG)
cat <<EOF
Node $NODE: clients connect to $HOST port $PORT (node name "$NODE").
The example client answers line 1 (another terminal):
  $BUILD/bin/sampleclient
Ring a line (1 to 8) from another terminal, as caller 5550101 dialling 100 on line 1:
  $BUILD/bin/simcaller --ring 5550101 100 1 --digits "12#" --record heard.wav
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
./nodepw
exec ./hubr "$@"
