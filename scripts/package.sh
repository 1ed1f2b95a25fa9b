#!/bin/bash
# Builds the Debian packages from one Release build and checks each with
# lintian, which must find no error and no warning:
#   lappak       lappak, lapunpak, lpk, their manual pages, lpk's completions
#   liblpk1      the shared library (soname liblpk.so.1)
#   liblpk-dev   headers, liblpk.so, liblpk.a, lpk.pc, the CMake package,
#                lpk(3) and the examples
#   python3-lpk  the Python package over liblpk1
# With --install it then installs them all and builds the C, C++ and Python
# examples against what they installed.
#   scripts/package.sh [--install]
# The packages' maintainer is the project's own address unless
# LPK_MAINTAINER says another ("Name <address>"). The packages land in
# build-package/debian/.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/scripts/setup.sh"
install_missing "${BUILD_PACKAGES[@]}" "${PACKAGING_PACKAGES[@]}"

meta="$here/packaging/debian"
maintainer="${LPK_MAINTAINER:-lappak maintainers <maintainers@lappak.invalid>}"
version="$(sed -n '1s/^[^(]*(\([^)]*\)).*/\1/p' "$meta/changelog")"
upstream="${version%-*}"
arch="$(dpkg --print-architecture)"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
build="$here/build-package"
out="$build/debian"

echo "== Building $version for $arch"
# Debian's own compiler and linker flags (hardening among them), as a
# Debian build of the package would take them; given on the command line,
# so that they hold for a build folder configured before.
export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLAPPAK_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR="lib/$multiarch" \
  -DLPK_EXAMPLES_DIR=share/doc/liblpk-dev/examples >/dev/null
cmake --build "$build" --target installed_parts rplgen
rm -rf "$out"
mkdir -p "$out"

# The tree of one package: its components installed under it, stripped.
stage() {  # stage PACKAGE COMPONENT...
  local root="$out/$1" component
  shift
  for component in "$@"; do
    DESTDIR="$root" cmake --install "$build" --component "$component" --strip >/dev/null
  done
  # The compiler's own notes, which no program reads, go too.
  find "$root" -type f \( -perm -u+x -o -name '*.so.*' \) ! -name '*.py' \
    -exec strip --remove-section=.comment --remove-section=.note {} +
}

# What every package carries: the copyright and the changelog, with the
# maintainer of this build, lintian's overrides (each with its reason), and
# files only their owner may change.
document() {  # document PACKAGE
  local doc="$out/$1/usr/share/doc/$1"
  mkdir -p "$doc"
  sed "s/@MAINTAINER@/$maintainer/" "$meta/copyright" >"$doc/copyright"
  sed "s/@MAINTAINER@/$maintainer/" "$meta/changelog" | gzip -9n >"$doc/changelog.Debian.gz"
  mkdir -p "$out/$1/usr/share/lintian/overrides"
  cp "$meta/lintian-overrides" "$out/$1/usr/share/lintian/overrides/$1"
  find "$out/$1" -type d -exec chmod 0755 {} +
  find "$out/$1" -type f -exec chmod go-w {} +
}

# The libraries a package's programs and libraries need, as dpkg-shlibdeps
# finds them; liblpk1's own shlibs file answers for liblpk.so.1.
depends() {  # depends PACKAGE
  local root="$out/$1" objects scratch
  mapfile -t objects < <(find "$root" -type f \( -perm -u+x -o -name '*.so*' \) ! -name '*.py')
  scratch="$(mktemp -d)"
  mkdir "$scratch/debian"
  printf 'Source: lappak\n\nPackage: %s\nArchitecture: any\n' "$1" >"$scratch/debian/control"
  (cd "$scratch" && dpkg-shlibdeps -O -l"$out/liblpk1/usr/lib/$multiarch" "${objects[@]}" 2>/dev/null) |
    sed -n 's/^shlibs:Depends=//p'
  rm -rf "$scratch"
}

# DEBIAN/control from the package's template, DEBIAN/md5sums, and the .deb.
assemble() {  # assemble PACKAGE [DEPENDS]
  local root="$out/$1" size
  mkdir -p "$root/DEBIAN"
  size="$(du -sk --apparent-size --exclude=DEBIAN "$root" | cut -f1)"
  sed -e "s/@VERSION@/$version/g" -e "s/@UPSTREAM_VERSION@/$upstream/g" \
      -e "s/@ARCH@/$arch/" -e "s/@MAINTAINER@/$maintainer/" \
      -e "s/@INSTALLED_SIZE@/$size/" -e "s/@DEPENDS@/${2:-}/" \
      -e '/^#/d' "$meta/$1.control" >"$root/DEBIAN/control"
  (cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
  chmod 0644 "$root/DEBIAN/"*
  dpkg-deb --root-owner-group -Zxz --build "$root" "$out/$1_${version}_$(sed -n 's/^Architecture: //p' "$root/DEBIAN/control").deb" >/dev/null
}

stage liblpk1 runtime
document liblpk1
# The trigger has ldconfig run once at the end of a dpkg run, rather than a
# script of the package's own at each install and removal.
mkdir -p "$out/liblpk1/DEBIAN"
echo "activate-noawait ldconfig" >"$out/liblpk1/DEBIAN/triggers"
echo "liblpk 1 liblpk1 (>= $upstream)" >"$out/liblpk1/DEBIAN/shlibs"
(cd "$(mktemp -d)" && mkdir debian &&
  printf 'Source: lappak\n\nPackage: liblpk1\nArchitecture: any\n' >debian/control &&
  dpkg-gensymbols -q -pliblpk1 -v"$upstream" -P"$out/liblpk1" \
    -e"$out/liblpk1/usr/lib/$multiarch/liblpk.so.$upstream" -O"$out/liblpk1/DEBIAN/symbols" &&
  rm -rf "$PWD")
sed -i '1a * Build-Depends-Package: liblpk-dev' "$out/liblpk1/DEBIAN/symbols"
assemble liblpk1 "$(depends liblpk1)"

stage liblpk-dev development
# The static library keeps its symbols for the linker, and nothing of the
# debugger's: no debug sections, no notes, no dates in the archive.
strip --strip-debug --remove-section=.comment --remove-section=.note --enable-deterministic-archives \
  "$out/liblpk-dev/usr/lib/$multiarch/liblpk.a"
document liblpk-dev
assemble liblpk-dev

stage lappak programs
document lappak
assemble lappak "$(depends lappak)"

stage python3-lpk python
document python3-lpk
assemble python3-lpk

mapfile -t debs < <(find "$out" -maxdepth 1 -name '*.deb' | sort)
echo "== lintian ${debs[*]##*/}"
# Nothing found prints nothing; whatever is found fails the build.
if lintian --fail-on error,warning --info "${debs[@]}" >"$out/lintian.log" 2>&1; then
  status=0
else
  status=1
fi
grep -v 'running with root privileges' "$out/lintian.log" || true
[ "$status" = 0 ] || { echo "lintian found the above"; exit 1; }
echo "lintian: no error, no warning"
for deb in "${debs[@]}"; do echo "Built $deb"; done

[ "${1:-}" = "--install" ] || exit 0

echo "== Installing"
if [ "$(id -u)" = 0 ]; then dpkg -i "${debs[@]}"; else sudo dpkg -i "${debs[@]}"; fi
command -v lappak lapunpak lpk
lpk --version
usage="$(lappak || true)"
grep -q "Usage : LAPPAK" <<<"$usage"
# The packages list their manual pages, and each renders. Debian's minimal
# images keep no manual page on the disk, so the packages' own are rendered.
for page in lappak/man1/lappak.1 lappak/man1/lapunpak.1 lappak/man1/lpk.1 liblpk-dev/man3/lpk.3; do
  package="${page%%/*}" file="/usr/share/man/${page#*/}.gz"
  dpkg -L "$package" | grep -Fqx "$file" || { echo "$package holds no $file"; exit 1; }
  man -l "$out/$package$file" >/dev/null
done

# Other programs build on the installed library with the system's
# pkg-config and CMake alone, from the examples liblpk-dev installs, and
# read an archive lappak made; the Python example runs on Debian's own
# interpreter (not one of PATH's own) over python3-lpk.
examples=/usr/share/doc/liblpk-dev/examples
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/rplgen" --seed 5 --frames 300 "$work/race.rpl" >/dev/null
(cd "$work" && lappak season race.rpl >/dev/null)
read -ra lpk_flags < <(pkg-config --cflags --libs lpk)
cc -std=c99 -Wall -Wextra -Werror "$examples/list_and_extract.c" "${lpk_flags[@]}" -o "$work/by-pkg-config"
cmake -S "$examples" -B "$work/by-cmake" -G Ninja >/dev/null
cmake --build "$work/by-cmake" >/dev/null
for program in "$work/by-pkg-config" "$work/by-cmake/list_and_extract" \
               "$work/by-cmake/list_and_extract_cpp" "/usr/bin/python3 $examples/list_and_extract.py"; do
  read -ra command <<<"$program"
  "${command[@]}" extract "$work/season.lpk" race "$work/out.rpl"
  cmp "$work/race.rpl" "$work/out.rpl"
  rm "$work/out.rpl"
  echo "ok: $program extracts what lappak packed"
done
echo "Installed ${debs[*]##*/}"
