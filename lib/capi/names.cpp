// The name rules of lib/lpk/names.h on the C face; a null string is taken
// as an empty one.
#include <string>

#include "capi/classic_text.h"
#include "capi/errors.h"
#include "lpk.h"
#include "lpk/names.h"

namespace lpk::capi {

// Turns the caller's C strings into std::string through TextOf, passes them to the core name
// functions, and gives back either an int answer or text written out by CopyOut. The calls keep no
// state here, so their order does not matter. The one rule worked out in place is the printable
// form: a byte outside 0x20 to 0x7E becomes '?', so the bytes 41 09 42 show as "A?B".
std::string PrintableName(const std::string& name) {
  std::string shown;
  for (unsigned char c : name) shown += (c >= 0x20 && c < 0x7F) ? char(c) : '?';
  return shown;
}

namespace {

std::string TextOf(const char* text) { return text != nullptr ? text : ""; }

}  // namespace
}  // namespace lpk::capi

using lpk::capi::CopyOut;
using lpk::capi::TextOf;

extern "C" {

size_t lpk_stored_name(const char* path, char* out, size_t size) {
  return CopyOut(lpk::core::StoredNameFor(TextOf(path)), out, size);
}

int lpk_stored_name_fits(const char* path) { return lpk::core::FitsStoredName(TextOf(path)); }

int lpk_same_stored_name(const char* a, const char* b) {
  return lpk::core::SameStoredName(TextOf(a), TextOf(b));
}

int lpk_has_wildcard(const char* text) { return lpk::core::HasWildcard(TextOf(text)); }

size_t lpk_name_pattern(const char* argument, char* out, size_t size) {
  return CopyOut(lpk::core::MatchPattern(TextOf(argument)), out, size);
}

int lpk_name_matches(const char* stored_name, const char* pattern) {
  return lpk::core::MatchName(TextOf(stored_name), TextOf(pattern));
}

// The temporary behind c_str() lives until the whole return expression is done, so the pointer
// holds for the call.
size_t lpk_default_extension(const char* path, const char* extension, char* out, size_t size) {
  return CopyOut(lpk::core::WithDefaultExtension(TextOf(path), TextOf(extension).c_str()), out,
                 size);
}

size_t lpk_printable_name(const char* stored_name, char* out, size_t size) {
  return CopyOut(lpk::capi::PrintableName(TextOf(stored_name)), out, size);
}

int lpk_plain_file_name(const char* stored_name) {
  return lpk::core::IsPlainFileName(TextOf(stored_name));
}

}  // extern "C"
