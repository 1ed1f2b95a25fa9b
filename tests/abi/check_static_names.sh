#!/bin/sh
# Every external name the static library defines is in namespace lpk (or is
# the standard library's, instantiated from its headers), except the lpk_*
# calls of lpk.h: a program linking liblpk.a can then define any name of its
# own outside namespace lpk without clashing with the library's.
# Names are read mangled, which says the namespace without a return type or
# template arguments in the way:
#   _ZN3lpk...          lpk::...               (also after the prefixes of a
#   _ZNSt..., _ZSt...   std::...                vtable, typeinfo, guard
#   _ZN9__gnu_cxx...    __gnu_cxx::...          variable or TLS wrapper, or a
#                                               local static's _ZZ)
#   _ZNS[absiod]...     std::allocator, std::basic_string and the other
#                       members of std that the mangling abbreviates
#   _ZnwmPv, _ZnamPv,   the placement forms of operator new and delete,
#   _ZdlPvS_, _ZdaPvS_  inline in <new> and kept out of line by an
#                       unoptimised build
#   lpk_*               the C calls
#   _ZN<n>lpk_...       members of the handles lpk.h declares (struct
#                       lpk_reader, lpk_update), such as their destructors
#   DW.ref.__gxx_personality_v0
#                       the compiler's hidden pointer to the C++ runtime's
#                       exception personality, one in every object with
#                       unwinding tables
# AddressSanitizer's __odr_asan_gen_ names are checked by the name they
# guard.
# Usage: check_static_names.sh NM STATIC_LIBRARY

[ "$#" -eq 2 ] || { echo "usage: $0 NM STATIC_LIBRARY" >&2; exit 2; }
nm=$1 library=$2

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT INT TERM

"$nm" --defined-only --extern-only "$library" >"$work/nm" 2>"$work/nm.err" ||
  { cat "$work/nm.err"; echo "FAIL: $nm cannot read $library"; exit 1; }
awk 'NF >= 3 { print $3 }' "$work/nm" | sed 's/^__odr_asan_gen_//' | sort -u >"$work/names"
[ -s "$work/names" ] || { echo "FAIL: $library defines no external name"; exit 1; }

# What is left of a mangled name once the entity it belongs to is reached.
sed -e 's/^_Z\(T[VISTHW]\|GV\)/_Z/' -e 's/^_ZZ/_Z/' -e 's/^_ZN[rVKOR]*/_ZN/' "$work/names" |
  paste "$work/names" - |
  awk '{ name = $1; entity = $2
         if (name ~ /^lpk_/ || name == "DW.ref.__gxx_personality_v0") next
         if (name ~ /^_Z(nwmPv|namPv|dlPvS_|daPvS_)$/) next
         if (entity ~ /^_ZN(3lpk|St|S[absiod]|9__gnu_cxx|[0-9]+lpk_)/ || entity ~ /^_ZS[tabsiod]/) next
         print name }' >"$work/outside"

if [ -s "$work/outside" ]; then
  echo "FAIL: liblpk.a defines names outside namespace lpk:"
  if command -v c++filt >/dev/null 2>&1; then c++filt <"$work/outside"; else cat "$work/outside"; fi
  exit 1
fi
echo "ok: liblpk.a defines $(wc -l <"$work/names") external names, none outside namespace lpk but the C face's calls and handles"
