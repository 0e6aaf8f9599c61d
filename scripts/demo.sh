#!/bin/sh
# The main job: installs what is missing, builds hostvolume and the trial
# server, serves a small sample folder on 127.0.0.1 with a demo account,
# mounts it as a user would (hostvolume http://demo@127.0.0.1:PORT MOUNTPOINT),
# shows it, and says how to unmount.
#
#   scripts/demo.sh        set everything up and mount
#   scripts/demo.sh stop   unmount and stop the trial server
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
DEMO=$ROOT/build/demo
BUILD=$ROOT/build/release
MOUNT_POINT=$DEMO/mnt

stop_demo() {
  if grep -qs " $MOUNT_POINT " /proc/self/mountinfo; then
    fusermount3 -u "$MOUNT_POINT" && echo "unmounted $MOUNT_POINT"
  fi
  if [ -f "$DEMO/server.pid" ]; then
    kill "$(cat "$DEMO/server.pid")" 2>/dev/null && echo "trial server stopped" || true
    rm -f "$DEMO/server.pid"
  fi
}

if [ "${1:-}" = "stop" ]; then
  stop_demo
  exit 0
fi

. "$ROOT/scripts/deps.sh"
install_missing_packages

echo "== building"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DHV_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target hostvolume vesmo-trial-server

stop_demo
rm -rf "$DEMO"
mkdir -p "$DEMO/server-root/Dokumenty" "$DEMO/server-root/Obrázky" "$DEMO/appdata/Vesmo" \
  "$MOUNT_POINT" "$DEMO/tmp"
printf 'Ahoj! This file lives on the trial server.\n' > "$DEMO/server-root/README.txt"
printf 'Zpráva číslo 1\n' > "$DEMO/server-root/Dokumenty/zpráva 1.txt"
head -c 200000 /dev/urandom > "$DEMO/server-root/Obrázky/noise.bin"

echo "== starting the trial server (account demo / demo123)"
"$BUILD/trial_server/vesmo-trial-server" --root "$DEMO/server-root" --listen 127.0.0.1 \
  --port 0 --user demo:demo123 --log "$DEMO/requests.log" >"$DEMO/server.out" 2>&1 &
echo $! > "$DEMO/server.pid"
for _ in $(seq 1 50); do
  grep -q "listening on" "$DEMO/server.out" && break
  sleep 0.1
done
PORT=$(sed -n 's/.*listening on http:\/\/127.0.0.1:\([0-9]*\).*/\1/p' "$DEMO/server.out")
[ -n "$PORT" ] || { cat "$DEMO/server.out"; exit 1; }
echo "   listening on 127.0.0.1:$PORT"

# A profile for "hostvolume -o profile=demo" later on.
cat > "$DEMO/appdata/Vesmo/demo.prof" <<PROF
VESMO_URL=http://127.0.0.1:$PORT
VESMO_LOGIN=demo
VESMO_PASSWD=demo123
PROF

echo "== mounting with: hostvolume http://demo@127.0.0.1:$PORT $MOUNT_POINT"
echo "   (the password demo123 comes from standard input here; on a terminal it is asked)"
echo demo123 | APPDATA=$DEMO/appdata TEMP=$DEMO/tmp \
  "$BUILD/program/hostvolume" -o password_stdin "http://demo@127.0.0.1:$PORT" "$MOUNT_POINT"

echo "== ls -la $MOUNT_POINT"
ls -la "$MOUNT_POINT"
echo "== ls -la $MOUNT_POINT/Dokumenty"
ls -la "$MOUNT_POINT/Dokumenty"
echo "== cat $MOUNT_POINT/README.txt"
cat "$MOUNT_POINT/README.txt"
echo
echo "The drive stays mounted at $MOUNT_POINT. To unmount it:"
echo "   fusermount3 -u $MOUNT_POINT      (or: $DEMO/appdata/Vesmo/unmount.sh)"
echo "and to stop the trial server as well:  scripts/demo.sh stop"
