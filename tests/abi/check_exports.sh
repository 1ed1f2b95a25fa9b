#!/bin/sh
# The shared library's dynamic symbols are the calls lpk.h declares, every
# one of them and nothing else, each bound to the version node LPK_1 of the
# soname liblpk.so.1. The one other defined symbol is LPK_1 itself, which
# the linker defines to name that version node.
# Usage: check_exports.sh NM SHARED_LIBRARY LPK_H

[ "$#" -eq 3 ] || { echo "usage: $0 NM SHARED_LIBRARY LPK_H" >&2; exit 2; }
nm=$1 library=$2 header=$3

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT INT TERM
status=0
fail() { echo "FAIL: $*"; status=1; }

# Every declaration begins with LPK_API on its own line; the call's name is
# the first lpk_ name on that line that an argument list follows.
sed -n 's/^LPK_API .*/&/p' "$header" | grep -o 'lpk_[a-z0-9_]*(' | tr -d '(' | sort >"$work/declared"
sort -u "$work/declared" | cmp -s - "$work/declared" || fail "lpk.h declares a call twice"
[ -s "$work/declared" ] || { fail "no LPK_API declaration found in $header"; exit 1; }

"$nm" -D --defined-only "$library" >"$work/nm" || { fail "$nm cannot read $library"; exit 1; }
awk '{print $NF}' "$work/nm" >"$work/symbols"
grep -vx 'LPK_1' "$work/symbols" | sed 's/@.*//' | sort >"$work/exported"
grep -vx 'LPK_1' "$work/symbols" | grep -v '@@LPK_1$' >"$work/unversioned"

comm -23 "$work/declared" "$work/exported" | while read -r name; do
  echo "FAIL: lpk.h declares $name, which the shared library does not export"
done | tee "$work/missing"
[ -s "$work/missing" ] && status=1
demangle() { if command -v c++filt >/dev/null 2>&1; then c++filt "$1"; else echo "$1"; fi; }
comm -13 "$work/declared" "$work/exported" | while read -r name; do
  echo "FAIL: the shared library exports $(demangle "$name"), which lpk.h does not declare"
done | tee "$work/extra"
[ -s "$work/extra" ] && status=1
while read -r symbol; do
  fail "$symbol is not bound to the version node LPK_1"
done <"$work/unversioned"

[ "$status" -eq 0 ] && echo "ok: liblpk exports the $(wc -l <"$work/declared") calls of lpk.h and nothing else"
exit "$status"
