#!/bin/sh
# lpk(3) names only what lpk.h declares: every lpk_ word of the page (a call,
# a type, a record) is in the header, so a call renamed or gone shows here.
# Usage: man3_names_calls.sh PAGE HEADER
[ "$#" -eq 2 ] || { echo "usage: $0 PAGE HEADER" >&2; exit 2; }
page=$1
header=$2
words=$(mktemp) || exit 1
trap 'rm -f "$words"' EXIT
# CMake's targets (lpk::lpk_static) are not the header's.
grep -o ':*lpk_[a-z_]*[a-z]' "$page" | grep -v '^:' | sort -u >"$words"
[ -s "$words" ] || { echo "FAIL: $page names no lpk_ call"; exit 1; }
status=0
while read -r word; do
  grep -q "\\b$word\\b" "$header" || { echo "FAIL: $page names $word, which $header does not declare"; status=1; }
done <"$words"
[ "$status" -eq 0 ] && echo "ok: every lpk_ name of $page is in $header"
exit "$status"
