#!/bin/bash
# Builds the library, lpk and the tests with ThreadSanitizer and runs the
# tests whose work is spread over threads: the library's side-by-side
# packing and extraction, and lpk's commands with -j.
#   scripts/tsan.sh [extra GoogleTest arguments for lpk's tests]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/scripts/setup.sh"
install_missing "${BUILD_PACKAGES[@]}"

build="${TSAN_BUILD_DIR:-$here/build-tsan}"
jobs=$(nproc)
echo "== ThreadSanitizer build in $build"
cmake -S "$here" -B "$build" -G Ninja -DLAPPAK_SANITIZE_THREAD=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target capi_tests lpkcli_tests lpk_program lappak lapunpak rplgen

# A report fails the test that caused it.
export TSAN_OPTIONS="halt_on_error=1:exitcode=88:second_deadlock_stack=1"
echo "== The library's tests under ThreadSanitizer"
"$build/capi_tests"
echo "== lpk's tests under ThreadSanitizer"
"$build/lpkcli_tests" "$@"
