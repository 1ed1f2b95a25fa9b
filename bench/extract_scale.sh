#!/usr/bin/env bash
# bench/extract_scale.sh: how the time to extract an archive grows with its
# number of entries, each extraction into an empty folder.
#
# Builds lappak, lapunpak, rplgen and many_entries in Release (in build-bench, or
# $LAPPAK_BENCH_BUILD), packs one small generated replay, and makes archives of
# 1,000, 10,000 and 100,000 entries from copies of that entry under names of
# their own (e0000001.rpl, ...), so that every entry decodes the same bytes and
# only their number changes. Each archive is extracted by one lapunpak process
# into a new, empty folder; the wall-clock time of that process is measured
# (the best of $LAPPAK_BENCH_RUNS runs, default 3) and printed with the time
# per entry. Linear growth shows as a constant time per entry.
#
# The extracted replays are flushed to disk in batches (one flush of the
# file system for up to 256 replays, then their renames, then one flush of
# the folder), which on a busy disk still weighs. The second time column is
# the same extraction with fsync, fdatasync and syncfs made to return at once
# (a preloaded library built here, when a C compiler is at hand), which
# leaves the programs' own work.
#
#   bench/extract_scale.sh [COUNT...]     default counts: 1000 10000 100000
#   LAPPAK_BENCH_FLUSHED=0                only the extraction without flushes
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${LAPPAK_BENCH_BUILD:-$ROOT/build-bench}
RUNS=${LAPPAK_BENCH_RUNS:-3}
FLUSHED=${LAPPAK_BENCH_FLUSHED:-1}
COUNTS=("$@")
[[ ${#COUNTS[@]} -gt 0 ]] || COUNTS=(1000 10000 100000)

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" --target lappak lapunpak rplgen many_entries >/dev/null

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
"$BUILD/rplgen" --seed 1 --cars 4 --frames 20 one.rpl
"$BUILD/lappak" one one.rpl >/dev/null

# make_archive COUNT FILE: COUNT copies of one.lpk's entry, each under a
# name of its own, made by bench/many_entries.
make_archive() {
  "$BUILD/many_entries" "$1" one.lpk "$2"
}

now() { date +%s.%N; }

no_flush=""
if command -v cc >/dev/null 2>&1; then
  printf 'int fsync(int fd) { (void)fd; return 0; }\nint fdatasync(int fd) { (void)fd; return 0; }\nint syncfs(int fd) { (void)fd; return 0; }\n' >noflush.c
  cc -shared -fPIC -O2 -o noflush.so noflush.c && no_flush=$WORK/noflush.so
fi

# best_time COUNT [PRELOAD]: the best wall-clock time of the extraction.
best_time() {
  local count=$1 preload=${2:-} best="" run start end seconds
  for ((run = 0; run < RUNS; run++)); do
    rm -rf out && mkdir out
    start=$(now)
    LD_PRELOAD=$preload "$BUILD/lapunpak" "a$count" out/ >/dev/null
    end=$(now)
    extracted=$(find out -mindepth 1 -maxdepth 1 | wc -l)
    [[ $extracted -eq $count ]] || { echo "extracted $extracted of $count entries" >&2; exit 1; }
    seconds=$(echo "$end - $start" | bc -l)
    if [[ -z $best ]] || (( $(echo "$seconds < $best" | bc -l) )); then best=$seconds; fi
  done
  echo "$best"
}

printf '%-9s %-10s %-18s %-22s %s\n' "Entries" "Seconds" "Microseconds/entry" "Seconds, no flushes" "Microseconds/entry"
for count in "${COUNTS[@]}"; do
  make_archive "$count" "a$count.lpk"
  columns=()
  for preload in flushed "$no_flush"; do
    if [[ $preload = flushed && $FLUSHED = 0 ]] || [[ -z $preload ]]; then
      columns+=(- -)
      continue
    fi
    [[ $preload = flushed ]] && preload=""
    seconds=$(best_time "$count" "$preload")
    columns+=("$(printf '%.3f' "$seconds")" "$(printf '%.1f' "$(echo "$seconds * 1000000 / $count" | bc -l)")")
  done
  printf '%-9d %-10s %-18s %-22s %s\n' "$count" "${columns[@]}"
  rm -rf out "a$count.lpk"
done
