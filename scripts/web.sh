#!/bin/bash
# Builds the web page and its library into build-web/: index.html (open it
# from the disk or from any static host), page.js, zip.js, worker-bundle.js,
# and the JavaScript module lpk.js with its lpk.wasm.
#   scripts/web.sh           build
#   scripts/web.sh --test    build, then test the module under Node and the
#                            page in headless Chromium against the native
#                            programs in build/
#   scripts/web.sh --bench [MB]  build, then time packing and extracting a
#                            generated replay natively, under Node, in
#                            Chromium and through the page (build-web/bench.md)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/scripts/setup.sh"
install_missing emscripten node-acorn nodejs cmake ninja-build libxxhash-dev

# Debian's em++ runs its JavaScript tools under the system Node, which finds
# the modules they need (acorn) only through NODE_PATH.
acorn_package="$(dpkg -L node-acorn | grep '/acorn/package.json$')"
acorn_package="${acorn_package%%$'\n'*}"
NODE_PATH="$(dirname "$(dirname "$acorn_package")")${NODE_PATH:+:$NODE_PATH}"
export NODE_PATH

out="$here/build-web"
echo "== WebAssembly build"
emcmake cmake -S "$here/web" -B "$out/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out/cmake" -j "$(nproc)"
cp "$out/cmake/lpk.wasm" "$out/lpk.wasm"
for file in index.html page.js zip.js lpk.js; do
  cp "$here/web/$file" "$out/$file"
done
node "$here/web/bundle.mjs" "$out"

case "${1:-}" in --test | --bench) ;; *) exit 0 ;; esac
install_missing chromium
command -v npm >/dev/null || install_missing npm
echo "== Web ${1#--}"
cd "$here/web"
# The browser driver comes from the lock file; it brings no browser of its own.
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
fi
export LAPPAK_BUILD="${LAPPAK_BUILD:-$here/build}" LPK_WEB="$out"
if [ "$1" = "--bench" ]; then
  node bench.mjs "${2:-100}"
else
  node --test --test-concurrency=1 test/*.test.mjs
fi
