#!/bin/sh
# Installs the build into a scratch prefix and checks what a user gets: the
# programs in bin/ (and that they run), their manual pages in share/man/man1/
# (rendering cleanly), FORMAT.md in share/doc/lappak/, lpk's shell
# completions, lpk(3). What the installed library gives other programs is
# checked by tests/install/, the Debian packages by scripts/package.sh.
# Usage: check_install.sh CMAKE BUILD_DIR

[ "$#" -eq 2 ] || { echo "usage: $0 CMAKE BUILD_DIR" >&2; exit 2; }
cmake=$1
build=$2

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT INT TERM
status=0
fail() { echo "FAIL: $*"; status=1; }

if ! "$cmake" --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  fail "cmake --install failed"
  exit 1
fi

for program in lappak lapunpak; do
  path="$work/prefix/bin/$program"
  if [ ! -x "$path" ]; then
    fail "bin/$program is not installed"
    continue
  fi
  (cd "$work" && "$path" </dev/null >"$work/out" 2>&1)
  rc=$?
  [ "$rc" -eq 2 ] || fail "installed $program without arguments exits $rc, not 2"
  grep -q '^Usage : ' "$work/out" || fail "installed $program prints no usage text"

  page="$work/prefix/share/man/man1/$program.1"
  if [ -f "$page.gz" ]; then
    text=$(gzip -dc "$page.gz") || fail "$program.1.gz is not a gzip file"
  elif [ -f "$page" ]; then
    text=$(cat "$page")
  else
    fail "share/man/man1/$program.1 (or .1.gz) is not installed"
    continue
  fi
  if command -v groff >/dev/null 2>&1; then
    diagnostics=$(printf '%s\n' "$text" | groff -man -ww -z 2>&1)
    [ -z "$diagnostics" ] || fail "installed $program.1: $diagnostics"
  fi
done
[ -f "$work/prefix/share/doc/lappak/FORMAT.md" ] || fail "share/doc/lappak/FORMAT.md is not installed"
lpk="$work/prefix/bin/lpk"
if [ -x "$lpk" ]; then
  [ "$("$lpk" --version)" = "lpk 1.00" ] || fail "installed lpk --version is not lpk 1.00"
else
  fail "bin/lpk is not installed"
fi
[ -f "$work/prefix/share/man/man1/lpk.1.gz" ] || [ -f "$work/prefix/share/man/man1/lpk.1" ] ||
  fail "share/man/man1/lpk.1 (or .1.gz) is not installed"
for file in share/bash-completion/completions/lpk share/zsh/vendor-completions/_lpk \
            share/man/man3/lpk.3.gz share/doc/lappak/examples/list_and_extract.c \
            share/doc/lappak/examples/list_and_extract.cpp share/doc/lappak/examples/CMakeLists.txt; do
  [ -f "$work/prefix/$file" ] || fail "$file is not installed"
done

[ "$status" -eq 0 ] && echo "ok: install tree"
exit "$status"
