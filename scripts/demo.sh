#!/bin/sh
# The main job: installs what is missing, builds hostvolume and shows its
# start-up with a fresh configuration folder.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/scripts/deps.sh"
install_missing_packages

BUILD=$ROOT/build/release
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DHV_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target hostvolume

DEMO=$ROOT/build/demo
rm -rf "$DEMO"
mkdir -p "$DEMO/appdata"
echo "== hostvolume /h"
"$BUILD/startup/hostvolume" /h
echo "== first run (writes the default configuration into $DEMO/appdata/Vesmo)"
APPDATA="$DEMO/appdata" "$BUILD/startup/hostvolume" /p demo.prof || true
echo "== configuration folder"
ls -l "$DEMO/appdata/Vesmo"
