#!/bin/bash
# The main job: build lappak, lapunpak, lpk and the library, generate a
# small collection of replays, pack it, list the archive, extract it
# elsewhere and prove every byte came back.
# Progress lines, which a terminal shows overwriting each other, are left
# out of the log: only the closing line of each replay is kept.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/scripts/setup.sh"
install_missing "${BUILD_PACKAGES[@]}"

cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
# Every program and library the install rules take, so that
# cmake --install build works after this.
cmake --build "$here/build" --target installed_parts rplgen

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/replays" "$work/out"
cd "$work"

echo "== Generating replays in $work/replays"
"$here/build/rplgen" --seed 1 --cars 20 --frames 3000 replays/race1.rpl
"$here/build/rplgen" --seed 2 --cars 8 --frames 8000 replays/race2.rpl
"$here/build/rplgen" --seed 3 --cars 40 --frames 1500 --slot-adjust 0 replays/grid40.rpl
"$here/build/rplgen" --seed 4 --cars 1 --frames 500 --header-length 1355 replays/solo.rpl
"$here/build/rplgen" --seed 5 --cars 12 --frames 400 --profile still replays/parked.rpl
"$here/build/rplgen" --seed 6 --cars 6 --frames 300 --profile random replays/noise.rpl
ls -l replays

echo "== Packing: lappak -a season replays/*"
"$here/build/lappak" -a season 'replays/*' | sed -e 's/.*\r//'
echo
echo "== Listing: lappak -v season"
"$here/build/lappak" -v season
echo
echo "== Extracting: lapunpak season out/"
"$here/build/lapunpak" season out/ | sed -e 's/.*\r//'
echo

echo "== Comparing"
raw=0
for replay in replays/*.rpl; do
  name="$(basename "$replay")"
  cmp "$replay" "out/$name"
  size=$(stat -c %s "$replay")
  raw=$((raw + size))
  echo "$name: $size bytes, identical"
done
packed=$(stat -c %s season.lpk)
count=$(find replays -name '*.rpl' | wc -l)
echo "All $count replays came back byte for byte: $raw bytes of replays in a $packed-byte archive."
