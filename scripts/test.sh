#!/bin/sh
# Installs what the build and the tests need (only what is missing), builds
# hostvolume with the address and undefined-behaviour sanitizers, runs the
# whole test suite, then runs each fuzz target for a short while, and (as
# root) builds, installs and tries the Debian package.
# Exits non-zero on any failure.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
. "$ROOT/scripts/deps.sh"
install_missing_packages

JOBS=${JOBS:-$(nproc)}
BUILD=${BUILD_DIR:-$ROOT/build/test}
FUZZ_SECONDS=${FUZZ_SECONDS:-20}

echo "== build ($BUILD)"
cmake -S "$ROOT" -B "$BUILD" -DHV_SANITIZE=address >/dev/null
cmake --build "$BUILD" -j "$JOBS"

echo "== tests"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"

# The concurrency tests once more, with the thread sanitizer: the program
# under many parallel requests, two mounts in one process, the re-login of
# many threads, the session text, the bridge and its inode table, open
# files whose names change under them, and commands waiting for closes.
if [ "${TSAN:-1}" = 1 ]; then
  echo "== concurrency tests under the thread sanitizer"
  TSAN_BUILD=$ROOT/build/tsan
  cmake -S "$ROOT" -B "$TSAN_BUILD" -DHV_SANITIZE=thread >/dev/null
  cmake --build "$TSAN_BUILD" -j "$JOBS" --target hostvolume e2e_files_test fs_test \
    bridge_test inode_table_test remote_test cache_test
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir "$TSAN_BUILD" --output-on-failure -j "$JOBS" \
    -R 'ParallelWriters|TwoMounts|Bridge\.|InodeTable\.|OpenFileOutlives|SessionExpiry|ConcurrentReaders|Streams|LeaveMemory|OwnChangesReachTheListing|ClosesOnTheirWay|FollowItsClose'
fi

if [ "$FUZZ_SECONDS" -gt 0 ] && [ -f "$ROOT/fuzz/CMakeLists.txt" ]; then
  echo "== fuzz targets (${FUZZ_SECONDS}s each)"
  FUZZ_BUILD=$ROOT/build/fuzz
  cmake -S "$ROOT" -B "$FUZZ_BUILD" -DHV_FUZZ=ON -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build "$FUZZ_BUILD" -j "$JOBS"
  for target in "$FUZZ_BUILD"/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus="$FUZZ_BUILD/corpus/$name"
    mkdir -p "$corpus"
    echo "-- $name"
    "$target" -max_total_time="$FUZZ_SECONDS" -max_len=65536 "$corpus" \
      "$ROOT/fuzz/seeds/$name" 2>"$FUZZ_BUILD/$name.log" ||
      { tail -n 40 "$FUZZ_BUILD/$name.log"; exit 1; }
  done
fi
# The Debian package, installed on this machine and used as a new user
# would (as root only: it installs a package).
if [ "${PACKAGE_TEST:-1}" = 1 ] && [ "$(id -u)" -eq 0 ]; then
  echo "== package test"
  "$ROOT/scripts/package_test.sh"
fi
echo "== all tests passed"
