#!/bin/sh
# Checks what the manual pages quote against what the programs really print
# and return: the usage line, every switch of the usage text, the banner, the
# listing heading, and the exit status of each documented kind of outcome.
# Usage: man_pages_match_programs.sh LAPPAK LAPUNPAK MANDIR
# Exits 77 (skipped) when groff is not installed.

if ! command -v groff >/dev/null 2>&1; then
  echo "SKIP: groff is not installed, the manual pages cannot be rendered"
  exit 77
fi
[ "$#" -eq 3 ] || { echo "usage: $0 LAPPAK LAPUNPAK MANDIR" >&2; exit 2; }
lappak=$1
lapunpak=$2
mandir=$3
# The programs run in a directory of their own: make the paths absolute.
case $lappak in /*) ;; *) lappak=$PWD/$lappak ;; esac
case $lapunpak in /*) ;; *) lapunpak=$PWD/$lapunpak ;; esac
case $mandir in /*) ;; *) mandir=$PWD/$mandir ;; esac

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT INT TERM
status=0
fail() { echo "FAIL: $*"; status=1; }

# The page as a reader sees it, without formatting and without indentation.
render() {
  groff -man -Tascii -P-cbou "$mandir/$1.1" 2>/dev/null | sed 's/^ *//; s/ *$//' >"$work/$1.txt"
}
render lappak
render lapunpak

# page_has PAGE LINE: the rendered page holds LINE as a whole line.
page_has() { grep -Fqx -e "$2" "$work/$1.txt"; }

# An archive without entries: the header alone.
printf '\144\000\000\000\234\377\377\377\014\000\000\000' >"$work/empty.lpk"

# run PROGRAM ARGS...: runs in the work directory, output in $work/out, exit
# status in $rc. Standard input is empty, so no question can hang.
run() {
  (cd "$work" && "$@" </dev/null >"$work/out" 2>&1)
  rc=$?
}

for pair in "lappak:$lappak" "lapunpak:$lapunpak"; do
  name=${pair%%:*}
  program=${pair#*:}

  # Usage text: exit status 2, usage line and every switch documented.
  run "$program"
  [ "$rc" -eq 2 ] || fail "$name without arguments exits $rc, the page says 2"
  usage=$(grep '^Usage : ' "$work/out")
  [ -n "$usage" ] || fail "$name printed no usage line"
  page_has "$name" "$usage" || fail "$name(1) does not quote the usage line '$usage'"
  switches=$(sed -n 's/^  \(-[a-z]\)  .*/\1/p' "$work/out")
  [ -n "$switches" ] || fail "$name printed no switch lines"
  for switch in $switches; do
    grep -Eq -e "^$switch( |\$)" "$work/$name.txt" ||
      fail "$name(1) has no entry for the switch $switch"
  done

  # The banner is the first non-empty line and begins as documented.
  banner=$(sed -n '/./{p;q;}' "$work/out")
  case $name in
    lappak) documented="LAPPAK Replay Compressor   Version 1.00" ;;
    lapunpak) documented="LAPUNPAK Replay Decompressor   Version 1.0" ;;
  esac
  grep -Fq -e "\"$documented\"" "$work/$name.txt" ||
    fail "$name(1) no longer quotes the banner '$documented'"
  case $banner in
    "$documented"*) ;;
    *) fail "$name prints the banner '$banner', its page quotes '$documented'" ;;
  esac

  # Listing: the heading, and the exit status of success and failure.
  run "$program" -v empty
  [ "$rc" -eq 0 ] || fail "$name -v on an empty archive exits $rc, the page says 0"
  heading=$(grep -A1 '^Name  ' "$work/out")
  [ -n "$heading" ] || fail "$name -v printed no listing heading"
  printf '%s\n' "$heading" | while IFS= read -r line; do
    page_has "$name" "$line" || { echo "FAIL: $name(1) does not show the heading line '$line'"; exit 1; }
  done || status=1

  run "$program" -v missing
  [ "$rc" -eq 1 ] || fail "$name -v on a missing archive exits $rc, the page says 1"
  grep -q '^ERROR : ' "$work/out" || fail "$name -v on a missing archive printed no ERROR line"

  run "$program" -x empty
  [ "$rc" -eq 2 ] || fail "$name -x exits $rc, the page says 2 for an unknown switch"

  run "$program" -d empty nothing
  [ "$rc" -eq 1 ] || fail "$name -d with an unmatched name exits $rc, the page says 1"
  grep -q 'not found in LPK file' "$work/out" || fail "$name -d printed no 'not found in LPK file'"
  printf '\144\000\000\000\234\377\377\377\014\000\000\000' >"$work/empty.lpk"
done

[ "$status" -eq 0 ] && echo "ok: the manual pages agree with the programs"
exit "$status"
