#!/bin/sh
# Builds an optimised hostvolume and prints its figures beside the same work
# on sshfs (to an sshd on a loopback port, key login) and on libfuse's
# passthrough_ll example, in one run, with the ratios; then hostvolume's
# requests per operation, 64 KiB against 1 MiB writes, and copies of growing
# files with the peak memory and the temporary disk they took.
# bench/bench_compare.cc says what each figure measures.
#
#   scripts/bench.sh                  everything (about 15 minutes on 2 cores)
#   BENCH_QUICK=1 scripts/bench.sh    smaller sizes, for trying the bench
#   scripts/bench.sh table requests   some sections only (table, requests,
#                                     writes, scaling)
#   BENCH_HV_INI='KEY=value;...'      more hostvolume.ini lines
#
# Run it as root: the cold figures drop the kernel's page cache. Everything it
# starts (sshd, the mounts) is stopped and everything it makes under /tmp is
# removed when it ends, also when it is interrupted.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/scripts/deps.sh"
install_missing_packages
# The peers, needed by the bench only.
HV_PACKAGES="sshfs openssh-server openssh-client"
install_missing_packages

BUILD=$ROOT/build/bench
JOBS=${JOBS:-2}
WORK=$(mktemp -d /tmp/hvbench.XXXXXX)
SSHD_PID=""

cleanup() {
  status=$?
  trap - EXIT INT TERM
  # Mounts and folders of a bench that did not get to take them down itself.
  if [ -f "$WORK/state" ]; then
    while read -r kind path; do
      [ "$kind" = mount ] || continue
      if grep -q " $path fuse" /proc/mounts; then fusermount3 -uz "$path" || true; fi
    done <"$WORK/state"
    # Their programs may still write (a recovery copy of unsent bytes) while
    # they stop: wait for them before their folders go.
    while read -r kind pid; do
      [ "$kind" = pid ] || continue
      tries=0
      while [ $tries -lt 300 ] && [ -r "/proc/$pid/stat" ] &&
        grep -qE '^[0-9]+ \((hostvolume|sshfs|passthrough_ll)\) [^Z]' "/proc/$pid/stat"; do
        sleep 0.1
        tries=$((tries + 1))
      done
    done <"$WORK/state"
    while read -r kind path; do
      [ "$kind" = dir ] || continue
      case "$path" in /tmp/hvtest.*) rm -rf --one-file-system "$path" ;; esac
    done <"$WORK/state"
  fi
  if [ -n "$SSHD_PID" ]; then
    kill "$SSHD_PID" 2>/dev/null || true
    wait "$SSHD_PID" 2>/dev/null || true
  fi
  rm -rf --one-file-system "$WORK"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== build ($BUILD)"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target bench_compare hostvolume

# passthrough_ll from the example source libfuse3-dev ships.
EXAMPLES=/usr/share/doc/libfuse3-dev/examples
mkdir -p "$WORK/passthrough"
for file in passthrough_ll.c passthrough_helpers.h; do
  if [ -f "$EXAMPLES/$file" ]; then
    cp "$EXAMPLES/$file" "$WORK/passthrough/"
  else
    gzip -dc "$EXAMPLES/$file.gz" >"$WORK/passthrough/$file"
  fi
done
# shellcheck disable=SC2046 # pkg-config prints several words on purpose
cc -O2 -w -o "$BUILD/passthrough_ll" "$WORK/passthrough/passthrough_ll.c" \
  $(pkg-config fuse3 --cflags --libs)

# An sshd of its own on a free loopback port, with fresh host and user keys.
ssh-keygen -q -t ed25519 -N '' -f "$WORK/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$WORK/user_key"
cp "$WORK/user_key.pub" "$WORK/authorized_keys"
[ "$(id -u)" -eq 0 ] && mkdir -p /run/sshd
PORT=""
for attempt in 1 2 3 4 5 6 7 8; do
  try_port=$((20000 + $(od -An -N2 -tu2 /dev/urandom) % 40000))
  cat >"$WORK/sshd_config" <<EOF
Port $try_port
ListenAddress 127.0.0.1
HostKey $WORK/host_key
PidFile $WORK/sshd.pid
AuthorizedKeysFile $WORK/authorized_keys
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
Subsystem sftp /usr/lib/openssh/sftp-server
EOF
  /usr/sbin/sshd -D -e -f "$WORK/sshd_config" 2>"$WORK/sshd.log" &
  SSHD_PID=$!
  tries=0
  while [ $tries -lt 50 ] && kill -0 "$SSHD_PID" 2>/dev/null &&
    ! grep -q "Server listening" "$WORK/sshd.log"; do
    sleep 0.1
    tries=$((tries + 1))
  done
  if grep -q "Server listening" "$WORK/sshd.log"; then
    PORT=$try_port
    break
  fi
  kill "$SSHD_PID" 2>/dev/null || true
  wait "$SSHD_PID" 2>/dev/null || true
  SSHD_PID=""
  echo "sshd did not start on port $try_port (attempt $attempt):" >&2
  cat "$WORK/sshd.log" >&2
done
[ -n "$PORT" ] || { echo "no sshd: giving up" >&2; exit 1; }
ssh -p "$PORT" -i "$WORK/user_key" -o IdentitiesOnly=yes -o BatchMode=yes \
  -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR \
  "$(id -un)@127.0.0.1" true || { cat "$WORK/sshd.log" >&2; exit 1; }

echo "== bench"
BENCH_PASSTHROUGH_LL="$BUILD/passthrough_ll" BENCH_SSHFS_PORT="$PORT" \
  BENCH_SSHFS_KEY="$WORK/user_key" BENCH_STATE="$WORK/state" \
  "$BUILD/bench/bench_compare" "$@"
