#!/usr/bin/env bash
# bench/league_scale.sh: the commands on archives of a league's size, their
# peak memory and their time at several thread counts.
#
#   bench/league_scale.sh [COUNT]    COUNT: entries of the large archive (default 1000000)
#
# Builds the programs and bench/many_entries in Release (in build-bench, or
# $LAPPAK_BENCH_BUILD), packs one small generated replay (4 cars, 20
# frames) and makes from it, with many_entries:
#   - COUNT empty entries (a record each, no packed data: the smallest
#     directory there is, every entry failing its test);
#   - 100,000 copies of the small entry, each decoding;
#   - 8,000 copies, whose 8,000 names lappak -d and lpk delete are given
#     (the test of COUNT empty entries exits 1, every entry being damaged);
#   - 8,000 copies of the replay as files, which lappak and lpk add pack;
#   - COUNT copies of the small entry given an extension block by
#     bench/block_archive (every entry decoded, hashed and checked; the
#     long names are the stored names), on which every front end's
#     commands are measured again, and COUNT more that lpk upgrade is
#     measured on.
# lappak -d, lappak, lpk add and lpk delete are also measured on the large
# archive, deleting one name or adding one replay.
# Peak memory is the maximum resident set of one process, from
# /usr/bin/time -v (GNU time), the command's output thrown away; the limit
# printed beside it is 8 MiB + 64 bytes an entry. Times are the median
# wall-clock seconds of $LAPPAK_BENCH_RUNS rounds (default 5) of
# bench/interleave.py, which runs the commands compared in turn, round
# after round, so that a noisy machine slows them alike. The archives are
# made in $LAPPAK_BENCH_WORK (default a new folder under $TMPDIR or /tmp);
# say its file system with the figures.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${LAPPAK_BENCH_BUILD:-$ROOT/build-bench}
RUNS=${LAPPAK_BENCH_RUNS:-5}
COUNT=${1:-1000000}

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" --target lappak lapunpak lpk_program lpk_shared rplgen many_entries \
  block_archive >/dev/null

WORK=${LAPPAK_BENCH_WORK:-$(mktemp -d)}
mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
echo "work folder: $WORK ($(df -T . | awk 'NR == 2 { print $2 }'))"

"$BUILD/rplgen" --seed 1 --cars 4 --frames 20 one.rpl
"$BUILD/lappak" one one.rpl >/dev/null
"$BUILD/many_entries" "$COUNT" one.lpk empty.lpk --empty
"$BUILD/many_entries" 100000 one.lpk small.lpk
"$BUILD/many_entries" 8000 one.lpk names.lpk

# peak NAME ENTRIES COMMAND...: the command's peak resident memory in MiB.
peak() {
  local name=$1 entries=$2
  shift 2
  local kib
  /usr/bin/time -v -o peak.txt "$@" >/dev/null 2>&1 || true
  kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' peak.txt)
  awk -v n="$name" -v k="$kib" -v e="$entries" \
    'BEGIN { printf "| %s | %.1f | %.1f |\n", n, k / 1024, 8 + e * 64 / 1048576 }'
}

echo
echo "| Command, $COUNT empty entries | Peak MiB | Limit MiB |"
echo "|---|---:|---:|"
peak "lpk list" "$COUNT" "$BUILD/lpk" list empty.lpk
peak "lpk list --json" "$COUNT" "$BUILD/lpk" list --json empty.lpk
peak "lpk test" "$COUNT" "$BUILD/lpk" test empty.lpk
peak "lpk test -j 8" "$COUNT" "$BUILD/lpk" test -j 8 empty.lpk
peak "lpk info" "$COUNT" "$BUILD/lpk" info empty.lpk e0000001.rpl
peak "lappak -v" "$COUNT" "$BUILD/lappak" -v empty.lpk
peak "lapunpak -v" "$COUNT" "$BUILD/lapunpak" -v empty.lpk
cp empty.lpk u.lpk
peak "lappak -d, one name" "$COUNT" "$BUILD/lappak" -d u.lpk e0000005.rpl
cp empty.lpk u.lpk
peak "lappak, one replay added" "$COUNT" "$BUILD/lappak" u.lpk one.rpl
cp empty.lpk u.lpk
peak "lpk add, one replay" "$COUNT" "$BUILD/lpk" add u.lpk one.rpl
cp empty.lpk u.lpk
peak "lpk delete, one name" "$COUNT" "$BUILD/lpk" delete u.lpk e0000005.rpl

"$BUILD/many_entries" "$COUNT" one.lpk block.lpk
"$BUILD/block_archive" block.lpk
echo
echo "| Command, $COUNT small entries with an extension block | Peak MiB | Limit MiB |"
echo "|---|---:|---:|"
peak "lpk list --json" "$COUNT" "$BUILD/lpk" list --json block.lpk
peak "lpk test -j 8" "$COUNT" "$BUILD/lpk" test -j 8 block.lpk
peak "lpk info" "$COUNT" "$BUILD/lpk" info block.lpk e0000001.rpl
peak "lappak -v" "$COUNT" "$BUILD/lappak" -v block.lpk
peak "lapunpak -v" "$COUNT" "$BUILD/lapunpak" -v block.lpk
peak "Python, every entry read" "$COUNT" env PYTHONPATH="$ROOT/bindings/python" \
  LPK_LIBRARY="$BUILD/liblpk.so.1" python3 -c \
  'import lpk, sys; a = lpk.open(sys.argv[1]); print(sum(e.raw_size for e in a))' block.lpk
cp block.lpk u.lpk
peak "lappak, one replay added" "$COUNT" "$BUILD/lappak" u.lpk one.rpl
cp block.lpk u.lpk
peak "lpk add, one replay" "$COUNT" "$BUILD/lpk" add u.lpk one.rpl
cp block.lpk u.lpk
peak "lappak -d, one name" "$COUNT" "$BUILD/lappak" -d u.lpk e0000005.rpl
cp block.lpk u.lpk
peak "lpk delete, one name" "$COUNT" "$BUILD/lpk" delete u.lpk e0000005.rpl
rm -f u.lpk block.lpk
"$BUILD/many_entries" "$COUNT" one.lpk up.lpk
peak "lpk upgrade" "$COUNT" "$BUILD/lpk" upgrade up.lpk
rm -f up.lpk

names=()
for ((i = 1; i <= 8000; i++)); do names+=("$(printf 'e%07d.rpl' "$i")"); done
printf '%s\n' "${names[@]}" >names.txt
mkdir add
python3 -c 'import shutil, sys
for i in range(1, 8001): shutil.copyfile("one.rpl", "add/r%04d.rpl" % i)'

echo
python3 "$ROOT/bench/interleave.py" --runs "$RUNS" --out times.tsv -- \
  "lpk test -j 1, 100,000 small" "" "$BUILD/lpk test -j 1 small.lpk" \
  "lpk test -j 8, 100,000 small" "" "$BUILD/lpk test -j 8 small.lpk" \
  "lpk test, 100,000 small" "" "$BUILD/lpk test small.lpk" \
  "lpk test -j 1, $COUNT empty" "" "$BUILD/lpk test -j 1 empty.lpk 2>/dev/null || true" \
  "lpk test -j 8, $COUNT empty" "" "$BUILD/lpk test -j 8 empty.lpk 2>/dev/null || true" \
  "lpk list, $COUNT empty" "" "$BUILD/lpk list empty.lpk > /dev/null" \
  "lappak -d, 8,000 names" "cp names.lpk d.lpk" \
  "xargs -a names.txt $BUILD/lappak -d d.lpk > /dev/null" \
  "lpk delete, 8,000 names" "cp names.lpk d.lpk" \
  "xargs -a names.txt $BUILD/lpk delete d.lpk 2> /dev/null" \
  "lappak, 8,000 small replays" "rm -f add/a.lpk" "cd add && $BUILD/lappak a.lpk r*.rpl > /dev/null" \
  "lpk add -j 1, 8,000 small replays" "rm -f add/a.lpk" \
  "cd add && $BUILD/lpk add -j 1 a.lpk r*.rpl" \
  "lpk add -j 8, 8,000 small replays" "rm -f add/a.lpk" \
  "cd add && $BUILD/lpk add -j 8 a.lpk r*.rpl" \
  "lpk add, 8,000 small replays" "rm -f add/a.lpk" "cd add && $BUILD/lpk add a.lpk r*.rpl"
echo "| Command | Median wall s | Min wall s | Median CPU s |"
echo "|---|---:|---:|---:|"
awk -F'\t' 'NR > 1 { printf "| %s | %s | %s | %s |\n", $1, $3, $4, $5 }' times.tsv
