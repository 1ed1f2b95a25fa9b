#!/bin/sh
# Runs the README's command examples as a user would type them, in a fresh
# folder that holds only the replays they name: the use line of "Installing"
# and every line of the examples under "Using lappak" and "Using lapunpak",
# in order, each of which must exit with status 0.
# Usage: readme_examples.sh README BINDIR   (BINDIR holds lappak, lapunpak, rplgen)

[ "$#" -eq 2 ] || { echo "usage: $0 README BINDIR" >&2; exit 2; }
readme=$1
bindir=$2
case $bindir in /*) ;; *) bindir=$PWD/$bindir ;; esac
case $readme in /*) ;; *) readme=$PWD/$readme ;; esac

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT INT TERM
PATH=$bindir:$PATH
export PATH
status=0
fail() { echo "FAIL: $*"; status=1; }

# The replays the examples name, and nothing else.
fresh_folder() {
  rm -rf "$work/f" && mkdir "$work/f" && cd "$work/f" || exit 1
  mkdir replays new
  seed=1
  for replay in race1.rpl race2.rpl old1.rpl replays/r1.rpl replays/r2.rpl new/n1.rpl; do
    rplgen --seed "$seed" --cars 3 --frames 20 "$replay" >/dev/null || exit 1
    seed=$((seed + 1))
  done
}

# run LINE: one example, comment dropped, standard input empty (so the
# overwrite question is answered No), output kept for a failure.
run() {
  line=$(printf '%s\n' "$1" | sed 's/  *#.*$//')
  sh -c "$line" </dev/null >"$work/out" 2>&1
  rc=$?
  [ "$rc" -eq 0 ] || { cat "$work/out"; fail "'$line' exits $rc"; }
}

use_line=$(grep -E '^lappak season .*&& .*lapunpak ' "$readme")
[ -n "$use_line" ] || fail "the README has no use line"
fresh_folder
run "$use_line"

examples=$(awk '/^## Using lappak/,/^## Performance/' "$readme" |
           awk '/^```sh/ { inside = 1; next } /^```/ { inside = 0 } inside')
[ -n "$examples" ] || fail "the README has no examples under Using lappak and Using lapunpak"
fresh_folder
# The delete example names an entry of an earlier replay, old1.rpl.
lappak season old1 >/dev/null || fail "cannot store old1.rpl"
printf '%s\n' "$examples" >"$work/examples"
while IFS= read -r example; do
  run "$example"
done <"$work/examples"

[ "$status" -eq 0 ] && echo "ok: the README's examples work as written"
exit "$status"
