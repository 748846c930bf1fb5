#!/usr/bin/env bash
# Starts the node on the sample installation in the foreground (builds what
# is missing first, without sanitizers, in build-run/). Ctrl-C stops it.
#   scripts/run.sh [hubr arguments...]
# Clients reach it as node "VSNODE" on 127.0.0.1, port 7501 (GSPORTS.CFG);
# build-run/bin/simcaller is a caller on its lines (README).
set -euo pipefail
cd "$(dirname "$0")/.."
"$(pwd)/scripts/deps.sh"
BUILD=build-run
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVS_SANITIZE=OFF -DVS_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target hubr sample simcaller
cd "$BUILD/bin"
# The simulated voice board takes a simulated caller (simcaller) from another
# process.
export VS_VOXSIM_SERVE=${VS_VOXSIM_SERVE:-1}
exec ./hubr "$@"
