#!/bin/bash
# Builds the Debian package; with --install also installs it with dpkg and
# checks that the programs are on PATH and their manual pages render.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/scripts/setup.sh"
install_missing "${BUILD_PACKAGES[@]}" dpkg-dev groff man-db

cmake -S "$here" -B "$here/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLAPPAK_TESTS=OFF >/dev/null
cmake --build "$here/build-release"
(cd "$here/build-release" && cpack -G DEB)
deb="$(find "$here/build-release" -maxdepth 1 -name 'lappak_*.deb' | head -1)"
echo "Built $deb"
dpkg-deb --info "$deb"

if [ "${1:-}" = "--install" ]; then
  if [ "$(id -u)" = 0 ]; then dpkg -i "$deb"; else sudo dpkg -i "$deb"; fi
  command -v lappak
  command -v lapunpak
  usage="$(lappak || true)"
  grep -q "Usage : LAPPAK" <<<"$usage"
  # Debian's minimal images drop manual pages unless told otherwise; render
  # the installed page directly when man cannot find it.
  page="$(dpkg -L lappak | grep 'man1/lappak.1' | head -1)"
  if man lappak >/dev/null 2>&1; then
    man lappak | head -5
  else
    man -l "$page" | head -5
  fi
  # Another program builds on the installed library with the system's
  # pkg-config and CMake alone, and reads an archive lappak made.
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  "$here/build-release/rplgen" --seed 5 --frames 300 "$work/race.rpl" >/dev/null
  (cd "$work" && lappak season race.rpl >/dev/null)
  read -ra lpk_flags < <(pkg-config --cflags --libs lpk)
  cc -std=c99 "$here/examples/list_and_extract.c" "${lpk_flags[@]}" -o "$work/by-pkg-config"
  cmake -S "$here/examples" -B "$work/by-cmake" -G Ninja >/dev/null
  cmake --build "$work/by-cmake" >/dev/null
  for program in "$work/by-pkg-config" "$work/by-cmake/list_and_extract"; do
    "$program" extract "$work/season.lpk" race "$work/out.rpl"
    cmp "$work/race.rpl" "$work/out.rpl"
    rm "$work/out.rpl"
  done
  echo "Installed lappak, lapunpak and liblpk from $deb"
fi
