#!/bin/bash
# Holds liblpk.so to the ABI recorded in abi/liblpk.so.1.abi: the calls of
# include/lpk.h and the types they take, as abidw reads them from the
# library's debug information. Calls and struct fields may be added; a change
# that breaks a program built against the recorded ABI (a call removed or
# retyped, a struct's layout changed, a version node gone) fails, unless the
# library's soname moved with it.
#   scripts/abi-check.sh [LIBRARY]            compares LIBRARY (by default
#                                             build/liblpk.so.1, built when
#                                             missing) with the baseline
#   scripts/abi-check.sh --update [LIBRARY]   rewrites the baseline from it
# The library must be built with debug information (RelWithDebInfo).
# LPK_ABI_BASELINE names another baseline file.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/scripts/setup.sh"
install_missing abigail-tools

update=0
if [ "${1:-}" = "--update" ]; then
  update=1
  shift
fi
baseline="${LPK_ABI_BASELINE:-$here/abi/liblpk.so.1.abi}"
library="${1:-}"
if [ -z "$library" ]; then
  library="$here/build/liblpk.so.1"
  if [ ! -e "$library" ]; then
    cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$here/build" --target lpk_shared
  fi
fi
[ -e "$library" ] || { echo "abi-check: $library does not exist" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The public face only: types that lpk.h does not define are left out, and
# so are the library's own files' paths, so that the record changes only
# when the ABI does.
abidw --headers-dir "$here/include" --drop-private-types --exported-interfaces-only \
  --no-show-locs --no-corpus-path --no-comp-dir-path --type-id-style hash \
  --out-file "$work/current.abi" "$library"
sed -i "s|path='$here/|path='|" "$work/current.abi"
grep -q "<elf-symbol name='lpk_" "$work/current.abi" ||
  { echo "abi-check: abidw found no lpk_ call in $library (no debug information?)" >&2; exit 2; }

if [ "$update" = 1 ]; then
  mkdir -p "$(dirname "$baseline")"
  cp "$work/current.abi" "$baseline"
  echo "abi-check: $baseline rewritten from $library"
  exit 0
fi
[ -e "$baseline" ] || { echo "abi-check: no baseline $baseline; make it with --update" >&2; exit 2; }

soname_of() { sed -n "s/^<abi-corpus .*soname='\([^']*\)'.*/\1/p" "$1"; }
# abidiff's status is a set of bits: 1 its own error, 2 a usage error, 4 a
# change of the ABI, 8 a change known to break it. Additions left out, any
# change is a break until shown otherwise: abidiff sets 8 for a call or
# symbol removed, but only 4 for a struct's layout or a call's types
# changed, which break programs as surely.
abidiff_status() {  # abidiff_status REPORT [OPTION...]: abidiff's status
  local report=$1
  shift
  set +e
  abidiff --no-show-locs "$@" "$baseline" "$work/current.abi" >"$report"
  local result=$?
  set -e
  if [ $((result & 3)) -ne 0 ]; then
    cat "$report"
    echo "abi-check: abidiff failed (status $result)" >&2
    exit 2
  fi
  echo "$result"
}
if [ "$(abidiff_status "$work/changes" --no-added-syms)" -ne 0 ]; then
  cat "$work/changes"
  old=$(soname_of "$baseline") new=$(soname_of "$work/current.abi")
  if [ "$old" != "$new" ]; then
    echo "abi-check: the ABI breaks with the soname's move from $old to $new; record the new one with --update"
    exit 0
  fi
  echo "abi-check: FAIL: $library changes the ABI of $old recorded in abi/." >&2
  echo "A change that only adds fields at the end of a struct that begins with its size keeps" >&2
  echo "programs working: once reviewed, record it with --update." >&2
  exit 1
fi
if [ "$(abidiff_status "$work/additions")" -ne 0 ]; then
  cat "$work/additions"
  echo "abi-check: the ABI grew and stays compatible; record the additions with --update"
  exit 0
fi
echo "abi-check: $library has the ABI recorded in abi/"
