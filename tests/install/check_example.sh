#!/bin/sh
# Installs the library into a scratch prefix and builds the C example of
# examples/ against the installed package four ways: through
# find_package(lpk) with lpk::lpk (shared) and lpk::lpk_static, and through
# pkg-config on a plain cc line, shared and --static. Each build lists an
# archive that lappak made, extracts from it to a file and from it read
# into memory, and packs the same replays into an archive of its own; the
# listing must match lappak's, the replays lapunpak's, and the new archive
# lappak's, byte for byte but for the dates. The Python example, over the
# package of bindings/python installed into a virtual environment with no
# index and loading the installed shared library, must do the same; it is
# passed over, with a note, only where python3-venv is missing.
# Usage: check_example.sh CMAKE GENERATOR CC "CFLAGS" BUILD_DIR SOURCE_DIR LIBDIR LAPPAK LAPUNPAK RPLGEN

[ "$#" -eq 10 ] || {
  echo "usage: $0 CMAKE GENERATOR CC CFLAGS BUILD_DIR SOURCE_DIR LIBDIR LAPPAK LAPUNPAK RPLGEN" >&2
  exit 2
}
cmake=$1 generator=$2 cc=$3 cflags=$4 build=$5 source=$6 libdir=$7 lappak=$8 lapunpak=$9
rplgen=${10}
# The example is plain C99, and lpk.h has to be too; the C++ one is C++17
# with warnings as errors, lpk.hpp included.
cxxflags="-Wall -Wextra -Werror $cflags"
cflags="-std=c99 -pedantic-errors -Wall -Wextra -Werror $cflags"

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
for component in runtime development; do
  quietly "$cmake" --install "$build" --prefix "$prefix" --component "$component" ||
    { fail "cmake --install of the library ($component) failed"; exit 1; }
done

# --- What is installed ----------------------------------------------------------
headers="lpk.h lpk_version.h"
[ -e "$source/include/lpk.hpp" ] && headers="$headers lpk.hpp"
for file in "$libdir/liblpk.a" "$libdir/liblpk.so" "$libdir/pkgconfig/lpk.pc" \
            "$libdir/cmake/lpk/lpkConfig.cmake" "$libdir/cmake/lpk/lpkConfigVersion.cmake" \
            "$libdir/cmake/lpk/lpkTargets.cmake"; do
  [ -e "$prefix/$file" ] || fail "$file is not installed"
done
# The public faces and nothing else: the library's own headers stay inside.
(cd "$prefix/include" && find . -type f | sed 's|^\./||' | sort) >"$work/installed-headers"
echo "$headers" | tr ' ' '\n' | sort >"$work/public-headers"
cmp -s "$work/installed-headers" "$work/public-headers" ||
  fail "include/ holds $(tr '\n' ' ' <"$work/installed-headers"), not $(tr '\n' ' ' <"$work/public-headers")"
soname=$(readelf -d "$prefix/$libdir/liblpk.so" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
[ "$soname" = liblpk.so.1 ] || fail "the shared library's soname is '$soname', not liblpk.so.1"
[ -e "$prefix/$libdir/$soname" ] || fail "$libdir/$soname is not installed"

# --- The archive and what lappak and lapunpak make of it ----------------------------
replays=$work/replays
mkdir "$replays" "$work/unpacked"
if ! { "$rplgen" --seed 3 --cars 12 --frames 400 "$replays/race.rpl" >/dev/null &&
       "$rplgen" --seed 4 --cars 20 --frames 150 "$replays/grid.rpl" >/dev/null; }; then
  fail "rplgen failed"
  exit 1
fi
(cd "$replays" && quietly "$lappak" season race.rpl grid.rpl) || { fail "lappak failed"; exit 1; }
archive=$replays/season.lpk
"$lappak" -v "$archive" >"$work/lappak-listing" || { fail "lappak -v failed"; exit 1; }
# Name, raw size and packed size of each entry, between the listing's rules.
awk '/^---/ { rules++; next } rules == 1 { print $1, $2, $3 }' "$work/lappak-listing" \
  >"$work/expected-listing"
[ "$(wc -l <"$work/expected-listing")" -eq 2 ] || { fail "lappak -v lists no two entries"; exit 1; }
(cd "$work/unpacked" && quietly "$lapunpak" "$archive") || { fail "lapunpak failed"; exit 1; }

# The archive with every entry's date and time zeroed: each record is the 32
# bytes after its packed data, its packed size at 18 and its date at 22.
undated() {  # undated ARCHIVE COPY
  cp "$1" "$2" || return 1
  end=$(wc -c <"$1")
  while [ "$end" -gt 12 ]; do
    record=$((end - 32))
    packed=$(od -An -t d4 -j $((record + 18)) -N 4 "$1" | tr -d ' ')
    [ "$packed" -ge 0 ] || return 1
    dd if=/dev/zero of="$2" bs=1 seek=$((record + 22)) count=10 conv=notrunc 2>/dev/null
    end=$((record - packed))
  done
}
undated "$archive" "$work/expected.undated" || { fail "lappak's archive does not chain"; exit 1; }

# Runs one build of the example against the archive.
check_example() {  # check_example HOW PROGRAM
  how=$1 program=$2
  "$program" list "$archive" >"$work/listing" 2>&1 || fail "$how: listing fails"
  awk '{ print $1, $2, $3 }' "$work/listing" | cmp -s - "$work/expected-listing" ||
    fail "$how: the listing differs from lappak -v's: $(cat "$work/listing")"

  rm -f "$work/out.rpl"
  "$program" extract "$archive" RACE.RPL "$work/out.rpl" || fail "$how: extracting to a file fails"
  cmp -s "$work/unpacked/race.rpl" "$work/out.rpl" ||
    fail "$how: the replay extracted to a file differs from lapunpak's"
  "$program" cat "$archive" grid >"$work/out.rpl" || fail "$how: extracting from memory fails"
  cmp -s "$work/unpacked/grid.rpl" "$work/out.rpl" ||
    fail "$how: the replay extracted from memory differs from lapunpak's"
  "$program" cat "$archive" missing >/dev/null 2>&1
  [ $? -eq 1 ] || fail "$how: a missing entry does not fail with status 1"
  "$program" list "$replays/absent.lpk" >/dev/null 2>&1
  [ $? -eq 1 ] || fail "$how: a missing archive does not fail with status 1"

  rm -f "$work/packed.lpk"
  (cd "$replays" && "$program" pack "$work/packed.lpk" race.rpl grid.rpl >/dev/null) ||
    fail "$how: packing fails"
  if ! { undated "$work/packed.lpk" "$work/packed.undated" &&
         cmp -s "$work/expected.undated" "$work/packed.undated"; }; then
    fail "$how: the packed archive differs from lappak's of the same replays, dates aside"
  fi
  for name in race grid; do
    if ! { "$program" cat "$work/packed.lpk" "$name" >"$work/out.rpl" &&
           cmp -s "$replays/$name.rpl" "$work/out.rpl"; }; then
      fail "$how: the packed $name.rpl does not decode to the replay's bytes"
    fi
  done
}

# The C++ example over lpk.hpp: the same listing, the same replay.
check_cpp_example() {  # check_cpp_example HOW PROGRAM
  how=$1 program=$2
  "$program" list "$archive" >"$work/listing" 2>&1 || fail "$how: listing fails"
  awk '{ print $1, $2, $3 }' "$work/listing" | cmp -s - "$work/expected-listing" ||
    fail "$how: the listing differs from lappak -v's: $(cat "$work/listing")"
  rm -f "$work/out.rpl"
  if ! { "$program" extract "$archive" grid "$work/out.rpl" &&
         cmp -s "$work/unpacked/grid.rpl" "$work/out.rpl"; }; then
    fail "$how: the replay extracted to a file differs from lapunpak's"
  fi
  "$program" extract "$archive" absent "$work/out.rpl" 2>/dev/null
  [ $? -eq 1 ] || fail "$how: a missing entry does not fail with status 1"
}

needs_shared_library() {  # needs_shared_library PROGRAM: prints 1 or 0
  readelf -d "$1" | grep -c 'NEEDED.*liblpk'
}

for linkage in shared static; do
  case $linkage in shared) static=OFF ;; static) static=ON ;; esac
  dir=$work/example-$linkage
  if ! quietly "$cmake" -S "$source/examples" -B "$dir" -G "$generator" \
       -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
       -DCMAKE_PREFIX_PATH="$prefix" -DLPK_EXAMPLE_STATIC="$static"; then
    fail "find_package(lpk): configuring examples/ ($linkage) fails"
    continue
  fi
  quietly "$cmake" --build "$dir" || { fail "find_package(lpk): building examples/ ($linkage) fails"; continue; }
  case $linkage in
    shared) [ "$(needs_shared_library "$dir/list_and_extract")" -eq 1 ] ||
              fail "lpk::lpk does not link the shared library" ;;
    static) [ "$(needs_shared_library "$dir/list_and_extract")" -eq 0 ] ||
              fail "lpk::lpk_static links the shared library" ;;
  esac
  check_example "find_package(lpk), $linkage" "$dir/list_and_extract"
  check_cpp_example "find_package(lpk), $linkage, C++" "$dir/list_and_extract_cpp"
done

# Plain cc lines from pkg-config: the shared library, and the static one
# with what --static adds for it (the C++ runtime, threads).
if command -v pkg-config >/dev/null 2>&1; then
  pc() { PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config "$@"; }
  if cflags_pc=$(pc --cflags lpk) && libs=$(pc --libs lpk) && static_libs=$(pc --libs --static lpk); then
    # shellcheck disable=SC2086 # the flags are words
    if quietly "$cc" $cflags $cflags_pc "$source/examples/list_and_extract.c" $libs \
         -Wl,-rpath,"$prefix/$libdir" -o "$work/shared"; then
      check_example "pkg-config" "$work/shared"
    else
      fail "pkg-config: compiling the example fails"
    fi
    # shellcheck disable=SC2086
    if quietly "$cc" $cflags $cflags_pc "$source/examples/list_and_extract.c" \
         -Wl,-Bstatic $static_libs -Wl,-Bdynamic -o "$work/static"; then
      [ "$(needs_shared_library "$work/static")" -eq 0 ] ||
        fail "pkg-config --static: the example links the shared library"
      check_example "pkg-config --static" "$work/static"
    else
      fail "pkg-config --static: compiling the example fails"
    fi
  else
    fail "pkg-config does not know lpk"
  fi
else
  echo "note: pkg-config is not installed; the compiler lines it gives are not checked"
fi

# The Python example over the package installed into a virtual environment
# with no index to reach, the package loading the installed library, not
# the build's.
check_python_example() {
  python=/usr/bin/python3
  # An interpreter built without the sanitizers cannot load a library built
  # with them.
  case "$cflags" in
    *-fsanitize=*)
      echo "note: the library is built with the sanitizers; the Python example is not checked"
      return
      ;;
  esac
  venv=$work/venv
  if ! "$python" -m venv --system-site-packages "$venv" >"$work/venv.log" 2>&1; then
    if [ ! -x "$python" ] || grep -q ensurepip "$work/venv.log"; then
      echo "note: python3-venv is not installed; the Python example is not checked"
      checked="find_package and pkg-config"
    else
      cat "$work/venv.log"
      fail "python: making a virtual environment fails"
    fi
    return
  fi
  PIP_NO_INDEX=1 quietly "$venv/bin/python" -m pip install --disable-pip-version-check \
    "$source/bindings/python" || { fail "python: installing bindings/python fails"; return; }
  library=$prefix/$libdir/liblpk.so.1
  # A script's own folder, not the working one, leads Python's path, so
  # the lpk imported is the installed package wherever the example runs.
  cat >"$work/python-example" <<EOF_WRAPPER
#!/bin/sh
LPK_LIBRARY="$library" PYTHONDONTWRITEBYTECODE=1 exec "$venv/bin/python" \\
  "$source/examples/list_and_extract.py" "\$@"
EOF_WRAPPER
  chmod +x "$work/python-example"
  loaded=$(cd "$work" && LPK_LIBRARY="$library" "$venv/bin/python" -c '
import lpk, lpk._native
lpk._native.lib()
print(lpk.__file__)
print("".join(line for line in open("/proc/self/maps") if "liblpk" in line))')
  case $loaded in
    "$venv"/*) ;;
    *) fail "python: lpk is imported from $(echo "$loaded" | head -n 1), not from the virtual environment" ;;
  esac
  echo "$loaded" | grep -q "$library" ||
    fail "python: the package does not load $library: $loaded"
  echo "$loaded" | grep -q "$build/liblpk" && fail "python: the package loads the build's library"
  check_example "python" "$work/python-example"
}
checked="find_package, pkg-config and Python"
check_python_example

[ "$status" -eq 0 ] && echo "ok: the installed library, through $checked"
exit "$status"
