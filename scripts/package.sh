#!/bin/sh
# Builds the Debian package of hostvolume with CPack (an optimised build
# installed under /usr) and prints the path of the .deb.
#
#   scripts/package.sh            build/package/hostvolume_<version>_<arch>.deb
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/scripts/deps.sh"
install_missing_packages >&2
BUILD=${PACKAGE_BUILD_DIR:-$ROOT/build/package}
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DHV_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" >&2
rm -f "$BUILD"/hostvolume_*.deb
(cd "$BUILD" && cpack -G DEB >&2)
ls "$BUILD"/hostvolume_*.deb
