#!/bin/sh
# Builds an optimised hostvolume and prints the mount's figures beside a
# plain local folder: browsing a folder of 1000 files, then transfers.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/scripts/deps.sh"
install_missing_packages
BUILD=$ROOT/build/bench
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target bench_mount hostvolume
"$BUILD/bench/bench_mount" browse
"$BUILD/bench/bench_mount" transfer
