#!/bin/bash
# Checks the tree's formatting and shell scripts, then builds everything
# and runs every test: the whole suite, the shared
# library's ABI against abi/, the Python package installed with no package
# index and its tests, the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer,
# each fuzz target for a bounded time, the
# Windows programs under Wine, and the web build with its tests.
#   scripts/check.sh            everything
#   scripts/check.sh --quick    the plain build and its suite only
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/scripts/setup.sh"
install_missing "${BUILD_PACKAGES[@]}" "${LINT_PACKAGES[@]}" "${FAT_TEST_PACKAGES[@]}" groff man-db dpkg-dev pkg-config python3 python3-venv python3-pytest

# The tree's habits first, so that a slip fails in seconds rather than after
# the build.
echo "== Formatting and shell scripts"
bash "$here/scripts/format.sh"
bash "$here/scripts/shellcheck.sh"

jobs=$(nproc)
echo "== Build and test"
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" -j "$jobs"
ctest --test-dir "$here/build" --output-on-failure -j "$jobs"
[ "${1:-}" = "--quick" ] && exit 0

# What the README promises a new user: on a fresh clone, demo.sh leaves a
# build that installs, and the installed lpk runs. The clone is of the
# committed tree.
echo "== A fresh clone: demo.sh, then cmake --install"
fresh="$(mktemp -d)"
trap 'rm -rf "$fresh"' EXIT
git clone --quiet "$here" "$fresh/clone"
bash "$fresh/clone/scripts/demo.sh" >"$fresh/demo.log" || { cat "$fresh/demo.log"; exit 1; }
cmake --install "$fresh/clone/build" --prefix "$fresh/prefix" >/dev/null
"$fresh/prefix/bin/lpk" --version

echo "== ABI of liblpk.so"
bash "$here/scripts/abi-check.sh" "$here/build/liblpk.so.1"
bash "$here/bindings/python/check.sh" "$here/build"

bash "$here/scripts/sanitize.sh"
bash "$here/scripts/tsan.sh"
bash "$here/scripts/fuzz.sh" "${FUZZ_SECONDS:-60}"
bash "$here/scripts/wine-check.sh"
bash "$here/scripts/web.sh" --test
echo "== Every check passed"
