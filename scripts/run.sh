#!/usr/bin/env bash
# Starts the node on the sample installation in the foreground (builds what
# is missing first, without sanitizers, in build-run/). Ctrl-C stops it.
#   scripts/run.sh [hubr arguments...]
# Clients reach it as node "VSNODE" on 127.0.0.1, port 7501 (GSPORTS.CFG).
set -euo pipefail
cd "$(dirname "$0")/.."
"$(pwd)/scripts/deps.sh"
BUILD=build-run
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVS_SANITIZE=OFF -DVS_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target hubr sample
cd "$BUILD/bin"
exec ./hubr "$@"
