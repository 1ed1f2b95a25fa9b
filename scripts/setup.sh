# Installs the Debian packages the build and the tests need, when missing.
# Sourced by the other scripts; takes the package names as arguments.
install_missing() {
  missing=""
  for package in "$@"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing="$missing $package"
  done
  [ -z "$missing" ] && return 0
  echo "Installing:$missing"
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
  else
    sudo apt-get update -qq && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
  fi
}

BUILD_PACKAGES="cmake g++ ninja-build libgtest-dev"
