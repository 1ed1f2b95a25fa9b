/*
 * Compares, splits and joins file names, and finds the spelling a path has on disk when its letter
 * case differs. Case is folded for the letters A to Z only, so the other bytes of a name must
 * match exactly. The folder index files names under their folded form, each list sorted and
 * without duplicates; adding and removing keep that order, and finding relies on it. Path lookup
 * reaches the file system only through the caller's DirectoryAccess callbacks, asking first for
 * the path as written and then correcting it from the left.
 */
#include "platform/path_rules.h"

#include <algorithm>

namespace lpk::host {

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// One part of a name (before or after the last ".") against the same part of
// the pattern.
bool PartMatches(const std::string& name, const std::string& pattern) {
  size_t at = 0;
  for (char wanted : pattern) {
    // Whatever the pattern holds after "*" is not looked at: "a*z" matches "abc".
    if (wanted == '*') return true;
    if (at == name.size()) {
      if (wanted == '?') continue;  // "?" matches nothing at the end
      return false;
    }
    if (wanted != '?' && LowerAscii(wanted) != LowerAscii(name[at])) return false;
    ++at;
  }
  return at == name.size();
}

void SplitAtLastDot(const std::string& text, std::string* base, std::string* extension) {
  size_t dot = text.rfind('.');
  if (dot == std::string::npos) {
    *base = text;
    extension->clear();
    return;
  }
  *base = text.substr(0, dot);
  *extension = text.substr(dot + 1);
}

bool IsSpecialComponent(const std::string& component) {
  return component == "." || component == "..";
}

}  // namespace

std::string PathWithSlashes(const std::string& path) {
  std::string converted = path;
  for (char& c : converted) {
    if (c == '\\') c = '/';
  }
  return converted;
}

size_t Utf8CutLength(const std::string& text, size_t width) {
  // Past this line text[width] exists, so the loop may read the first byte to be dropped.
  if (text.size() <= width) return text.size();
  // A UTF-8 sequence has at most three continuation bytes (10xxxxxx); a name
  // in another encoding is never cut back further than that.
  size_t cut = width;
  // With "a" and a two-byte letter (61 C3 A9) and width 2, A9 is a continuation byte, so the cut
  // moves back to C3 and 1 is returned.
  for (int backed = 0; backed < 3 && cut > 0; ++backed) {
    if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80) break;
    --cut;
  }
  return cut;
}

std::string FoldCase(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) c = LowerAscii(c);
  return folded;
}

void FolderIndexAdd(FolderIndex* index, const std::string& name) {
  std::vector<std::string>& names = index->by_folded_name[FoldCase(name)];
  auto at = std::lower_bound(names.begin(), names.end(), name);
  if (at == names.end() || *at != name) names.insert(at, name);
}

void FolderIndexRemove(FolderIndex* index, const std::string& name) {
  auto found = index->by_folded_name.find(FoldCase(name));
  if (found == index->by_folded_name.end()) return;
  std::vector<std::string>& names = found->second;
  auto at = std::lower_bound(names.begin(), names.end(), name);
  if (at != names.end() && *at == name) names.erase(at);
  // An emptied list must go with its key, since FolderIndexFind takes front() of any list it
  // finds.
  if (names.empty()) index->by_folded_name.erase(found);
}

// Of several spellings the first in byte order is returned, "README" before "readme"; an empty
// string means none.
std::string FolderIndexFind(const FolderIndex& index, const std::string& wanted) {
  auto found = index.by_folded_name.find(FoldCase(wanted));
  return found == index.by_folded_name.end() ? std::string() : found->second.front();
}

bool NamesEqualIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Both parts must match, and a missing extension counts as empty: "*.*" matches "readme", but "*"
// does not match "a.txt".
bool WildcardMatch(const std::string& name, const std::string& pattern) {
  std::string name_base, name_extension, pattern_base, pattern_extension;
  SplitAtLastDot(name, &name_base, &name_extension);
  SplitAtLastDot(pattern, &pattern_base, &pattern_extension);
  return PartMatches(name_base, pattern_base) && PartMatches(name_extension, pattern_extension);
}

// The separator stays with the directory, so the two results joined give the path back; "a/b/" has
// an empty name.
void SplitFinalComponent(const std::string& path, const char* separators, std::string* directory,
                         std::string* name) {
  size_t last = path.find_last_of(separators);
  size_t name_start = (last == std::string::npos) ? 0 : last + 1;
  *directory = path.substr(0, name_start);
  *name = path.substr(name_start);
}

std::string JoinDirectory(const std::string& directory, const std::string& name, char separator) {
  if (directory.empty()) return name;
  char last = directory.back();
  // After a drive's colon a separator would change the meaning: "C:x" is relative to the drive's
  // current folder, "C:\x" is not.
  if (last == '/' || last == '\\' || last == ':') return directory + name;
  return directory + separator + name;
}

std::string ResolvePathCase(const std::string& path, const DirectoryAccess& access) {
  if (path.empty() || access.exists(access.context, path)) return path;
  return ResolveMissingPathCase(path, access);
}

std::string ResolveMissingPathCase(const std::string& path, const DirectoryAccess& access) {
  if (path.empty()) return path;
  // Most often only the final name is missing, in a folder that exists as
  // written: the folder's listing answers at once, and no component is
  // asked about again.
  std::string folder, final_name;
  SplitFinalComponent(path, "/", &folder, &final_name);
  std::string match;
  if (!final_name.empty() && !IsSpecialComponent(final_name) &&
      access.find(access.context, folder.empty() ? std::string(".") : folder, final_name, &match)) {
    // A find that succeeds with an empty match also settles it: the name is kept as written.
    return folder + (match.empty() ? final_name : match);
  }
  std::string resolved;
  size_t at = 0;
  while (at < path.size()) {
    if (path[at] == '/') {
      resolved += '/';
      ++at;
      continue;
    }
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string component = path.substr(at, end - at);
    // Asked below the part already corrected: for "Data/Maps" with "data" on disk, the second
    // question is about "data/Maps".
    if (!IsSpecialComponent(component) && !access.exists(access.context, resolved + component)) {
      std::string directory = resolved.empty() ? std::string(".") : resolved;
      std::string match;
      if (!access.find(access.context, directory, component, &match) || match.empty()) {
        // Nothing below an unmatched component can be looked up, so the rest is kept as written.
        return resolved + path.substr(at);
      }
      component = match;
    }
    resolved += component;
    at = end;
  }
  return resolved;
}

}  // namespace lpk::host
