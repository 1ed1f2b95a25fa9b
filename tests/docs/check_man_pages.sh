#!/bin/sh
# Lints manual pages: groff with all warnings enabled must print nothing, and
# man (when installed) must render each page without a diagnostic.
# Usage: check_man_pages.sh PAGE...
# Exits 77 (reported by CTest as skipped) when groff is not installed.

if ! command -v groff >/dev/null 2>&1; then
  echo "SKIP: groff is not installed, the manual pages cannot be checked"
  exit 77
fi
[ "$#" -gt 0 ] || { echo "usage: $0 PAGE..." >&2; exit 2; }

status=0
for page in "$@"; do
  if [ ! -r "$page" ]; then
    echo "FAIL: $page cannot be read"
    status=1
    continue
  fi
  diagnostics=$(groff -man -ww -z "$page" 2>&1)
  rc=$?
  if [ "$rc" -ne 0 ] || [ -n "$diagnostics" ]; then
    echo "FAIL: groff -man -ww -z $page (exit $rc):"
    printf '%s\n' "$diagnostics"
    status=1
  fi
  # Terminal renderings must be clean too: a character that a device lacks
  # (such as a mathematical sign in ASCII) only shows there.
  for device in ascii utf8; do
    diagnostics=$(groff -man -ww -T"$device" "$page" 2>&1 >/dev/null)
    if [ -n "$diagnostics" ]; then
      echo "FAIL: groff -man -ww -T$device $page:"
      printf '%s\n' "$diagnostics"
      status=1
    fi
  done
  if command -v man >/dev/null 2>&1; then
    diagnostics=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    rc=$?
    if [ "$rc" -ne 0 ] || [ -n "$diagnostics" ]; then
      echo "FAIL: man --warnings -l $page (exit $rc):"
      printf '%s\n' "$diagnostics"
      status=1
    fi
  else
    echo "note: man is not installed; only groff checked $page"
  fi
done
[ "$status" -eq 0 ] && echo "ok: $*"
exit "$status"
