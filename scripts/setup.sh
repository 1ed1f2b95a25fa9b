# Installs the Debian packages the build and the tests need, when missing.
# Sourced by the other scripts; takes the package names as arguments.
# shellcheck shell=bash
install_missing() {
  local missing=()
  for package in "$@"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
  done
  [ "${#missing[@]}" -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  else
    sudo apt-get update -qq && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  fi
}

# shellcheck disable=SC2034 # read by the scripts that source this file
BUILD_PACKAGES=(cmake g++ ninja-build libgtest-dev libxxhash-dev)
# shellcheck disable=SC2034
LINT_PACKAGES=(clang-format shellcheck)
# shellcheck disable=SC2034
PACKAGING_PACKAGES=(dpkg-dev lintian groff man-db pkg-config python3)
# A FAT file system in user space, for the tests of what the commands do on
# a USB stick; they pass over it where FUSE cannot be used.
# shellcheck disable=SC2034
FAT_TEST_PACKAGES=(fusefat dosfstools fuse3)
