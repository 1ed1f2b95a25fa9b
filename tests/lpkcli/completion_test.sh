#!/bin/bash
# The bash completion of lpk against a real archive: commands, options of
# the command on the line, archives, replays and the archive's entry names.
# Usage: completion_test.sh COMPLETION_SCRIPT LPK RPLGEN
set -u
script=$1
lpk=$2
rplgen=$3
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir folder
"$rplgen" --frames 20 race1.rpl >/dev/null && "$rplgen" --seed 2 --frames 20 rally.rpl >/dev/null
"$lpk" add -q season race1 rally || exit 1
PATH=$(dirname "$lpk"):$PATH
# shellcheck source=/dev/null
source "$script"

status=0
expect() {
  local want=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _lpk
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  if [ "$got" != "$want" ]; then
    echo "FAIL: ${COMP_WORDS[*]} completes to [$got], not [$want]"
    status=1
  fi
}

expect "extract " lpk ex
expect "--help --quiet --verbose --version " lpk --
expect "--json " lpk list --j
expect "--long " lpk list season --l
expect "folder season.lpk " lpk extract ""
expect "race1.rpl rally.rpl " lpk extract season ""
expect "race1.rpl rally.rpl " lpk test -j 4 season r
expect "rally.rpl " lpk cat season.lpk ral
expect "folder race1.rpl rally.rpl " lpk add season ""
expect "folder " lpk extract season -C ""
expect "folder race1.rpl rally.rpl season.lpk " lpk info ""
[ "$status" -eq 0 ] && echo "ok: bash completion"
exit "$status"
