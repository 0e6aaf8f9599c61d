# Debian packages the build, the tests and the program need. Sourced by the
# scripts; installs only what is missing (as root, or through sudo).
HV_PACKAGES="build-essential cmake pkg-config clang libclang-rt-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  libfuse3-dev fuse3 libcurl4-openssl-dev libncurses-dev \
  libcpp-httplib-dev libssl-dev openssl curl tmux procps util-linux mount \
  gettext dpkg-dev file man-db"

install_missing_packages() {
  missing=""
  for pkg in $HV_PACKAGES; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      missing="$missing $pkg"
  done
  [ -z "$missing" ] && return 0
  echo "== installing:$missing"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y $missing
}
