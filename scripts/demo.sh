#!/bin/sh
# The main job: installs what is missing, builds hostvolume and the trial
# server, serves a small sample folder on 127.0.0.1 with a demo account,
# mounts it with a profile, shows it, and says how to unmount.
#
#   scripts/demo.sh        set everything up and mount
#   scripts/demo.sh stop   unmount and stop the trial server
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
DEMO=$ROOT/build/demo
BUILD=$ROOT/build/release
MOUNT_ROOT=$DEMO/mnt
LETTER=d
MOUNT_POINT=$MOUNT_ROOT/$LETTER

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
  "$MOUNT_ROOT" "$DEMO/tmp"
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

cat > "$DEMO/appdata/Vesmo/hostvolume.ini" <<INI
VESMO_IS_HTTPS=0
DEBUG_MODE=0
HIDE_CONSOLE_WIN=1
INI
cat > "$DEMO/appdata/Vesmo/demo.prof" <<PROF
VESMO_URL=127.0.0.1:$PORT
DRIVE_LETTER=$LETTER
VESMO_LOGIN=demo
VESMO_PASSWD=demo123
PROF

echo "== mounting with: hostvolume /p demo.prof"
APPDATA=$DEMO/appdata TEMP=$DEMO/tmp HOSTVOLUME_MOUNT_ROOT=$MOUNT_ROOT \
  "$BUILD/startup/hostvolume" /p demo.prof
for _ in $(seq 1 100); do
  grep -qs " $MOUNT_POINT " /proc/self/mountinfo && break
  sleep 0.1
done

echo "== ls -la $MOUNT_POINT"
ls -la "$MOUNT_POINT"
echo "== ls -la $MOUNT_POINT/Dokumenty"
ls -la "$MOUNT_POINT/Dokumenty"
echo "== cat $MOUNT_POINT/README.txt"
cat "$MOUNT_POINT/README.txt"
echo
echo "The drive stays mounted at $MOUNT_POINT. To unmount it:"
echo "   $DEMO/appdata/Vesmo/unmount.sh      (or: fusermount3 -u $MOUNT_POINT)"
echo "and to stop the trial server as well:  scripts/demo.sh stop"
