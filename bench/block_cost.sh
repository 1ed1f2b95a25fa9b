#!/usr/bin/env bash
# bench/block_cost.sh: what an archive's extension block costs.
#
# 1. Verification time. The race shape of bench/run (race replays of 8 to 40
#    cars, $LAPPAK_BENCH_REPLAY_BYTES each, default 8000000) packed by lappak
#    into one classic archive; a copy of it given its block (bench's
#    block_archive, through lpk.h): the same entries byte for byte, now with
#    their hashes. Each archive is extracted into an empty folder by one
#    lapunpak process and by one `lpk extract -j 1` process; the four
#    commands are timed interleaved by bench/interleave.py, pinned to one
#    core, on a memory file system (tmpfs), $LAPPAK_BENCH_RUNS rounds
#    (default 9) after a warm-up. The cost of verification is the ratio of
#    the median times with and without the block, minus one.
# 2. Size. Twenty race replays of 1000000 bytes each (8 to 40 cars) packed
#    into a classic archive, and the same given its block: the block's share
#    of the archive's size.
#
# Prints a Markdown report and writes it to bench/block_cost.md.
#   LAPPAK_BENCH_BUILD  build directory (default: <repo>/build-bench)
#   LAPPAK_BENCH_WORK   where the archives go (default: /dev/shm, else $TMPDIR or /tmp)
#   LAPPAK_BENCH_CORE   the core the commands are pinned to (default: the last one)
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${LAPPAK_BENCH_BUILD:-$ROOT/build-bench}
RUNS=${LAPPAK_BENCH_RUNS:-9}
REPLAY_BYTES=${LAPPAK_BENCH_REPLAY_BYTES:-8000000}
CORES=$(nproc 2>/dev/null || echo 1)
CORE=${LAPPAK_BENCH_CORE:-$((CORES - 1))}
BASE=${LAPPAK_BENCH_WORK:-/dev/shm}
[[ -d $BASE && -w $BASE ]] || BASE=${TMPDIR:-/tmp}

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" --target lappak lapunpak lpk_program rplgen block_archive >/dev/null

WORK=$(mktemp -d "$BASE/lpk-block-cost.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

race_corpus() {
  local folder=$1 bytes=$2 seed=$3 cars
  mkdir -p "$folder"
  for cars in "${@:4}"; do
    "$BUILD/rplgen" --bytes "$bytes" --seed "$seed" --cars "$cars" \
      "$folder/$(printf 'r%03d%02d.rpl' "$seed" "$cars")"
    seed=$((seed + 1))
  done
}

# Two archives of one corpus, without and with a block.
archives_of() {
  local folder=$1 name=$2
  (cd "$folder" && "$BUILD/lappak" "$WORK/$name-classic" ./*.rpl >/dev/null)
  cp "$WORK/$name-classic.lpk" "$WORK/$name-block.lpk"
  "$BUILD/block_archive" "$WORK/$name-block.lpk"
}

race_corpus race "$REPLAY_BYTES" 1 8 12 16 20 24 28 32 40
archives_of race race
fresh="rm -rf out && mkdir out"
python3 "$ROOT/bench/interleave.py" --runs "$RUNS" --core "$CORE" --out times.tsv -- \
  lapunpak "$fresh" "cd out && $BUILD/lapunpak $WORK/race-classic.lpk" \
  lapunpak-block "$fresh" "cd out && $BUILD/lapunpak $WORK/race-block.lpk" \
  lpk "$fresh" "$BUILD/lpk extract -j 1 -q $WORK/race-classic.lpk -C out" \
  lpk-block "$fresh" "$BUILD/lpk extract -j 1 -q $WORK/race-block.lpk -C out"

column_of() { awk -F'\t' -v n="$2" -v c="$3" '$1 == n { print $c }' "$1"; }
cost() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.1f %%", (a / b - 1) * 100 }'; }
row() {
  local name=$1 plain wall_plain wall_block cpu_plain cpu_block
  plain=${name%-block}
  wall_plain=$(column_of times.tsv "$plain" 3)
  wall_block=$(column_of times.tsv "$name" 3)
  cpu_plain=$(column_of times.tsv "$plain" 5)
  cpu_block=$(column_of times.tsv "$name" 5)
  printf '| %s | %.3f s | %.3f s | %s | %s |\n' "$2" "$wall_plain" "$wall_block" \
    "$(cost "$wall_block" "$wall_plain")" "$(cost "$cpu_block" "$cpu_plain")"
}

race_corpus small 1000000 101 8 12 16 20 24 28 32 40 8 12 16 20 24 28 32 40 20 20 32 32
archives_of small small
classic_size=$(stat -c %s small-classic.lpk)
block_size=$(stat -c %s small-block.lpk)

{
  echo "# What the extension block costs"
  echo
  echo "Measured by \`bench/block_cost.sh\`: one archive of the race shape (8 replays"
  echo "of $REPLAY_BYTES bytes, 8 to 40 cars) packed by lappak, and the same archive"
  echo "given its block (its entries byte for byte, with their hashes), each extracted"
  echo "into an empty folder by one process; the four commands timed interleaved"
  echo "(\`bench/interleave.py\`), pinned to core $CORE, on $(df --output=fstype . | tail -1),"
  echo "$RUNS rounds after a warm-up; median wall-clock time, and the cost as the"
  echo "ratio of the medians with and without the block, in wall-clock and in CPU time."
  echo
  echo "| extraction | without block | with block (checked) | wall cost | CPU cost |"
  echo "|---|---|---|---|---|"
  row lapunpak-block "lapunpak"
  row lpk-block "\`lpk extract -j 1\`"
  echo
  echo "Size: 20 race replays of 1000000 bytes (8 to 40 cars) packed into $classic_size"
  echo "bytes without a block and $block_size with one: the block adds"
  echo "$(awk -v a="$block_size" -v b="$classic_size" 'BEGIN { printf "%.4f %%", (a / b - 1) * 100 }')."
} | tee "$ROOT/bench/block_cost.md"
