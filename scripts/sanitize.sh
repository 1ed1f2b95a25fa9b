#!/bin/bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs the whole test suite under them.
#   scripts/sanitize.sh [extra ctest arguments]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/scripts/setup.sh"
install_missing "${BUILD_PACKAGES[@]}" "${FAT_TEST_PACKAGES[@]}"

build="${SANITIZE_BUILD_DIR:-$here/build-asan}"
jobs=$(nproc)
echo "== Sanitizer build in $build"
cmake -S "$here" -B "$build" -G Ninja -DLAPPAK_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"

# Any report stops the program with a failure status; the tests that run the
# programs see it as a failed run.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:exitcode=86:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=87"
echo "== Test suite under the sanitizers"
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
