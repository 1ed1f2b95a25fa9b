#!/bin/sh
# Runs a document's examples as a reader would, in a fresh folder that holds
# a few generated replays: every file block (a code block after a line
# "<!-- file: NAME -->") is written to NAME, then every line of every ```sh
# block is run in order and must exit with status 0. The library is
# installed from the build into a scratch prefix, which pkg-config, the
# linker and the Python package are pointed at; the build's programs come
# first on PATH. The ```shell blocks are the set-up commands (demo.sh,
# check.sh, the packages), which scripts/check.sh and scripts/package.sh
# run on a fresh clone and a fresh install.
# Usage: doc_examples.sh DOC SOURCE BUILD LIBDIR

[ "$#" -eq 4 ] || { echo "usage: $0 DOC SOURCE BUILD LIBDIR" >&2; exit 2; }
doc=$1 source=$2 build=$3 libdir=$4

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT INT TERM
status=0
fail() { echo "FAIL: $*"; status=1; }

prefix=$work/prefix
for component in runtime development; do
  "${CMAKE:-cmake}" --install "$build" --prefix "$prefix" --component "$component" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "cmake --install ($component) failed"; exit 1; }
done
PATH=$build:$PATH
PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
LD_LIBRARY_PATH=$prefix/$libdir
LPK_LIBRARY=$prefix/$libdir/liblpk.so.1
PYTHONPATH=$source/bindings/python
export PATH PKG_CONFIG_PATH LD_LIBRARY_PATH LPK_LIBRARY PYTHONPATH

mkdir "$work/f" && cd "$work/f" || exit 1
mkdir replays new
seed=1
for replay in race1.rpl race2.rpl old1.rpl replays/r1.rpl replays/r2.rpl new/n1.rpl; do
  rplgen --seed "$seed" --cars 3 --frames 20 "$replay" >/dev/null || exit 1
  seed=$((seed + 1))
done

# The file blocks, and the lines of the sh blocks, as the document has them.
awk -v dir="$work/f" '
  /^<!-- file: .* -->$/ { name = $3; next }
  /^```sh$/ { run = 1; next }
  /^```/ && !inside && name != "" { inside = 1; file = dir "/" name; printf "" > file; next }
  /^```$/ { if (inside) close(file); inside = 0; name = ""; run = 0; next }
  inside { print > file; next }
  run { print > (dir "/../commands") }
' "$doc"
[ -s "$work/commands" ] || { fail "$doc has no sh block"; exit 1; }

# A line's trailing comment is dropped; standard input is empty, so that an
# overwrite question is answered No.
while IFS= read -r line; do
  command=$(printf '%s\n' "$line" | sed 's/  *#.*$//')
  [ -n "$command" ] || continue
  sh -c "$command" </dev/null >"$work/out" 2>&1
  rc=$?
  [ "$rc" -eq 0 ] || { cat "$work/out"; fail "'$command' exits $rc"; }
done <"$work/commands"

[ "$status" -eq 0 ] && echo "ok: the examples of $doc work as written"
exit "$status"
