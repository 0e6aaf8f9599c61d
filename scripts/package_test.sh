#!/bin/sh
# The package as a new user meets it: builds the .deb (scripts/package.sh),
# installs it on this machine with apt (which brings its dependencies), and
# with the installed programs serves a trial folder and mounts it: with the
# address and the password on standard input, through mount(8) with
# -t fuse.hostvolume, and through an fstab line; checks the manual pages,
# the systemd unit and the Czech catalogue. Needs root and /dev/fuse.
# The package is removed again unless it was installed before.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "package_test.sh: needs root (it installs a package)"; exit 1; }

DEB=$("$ROOT/scripts/package.sh" | tail -n 1)
echo "== $DEB"
dpkg-deb --field "$DEB" Package Version Depends
WAS_INSTALLED=0
dpkg-query -W -f='${Status}' hostvolume 2>/dev/null | grep -q "install ok installed" && WAS_INSTALLED=1
DEBIAN_FRONTEND=noninteractive apt-get install -y --allow-downgrades "$DEB" >/dev/null

WORK=$(mktemp -d /tmp/hostvolume-package.XXXXXX)
SERVER_PID=""
cleanup() {
  for m in "$WORK/mnt" "$WORK/fstab-mnt"; do
    grep -qs " $m " /proc/self/mountinfo && fusermount3 -uz "$m" || true
  done
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
  rm -rf "$WORK"
  [ "$WAS_INSTALLED" = 1 ] || dpkg -r hostvolume >/dev/null 2>&1 || true
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; exit 1; }

echo "== installed files"
[ -x /usr/bin/hostvolume ] || fail "no /usr/bin/hostvolume"
[ -x /usr/bin/vesmo-trial-server ] || fail "no /usr/bin/vesmo-trial-server"
[ -f /usr/lib/systemd/user/hostvolume@.service ] || fail "no systemd user unit"
grep -q "^ExecStart=/usr/bin/hostvolume -f -o profile=%i" /usr/lib/systemd/user/hostvolume@.service ||
  fail "the unit does not start the installed program"
man -w hostvolume >/dev/null || fail "no manual page hostvolume(1)"
man -w vesmo-trial-server >/dev/null || fail "no manual page vesmo-trial-server(1)"
MANWIDTH=80 man hostvolume 2>/dev/null | grep -q "12157" || fail "the manual lacks the error table"
LANGUAGE=cs LANG=C.UTF-8 hostvolume -o bogus s m 2>&1 | grep -q "neznámá volba připojení" ||
  fail "the Czech catalogue is not installed"

echo "== a trial server and a mount with the installed programs"
mkdir -p "$WORK/root" "$WORK/mnt" "$WORK/fstab-mnt" "$WORK/config/Vesmo"
echo "hello from the package test" > "$WORK/root/hello.txt"
printf 'VESMO_IS_HTTPS=0\nDEBUG_MODE=0\n' > "$WORK/config/Vesmo/hostvolume.ini"
vesmo-trial-server --root "$WORK/root" --port 0 --user demo:demo123 >"$WORK/server.out" 2>&1 &
SERVER_PID=$!
for _ in $(seq 1 50); do grep -q "listening on" "$WORK/server.out" && break; sleep 0.1; done
PORT=$(sed -n 's/.*listening on http:\/\/127.0.0.1:\([0-9]*\).*/\1/p' "$WORK/server.out")
[ -n "$PORT" ] || fail "the trial server did not start: $(cat "$WORK/server.out")"
export APPDATA="$WORK/config"

OUT=$(echo demo123 | hostvolume -o password_stdin "http://demo@127.0.0.1:$PORT" "$WORK/mnt")
[ "$OUT" = "mounted demo@127.0.0.1:$PORT at $WORK/mnt" ] || fail "unexpected output: $OUT"
[ "$(cat "$WORK/mnt/hello.txt")" = "hello from the package test" ] || fail "wrong file content"
fusermount3 -u "$WORK/mnt"

printf 'VESMO_URL=http://127.0.0.1:%s\nVESMO_LOGIN=demo\nVESMO_PASSWD=demo123\n' "$PORT" \
  > "$WORK/config/Vesmo/work.prof"
mount -t fuse.hostvolume none "$WORK/mnt" -o profile=work || fail "mount -t fuse.hostvolume"
[ "$(cat "$WORK/mnt/hello.txt")" = "hello from the package test" ] || fail "wrong content via mount"
umount "$WORK/mnt"

echo "none $WORK/fstab-mnt fuse.hostvolume noauto,user,profile=work 0 0" > "$WORK/fstab"
mount -T "$WORK/fstab" "$WORK/fstab-mnt" || fail "mount of an fstab line"
[ "$(cat "$WORK/fstab-mnt/hello.txt")" = "hello from the package test" ] || fail "wrong content via fstab"
umount "$WORK/fstab-mnt"
echo "== package test passed"
