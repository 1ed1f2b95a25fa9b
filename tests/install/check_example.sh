#!/bin/sh
# Installs the library into a scratch prefix and builds the example program
# of examples/ against the installed package three ways: through
# find_package(lpk) with lpk::lpk (shared) and lpk::lpk_static, and through
# pkg-config on a plain compiler line. Each build lists an archive that
# lappak made and gives back its replays byte for byte. Also checks that the
# shared library exports the public calls and nothing but lpk/ declarations.
# Usage: check_example.sh CMAKE GENERATOR CXX "CXXFLAGS" BUILD_DIR SOURCE_DIR LIBDIR LAPPAK RPLGEN

[ "$#" -eq 9 ] || { echo "usage: $0 CMAKE GENERATOR CXX CXXFLAGS BUILD_DIR SOURCE_DIR LIBDIR LAPPAK RPLGEN" >&2; exit 2; }
cmake=$1 generator=$2 cxx=$3 cxxflags=$4 build=$5 source=$6 libdir=$7 lappak=$8 rplgen=$9

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT INT TERM
status=0
fail() { echo "FAIL: $*"; status=1; }
quietly() {  # runs a command, showing its output only when it fails
  "$@" >"$work/step.log" 2>&1 && return 0
  cat "$work/step.log"
  return 1
}

prefix=$work/prefix
quietly "$cmake" --install "$build" --prefix "$prefix" --component development ||
  { fail "cmake --install of the library failed"; exit 1; }

# --- What is installed ----------------------------------------------------------
for file in "$libdir/liblpk.a" "$libdir/liblpk.so" "$libdir/pkgconfig/lpk.pc" \
            "$libdir/cmake/lpk/lpkConfig.cmake" "$libdir/cmake/lpk/lpkConfigVersion.cmake" \
            "$libdir/cmake/lpk/lpkTargets.cmake" include/lpk/archive.h include/lpk/codec.h \
            include/lpk/io.h include/lpk/names.h include/lpk/status.h include/lpk/visibility.h; do
  [ -e "$prefix/$file" ] || fail "$file is not installed"
done
[ "$(find "$prefix/include" -type f | wc -l)" -eq "$(ls "$source"/lib/lpk/*.h | wc -l)" ] ||
  fail "the installed headers are not exactly those of include/lpk/"
soname=$(readelf -d "$prefix/$libdir/liblpk.so" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
[ "$soname" = liblpk.so.1 ] || fail "the shared library's soname is '$soname', not liblpk.so.1"
[ -e "$prefix/$libdir/$soname" ] || fail "$libdir/$soname is not installed"

# Every exported function of namespace lpk is declared in a public header;
# the public calls are among them.
nm -D --defined-only "$prefix/$libdir/liblpk.so" | awk '{print $3}' | c++filt |
  sed -n 's/^lpk::\([A-Za-z_0-9]*\).*/\1/p' | sort -u >"$work/exported"
for name in OpenArchive ReadEntries UnpackEntry CloseArchive BeginNewArchive CommitArchive \
            EncodeReplay DecodeEntry StoredNameFor SinkOf; do
  grep -qx "$name" "$work/exported" || fail "the shared library does not export lpk::$name"
done
while read -r name; do
  grep -qw "$name" "$source"/lib/lpk/*.h || fail "the shared library exports lpk::$name, which no public header declares"
done <"$work/exported"

# --- An archive to read -------------------------------------------------------------
mkdir "$work/replays"
"$rplgen" --seed 3 --cars 12 --frames 400 "$work/replays/race.rpl" >/dev/null &&
  "$rplgen" --seed 4 --cars 20 --frames 150 "$work/replays/grid.rpl" >/dev/null ||
  { fail "rplgen failed"; exit 1; }
(cd "$work/replays" && quietly "$lappak" season race.rpl grid.rpl) || { fail "lappak failed"; exit 1; }

# Runs one build of the example against the archive.
check_example() {  # check_example HOW PROGRAM
  how=$1 program=$2
  "$program" "$work/replays/season" >"$work/listing" 2>&1 || fail "$how: listing fails"
  for name in race.rpl grid.rpl; do
    grep -q "^$name " "$work/listing" || fail "$how: the listing lacks $name"
  done
  rm -f "$work/out.rpl"
  "$program" "$work/replays/season.lpk" RACE.RPL "$work/out.rpl" || fail "$how: extracting to a file fails"
  cmp -s "$work/replays/race.rpl" "$work/out.rpl" || fail "$how: the extracted file differs from the replay"
  "$program" "$work/replays/season" grid >"$work/out.rpl" || fail "$how: extracting to standard output fails"
  cmp -s "$work/replays/grid.rpl" "$work/out.rpl" || fail "$how: the replay written to standard output differs"
  "$program" "$work/replays/season" missing >/dev/null 2>&1
  [ $? -eq 1 ] || fail "$how: a missing entry does not fail with status 1"
  "$program" "$work/replays/absent" >/dev/null 2>&1
  [ $? -eq 1 ] || fail "$how: a missing archive does not fail with status 1"
}

for linkage in shared static; do
  case $linkage in shared) static=OFF ;; static) static=ON ;; esac
  dir=$work/example-$linkage
  if ! quietly "$cmake" -S "$source/examples" -B "$dir" -G "$generator" \
       -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxxflags" \
       -DCMAKE_PREFIX_PATH="$prefix" -DLPK_EXAMPLE_STATIC=$static; then
    fail "find_package(lpk): configuring examples/ ($linkage) fails"
    continue
  fi
  quietly "$cmake" --build "$dir" || { fail "find_package(lpk): building examples/ ($linkage) fails"; continue; }
  needs_shared=$(readelf -d "$dir/list_and_extract" | grep -c 'NEEDED.*liblpk')
  case $linkage in
    shared) [ "$needs_shared" -eq 1 ] || fail "lpk::lpk does not link the shared library" ;;
    static) [ "$needs_shared" -eq 0 ] || fail "lpk::lpk_static links the shared library" ;;
  esac
  check_example "find_package(lpk), $linkage" "$dir/list_and_extract"
done

# A plain compiler line from pkg-config.
if command -v pkg-config >/dev/null 2>&1; then
  flags=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs lpk) ||
    fail "pkg-config does not know lpk"
  # shellcheck disable=SC2086 # the flags are words
  if quietly "$cxx" -std=c++20 $cxxflags "$source/examples/list_and_extract.cpp" $flags \
       -Wl,-rpath,"$prefix/$libdir" -o "$work/list_and_extract"; then
    check_example "pkg-config" "$work/list_and_extract"
  else
    fail "pkg-config: compiling the example fails"
  fi
else
  echo "note: pkg-config is not installed; the compiler line it gives is not checked"
fi

[ "$status" -eq 0 ] && echo "ok: the installed library, through find_package and pkg-config"
exit "$status"
