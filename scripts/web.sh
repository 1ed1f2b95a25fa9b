#!/bin/bash
# Builds the JavaScript module and its WebAssembly library into build-web/:
# lpk.js and lpk.wasm.
#   scripts/web.sh           build
#   scripts/web.sh --test    build, then run the module tests under Node
#                            against the native programs in build/
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/scripts/setup.sh"
install_missing emscripten node-acorn nodejs cmake ninja-build

# Debian's em++ runs its JavaScript tools under the system Node, which finds
# the modules they need (acorn) only through NODE_PATH.
acorn_package="$(dpkg -L node-acorn | grep -m1 '/acorn/package.json$')"
export NODE_PATH="$(dirname "$(dirname "$acorn_package")")${NODE_PATH:+:$NODE_PATH}"

out="$here/build-web"
echo "== WebAssembly build"
emcmake cmake -S "$here/web" -B "$out/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out/cmake" -j "$(nproc)"
cp "$out/cmake/lpk.wasm" "$out/lpk.wasm"
cp "$here/web/lpk.js" "$out/lpk.js"

[ "${1:-}" = "--test" ] || exit 0
echo "== Web tests"
cd "$here/web"
LAPPAK_BUILD="${LAPPAK_BUILD:-$here/build}" LPK_WEB="$out" \
  node --test --test-concurrency=1 test/*.test.mjs
