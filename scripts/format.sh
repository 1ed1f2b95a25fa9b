#!/bin/bash
# Checks the C++ sources against .clang-format, or formats them.
#   scripts/format.sh           lists the files whose formatting differs, with
#                               a count of changed lines; fails if there are any
#   scripts/format.sh --diff    shows the changes as a diff as well
#   scripts/format.sh --fix     formats every file in place
#   scripts/format.sh [--diff|--fix] FILE...   only these files
# Formats the files git tracks (*.cpp, *.h, *.inc), nothing else.
# Each file is only read: the formatted text goes to diff, never back to it.
# shellcheck disable=SC2094
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"

mode="check"
case "${1:-}" in
  --fix) mode="fix"; shift ;;
  --diff) mode="diff"; shift ;;
  -*) echo "usage: $0 [--diff|--fix] [FILE...]" >&2; exit 2 ;;
esac

clang_format="${CLANG_FORMAT:-clang-format}"
command -v "$clang_format" >/dev/null || { echo "format.sh: $clang_format is not installed" >&2; exit 2; }

if [ "$#" -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.inc')
fi

if [ "$mode" = fix ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 16 "$clang_format" -i --style=file
  echo "Formatted ${#files[@]} files"
  exit 0
fi

differing=0
lines=0
for file in "${files[@]}"; do
  # The file is read once and named by --assume-filename, so that .inc files
  # are formatted as C++ and the style found from their folder.
  changed=$("$clang_format" --style=file --assume-filename="$file" <"$file" | diff "$file" - | grep -c '^<' || true)
  [ "$changed" -eq 0 ] && continue
  differing=$((differing + 1))
  lines=$((lines + changed))
  echo "$file: $changed lines"
  if [ "$mode" = diff ]; then
    "$clang_format" --style=file --assume-filename="$file" <"$file" | diff -u --label "$file" --label "$file (formatted)" "$file" - || true
  fi
done
if [ "$differing" -eq 0 ]; then
  echo "All ${#files[@]} files follow .clang-format"
  exit 0
fi
echo "$differing of ${#files[@]} files differ from .clang-format ($lines lines); scripts/format.sh --fix formats them"
exit 1
