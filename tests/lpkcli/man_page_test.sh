#!/bin/sh
# lpk's manual page against the program: every command and every option of
# the program's help is described in the page, and the page's version line
# is the program's.
# Usage: man_page_test.sh LPK PAGE
lpk=$1
page=$2
status=0
fail() { echo "FAIL: $*"; status=1; }

help=$("$lpk" --help) || fail "lpk --help exits non-zero"
commands=$(printf '%s\n' "$help" | awk '/^Commands:/ { on = 1; next } /^$/ { on = 0 } on { print $1 }' | sort -u)
[ -n "$commands" ] || fail "no commands in lpk --help"
for command in $commands; do
  grep -q "^\.B $command\( \|$\)" "$page" || fail "the page does not describe the command $command"
done
options=$(printf '%s\n' "$help" | grep -o -- '--[a-z][a-z-]*' | sort -u)
for option in $options; do
  escaped=$(printf '%s' "$option" | sed 's/-/\\\\-/g')
  grep -q -- "$escaped" "$page" || fail "the page does not describe $option"
done
version=$("$lpk" --version)
grep -q "\"$version\"" "$page" || fail "the page's header does not name $version"
[ "$status" -eq 0 ] && echo "ok: the manual page describes every command and option"
exit "$status"
