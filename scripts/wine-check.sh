#!/bin/bash
# Cross-builds the Windows programs and their unit tests and runs them under
# Wine: the unit suite, then a generated collection packed, listed, extracted
# and compared byte for byte, and the main error paths with their exit status.
# Windows paths are written as a Windows user types them: a backslash in
# single quotes is the folder separator, not an escape.
# shellcheck disable=SC1003
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/scripts/setup.sh"
install_missing "${BUILD_PACKAGES[@]}" g++-mingw-w64-x86-64 wine64 googletest

wine=""
for candidate in wine64 wine /usr/lib/wine/wine64; do
  if command -v "$candidate" >/dev/null 2>&1; then wine="$(command -v "$candidate")"; break; fi
done
[ -n "$wine" ] || { echo "no wine found"; exit 1; }

cmake -S "$here" -B "$here/build" -G Ninja >/dev/null
cmake --build "$here/build" --target rplgen
cmake -S "$here" -B "$here/build-windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" -DLAPPAK_TESTS=ON >/dev/null
cmake --build "$here/build-windows" -j "$(nproc)"
ctest --test-dir "$here/build-windows" --output-on-failure -j "$(nproc)"

WINEPREFIX="$(mktemp -d)"
export WINEPREFIX WINEDEBUG=-all
work="$(mktemp -d)"
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work" "$WINEPREFIX"' EXIT
cd "$work"
mkdir replays out
lappak() { "$wine" "$here/build-windows/lappak.exe" "$@"; }
lapunpak() { "$wine" "$here/build-windows/lapunpak.exe" "$@"; }
lpk() { "$wine" "$here/build-windows/lpk.exe" "$@"; }
failures=0
check() {  # check DESCRIPTION EXPECTED-STATUS ACTUAL-STATUS
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAILED: $1 (status $3, expected $2)"; failures=$((failures + 1)); fi
}

"$here/build/rplgen" --seed 1 --cars 20 --frames 500 replays/RACE1.RPL
"$here/build/rplgen" --seed 2 --cars 63 --frames 80 --slot-adjust 1 replays/grid.rpl
"$here/build/rplgen" --seed 3 --cars 0 --frames 40 --header-length 1352 replays/empty.rpl
"$here/build/rplgen" --seed 4 --cars 6 --frames 60 --profile random replays/noise.rpl

set +e
lappak -a season 'replays\*' > pack.log; check "pack a collection" 0 $?
lappak -v season > list.log; check "list" 0 $?
lapunpak season 'out\' > extract.log; check "extract into out\\" 0 $?
for name in race1.rpl grid.rpl empty.rpl noise.rpl; do
  source="replays/$name"; [ "$name" = race1.rpl ] && source=replays/RACE1.RPL
  cmp -s "$source" "out/$name"; check "$name came back byte for byte" 0 $?
done
grep -q "4 files" list.log; check "listing shows 4 files" 0 $?
grep -q $'\r$' list.log; check "no CR LF line ends in the output" 1 $?

lappak season missing > missing.log; check "a missing replay is an error" 1 $?
grep -q "ERROR : Unable to open missing.rpl" missing.log; check "its message" 0 $?
lappak -x season > usage.log; check "an unknown switch prints the usage" 2 $?
printf 'n' | lapunpak season race1 'out\' > no.log; check "answering No keeps the file" 0 $?
grep -q "race1.rpl exists.  Overwrite (Yes/No/All) ? " no.log; check "the question is asked" 0 $?
head -c 100 season.lpk > cut.lpk
lapunpak -v cut > cut.log; check "a damaged archive is an error" 1 $?
lappak -d season race1 > delete.log; check "delete an entry" 0 $?
lapunpak -v season | grep -q "3 files"; check "three entries remain" 0 $?
lappak twice 'replays\grid.rpl' replays/GRID.RPL > twice.log; check "one file by two names" 0 $?
lappak -v twice | grep -q "1 files"; check "is packed once" 0 $?
rm -f twice.lpk
lappak same replays/grid.rpl out/grid.rpl > same.log; check "two files of one stored name are refused" 1 $?
grep -q "would both be stored as grid.rpl" same.log; check "with their names" 0 $?
[ ! -e same.lpk ]; check "and nothing is created" 0 $?
lappak --help > help.log; check "--help exits 0" 0 $?
grep -q "^Usage : LAPPAK" help.log; check "--help prints the usage" 0 $?
lapunpak --version > version.log; check "--version exits 0" 0 $?
# Two entries of 2,000,000,000 bytes each: the listing reads only the
# directory, so the packed data can be four bytes that are never decoded.
big_entry() {
  printf 'DATA' ; printf 'big.rpl\0\0\0\0\0\0\0'
  printf '\x00\x94\x35\x77\x04\x00\x00\x00'            # raw 2000000000, packed 4
  printf '\xea\x07\x0c\x00\x14\x00\x09\x00\x07\x00'  # 2026-12-20 9:07
}
{ printf '\x64\x00\x00\x00\x9c\xff\xff\xff\x0c\x00\x00\x00'; big_entry; big_entry; } > big.lpk
lappak -v big > big.log; check "list an archive of 4,000,000,000 bytes of replays" 0 $?
grep -a "files" big.log
grep -q "^2 files         4000000000            8   100%" big.log; check "the totals are 64-bit" 0 $?

# An entry that fails to decode, extracted over a file answered Yes: the file
# stays as it was and no temporary file is left beside it.
lappak one 'replays\grid.rpl' > one.log; check "pack one replay" 0 $?
size=$(stat -c %s one.lpk)
printf '\000\000\000\000' | dd of=one.lpk bs=1 seek=$((size - 32 + 14)) conv=notrunc 2>/dev/null
mkdir kept
cp replays/noise.rpl kept/grid.rpl
printf 'y' | lapunpak one 'kept\' > damaged.log; check "a damaged entry is an error" 1 $?
grep -q "ERROR : " damaged.log; check "its message" 0 $?
cmp -s replays/noise.rpl kept/grid.rpl; check "the file answered Yes is unchanged" 0 $?
[ "$(find kept -mindepth 1 -printf '%f\n')" = "grid.rpl" ]; check "no temporary file beside it" 0 $?
lapunpak season noise 'kept\' > fresh.log; check "a sound entry goes through a temporary file" 0 $?
cmp -s replays/noise.rpl kept/noise.rpl; check "and comes back byte for byte" 0 $?
[ "$(find kept -mindepth 1 -printf '%f\n' | sort | tr '\n' ' ')" = "grid.rpl noise.rpl " ]; check "nothing else is left there" 0 $?

# Two commands creating one archive at once: the rename that never replaces
# lets the second add to what the first created.
lappak both 'replays\race1' > both1.log & first=$!
lappak both 'replays\noise' > both2.log & second=$!
wait $first; check "the first creator" 0 $?
wait $second; check "the second creator" 0 $?
lapunpak -v both | grep -q "2 files"; check "both replays are in the archive" 0 $?
lappak newone 'replays\empty' > newone.log; check "a new archive is put in place" 0 $?
lapunpak -v newone | grep -q "1 files"; check "and it is whole" 0 $?

# lpk: parallel add, test, cat, extract with the overwrite policy, JSON.
lpk add -q -j 4 modern 'replays\*' 2> lpk-add.log; check "lpk add -j 4" 0 $?
lpk add -q -j 1 modern1 'replays\*' 2> lpk-add1.log; check "lpk add -j 1" 0 $?
# The entries from the header's data start on, their dates zeroed: the
# block before them holds checksums of the records, dates included.
undated() { python3 -c "
import sys
d = bytearray(open(sys.argv[1], 'rb').read()); p = len(d) - 32
start = max(12, int.from_bytes(d[8:12], 'little', signed=True))
while p >= start:
    n = int.from_bytes(d[p + 18:p + 22], 'little', signed=True); d[p + 22:p + 32] = bytes(10); p -= n + 32
sys.stdout.buffer.write(d[start:])" "$1"; }
cmp -s <(undated modern.lpk) <(undated modern1.lpk); check "lpk add -j 4 writes the entries of -j 1, dates aside" 0 $?
lpk test -j 4 modern 2> lpk-test.log; check "lpk test -j 4" 0 $?
grep -q "lpk: modern.lpk: 4 entries OK" lpk-test.log; check "lpk test reports 4 entries OK" 0 $?
lpk cat modern race1 > lpk-cat.rpl; check "lpk cat" 0 $?
cmp -s replays/RACE1.RPL lpk-cat.rpl; check "lpk cat gives the replay's bytes" 0 $?
lpk extract -q -j 4 modern -C 'lpkout\deep' 2> lpk-extract.log; check "lpk extract -C into a new folder" 0 $?
cmp -s replays/grid.rpl lpkout/deep/grid.rpl; check "lpk extract gives the replay's bytes" 0 $?
lpk extract modern -C 'lpkout\deep' grid 2> lpk-keep.log; check "lpk extract refuses to overwrite without a terminal" 1 $?
grep -q "exists; not overwritten" lpk-keep.log; check "and says so" 0 $?
lpk extract -f modern -C 'lpkout\deep' grid 2> lpk-force.log; check "lpk extract -f" 0 $?
lpk list --json -l modern > lpk-list.json; check "lpk list --json --long" 0 $?
python3 -c "import json,sys; d=json.load(open('lpk-list.json')); sys.exit(0 if sorted(e['frames'] for e in d['entries'])==[40,60,80,500] and d['totals']['entries']==4 else 1)"
check "lpk's JSON parses and counts the frames" 0 $?
lpk check replays/grid.rpl > lpk-check.log; check "lpk check" 0 $?
lpk nothing 2> lpk-usage.log; check "lpk: an unknown command is a usage error" 2 $?
lpk cat modern missing 2> lpk-missing.log; check "lpk cat of a missing entry" 1 $?
rm -rf lpkout modern.lpk modern1.lpk lpk-cat.rpl lpk-list.json
find "$work" -mindepth 1 -maxdepth 1 -printf '%f\n' | grep -v -E '^(replays|out|kept|season.lpk|cut.lpk|big.lpk|one.lpk|both.lpk|newone.lpk|.*\.log)$' && { echo "FAILED: stray files"; failures=$((failures + 1)); }
set -e
echo "Windows programs under Wine: $failures failure(s)"
[ "$failures" = 0 ]
