#!/bin/sh
# Installs the build into a scratch prefix and checks what a user gets: the
# programs in bin/ (and that they run), their manual pages in share/man/man1/
# (rendering cleanly), FORMAT.md in share/doc/lappak/, lpk's shell
# completions. Then, where cpack and
# dpkg-deb exist, builds the Debian package and checks its control fields and
# contents, the library for other programs among them (what the installed
# library gives them is checked by tests/install/).
# Usage: check_install.sh CMAKE CPACK BUILD_DIR

[ "$#" -eq 3 ] || { echo "usage: $0 CMAKE CPACK BUILD_DIR" >&2; exit 2; }
cmake=$1
cpack=$2
build=$3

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
for file in share/bash-completion/completions/lpk share/zsh/vendor-completions/_lpk; do
  [ -f "$work/prefix/$file" ] || fail "$file is not installed"
done

if command -v dpkg-deb >/dev/null 2>&1 && [ -f "$build/CPackConfig.cmake" ]; then
  if ! "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    fail "cpack -G DEB failed"
  else
    deb=$(find "$work/package" -maxdepth 1 -name '*.deb' | head -n 1)
    if [ -z "$deb" ]; then
      fail "cpack made no .deb"
    else
      [ "$(dpkg-deb -f "$deb" Package)" = lappak ] || fail "package name is not lappak"
      [ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "package section is not utils"
      [ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "package has no description"
      dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "package does not depend on libc6"
      dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents"
      for file in ./usr/bin/lappak ./usr/bin/lapunpak ./usr/share/man/man1/lappak.1.gz \
                  ./usr/share/man/man1/lapunpak.1.gz ./usr/share/doc/lappak/FORMAT.md \
                  ./usr/bin/lpk ./usr/share/man/man1/lpk.1.gz \
                  ./usr/share/bash-completion/completions/lpk \
                  ./usr/share/zsh/vendor-completions/_lpk; do
        grep -Fqx -e "$file" "$work/contents" || fail "the package lacks $file"
      done
      # The library for other programs comes in the same package.
      for file in liblpk.a liblpk.so liblpk.so.1 pkgconfig/lpk.pc cmake/lpk/lpkConfig.cmake; do
        grep -Eqx -e "\./usr/lib/([^/]*-linux-gnu/)?$file" "$work/contents" ||
          fail "the package lacks $file"
      done
      # Its headers are the public faces alone, none of the library's own.
      for file in lpk.h lpk_version.h; do
        grep -Fqx -e "./usr/include/$file" "$work/contents" || fail "the package lacks usr/include/$file"
      done
      grep '^\./usr/include/.*[^/]$' "$work/contents" |
        grep -Evx '\./usr/include/(lpk\.h|lpk\.hpp|lpk_version\.h)' >"$work/other-headers"
      [ -s "$work/other-headers" ] && fail "the package holds other headers: $(tr '\n' ' ' <"$work/other-headers")"
    fi
  fi
else
  echo "note: dpkg-deb is not installed; the Debian package is not checked"
fi

[ "$status" -eq 0 ] && echo "ok: install tree and package"
exit "$status"
