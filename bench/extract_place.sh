#!/usr/bin/env bash
# bench/extract_place.sh: extraction at scale and with threads, on the disk.
#
# 1. Archives of 10,000 and 100,000 copies of one small replay under names of
#    their own (as bench/extract_scale.sh makes them). Each is extracted into
#    a new, empty folder by one process of lapunpak, lpk extract -j 1, -j 8
#    and lpk extract at its default thread count; /usr/bin/time -v gives the
#    wall-clock time and the peak resident memory. Printed with the growth
#    (time at 100,000 / (10 x time at 10,000)) and the memory bound
#    8 MiB + 64 bytes an entry. Then the same with both archives given an
#    extension block by bench/block_archive (lpk add's default), whose
#    hashes every replay extracted is checked against.
# 2. 60 replays of about 3 MB: lpk extract -j 1, -j 8 and -j 8 --sync, and
#    zstd -d of the same replays as one .tar.zst followed by sync of what it
#    wrote, each into a new, empty folder.
#
# The work folder is on the file system of $LAPPAK_BENCH_DIR (default: a
# folder made beside the build, on the disk); its type is printed. Each
# figure is the best of $LAPPAK_BENCH_RUNS runs (default 3); the folders
# written are removed and the disk synced before each run.
#
#   bench/extract_place.sh [scale|large|all]     default: all
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${LAPPAK_BENCH_BUILD:-$ROOT/build-bench}
RUNS=${LAPPAK_BENCH_RUNS:-3}
PART=${1:-all}
command -v zstd >/dev/null || { echo "zstd is needed as the yardstick (apt-get install zstd)" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is needed (apt-get install time)" >&2; exit 1; }

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" --target lappak lapunpak lpk_program rplgen many_entries block_archive \
  >/dev/null

WORK=$(mktemp -d "${LAPPAK_BENCH_DIR:-$BUILD}/extract-place.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
echo "work folder: $WORK ($(df -T . | awk 'NR == 2 { print $2 }')), $(nproc) cores"

# measure LABEL COUNT COMMAND...: best wall-clock seconds and the peak
# resident KiB of that run, into the folder out/ made empty each time.
measure() {
  local label=$1 count=$2 best="" best_kib="" run seconds kib
  shift 2
  for ((run = 0; run < RUNS; run++)); do
    rm -rf out && mkdir out && sync
    /usr/bin/time -f "%e %M" -o time.txt "$@" >/dev/null 2>&1 </dev/null
    read -r seconds kib <time.txt
    local placed
    placed=$(find out -type f | wc -l)
    [[ $placed -eq $count ]] || { echo "$label: extracted $placed of $count" >&2; exit 1; }
    if [[ -z $best ]] || (($(echo "$seconds < $best" | bc -l))); then
      best=$seconds
      best_kib=$kib
    fi
  done
  echo "$best $best_kib"
}

# make_archive COUNT FILE: COUNT copies of one.lpk's entry, each under a
# name of its own, made by bench/many_entries.
make_archive() {
  "$BUILD/many_entries" "$1" one.lpk "$2"
}

# scale_table PREFIX: the four extractions of PREFIX10000 and PREFIX100000.
scale_table() {
  local prefix=$1 name
  printf '%-22s %10s %11s %8s %10s %11s %9s\n' "Command" "10k (s)" "100k (s)" "Growth" "10k MiB" "100k MiB" "Bound"
  for name in "lapunpak" "lpk extract -j 1" "lpk extract -j 8" "lpk extract"; do
    local -a small large
    case $name in
      lapunpak) small=("$BUILD/lapunpak" "${prefix}10000" out/) large=("$BUILD/lapunpak" "${prefix}100000" out/) ;;
      "lpk extract")
        small=("$BUILD/lpk" extract -q -C out "${prefix}10000")
        large=("$BUILD/lpk" extract -q -C out "${prefix}100000")
        ;;
      *)
        local threads=${name##* }
        small=("$BUILD/lpk" extract -q -j "$threads" -C out "${prefix}10000")
        large=("$BUILD/lpk" extract -q -j "$threads" -C out "${prefix}100000")
        ;;
    esac
    read -r t10 k10 <<<"$(measure "$name" 10000 "${small[@]}")"
    read -r t100 k100 <<<"$(measure "$name" 100000 "${large[@]}")"
    printf '%-22s %10.2f %11.2f %7.2fx %10.1f %11.1f %9.1f\n' "$name" "$t10" "$t100" \
      "$(echo "$t100 / (10 * $t10)" | bc -l)" "$(echo "$k10 / 1024" | bc -l)" \
      "$(echo "$k100 / 1024" | bc -l)" "$(echo "8 + 64 * 100000 / 1048576" | bc -l)"
  done
}

scale() {
  "$BUILD/rplgen" --seed 1 --cars 4 --frames 20 one.rpl >/dev/null
  "$BUILD/lappak" one one.rpl >/dev/null
  make_archive 10000 a10000.lpk
  make_archive 100000 a100000.lpk
  scale_table a
  make_archive 10000 b10000.lpk
  make_archive 100000 b100000.lpk
  "$BUILD/block_archive" b10000.lpk
  "$BUILD/block_archive" b100000.lpk
  echo "With an extension block:"
  scale_table b
}

large() {
  mkdir -p replays
  local i
  for ((i = 0; i < 60; i++)); do
    "$BUILD/rplgen" --seed $((i + 1)) --cars 20 --frames 15500 "replays/r$i.rpl" >/dev/null
  done
  (cd replays && "$BUILD/lpk" add -q ../big.lpk ./*.rpl)
  tar -C replays -cf big.tar . && zstd -q -T0 big.tar -o big.tar.zst && rm big.tar
  echo "60 replays, $(du -sm replays | cut -f1) MB; big.lpk $(du -m big.lpk | cut -f1) MB, big.tar.zst $(du -m big.tar.zst | cut -f1) MB"
  printf '%-40s %10s %10s\n' "Command" "Seconds" "Peak MiB"
  local label
  for label in "lpk extract -j 1" "lpk extract -j 8" "lpk extract -j 8 --sync" "zstd -d, then sync"; do
    local -a run
    case $label in
      "lpk extract -j 1") run=("$BUILD/lpk" extract -q -j 1 -C out big) ;;
      "lpk extract -j 8") run=("$BUILD/lpk" extract -q -j 8 -C out big) ;;
      "lpk extract -j 8 --sync") run=("$BUILD/lpk" extract -q -j 8 --sync -C out big) ;;
      *) run=(sh -c 'zstd -d -q -T0 big.tar.zst -o out/big.tar && sync out/big.tar') ;;
    esac
    local count=60
    [[ $label == zstd* ]] && count=1
    read -r seconds kib <<<"$(measure "$label" "$count" "${run[@]}")"
    printf '%-40s %10.3f %10.1f\n' "$label" "$seconds" "$(echo "$kib / 1024" | bc -l)"
  done
}

case $PART in
  scale) scale ;;
  large) large ;;
  all) scale && large ;;
  *) echo "usage: $0 [scale|large|all]" >&2; exit 2 ;;
esac
