#include "lpk/names.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "lpk/archive.h"
#include "lpk/hash.h"
#include "platform/path_rules.h"

namespace lpk::core {

using namespace lpk::host;

namespace {

// Name and extension cut to the stored widths and joined ("race1.rpl"),
// never inside a UTF-8 sequence: a part may come out shorter.
std::string StoredName(const PathParts& parts) {
  return parts.name.substr(0, Utf8CutLength(parts.name, kStoredNameWidth)) +
         parts.extension.substr(0, Utf8CutLength(parts.extension, kStoredExtensionWidth));
}

PathParts ReplayParts(const std::string& path) {
  PathParts parts = SplitPath(path);
  if (parts.extension.empty()) parts.extension = kReplayExtension;
  return parts;
}

// Writes the argument's part into the pattern from *cursor on; a "*" fills
// the rest of the part's width with the "?"s already there.
void PutPatternPart(const std::string& part, size_t width, std::string* pattern, size_t* cursor) {
  size_t start = *cursor;
  // The part is cut as a stored name is, never inside a UTF-8 sequence.
  size_t length = Utf8CutLength(part, width);
  for (size_t i = 0; i < length; ++i) {
    if (part[i] == '*') {
      *cursor = start + width;
      return;
    }
    (*pattern)[(*cursor)++] = part[i];
  }
}

}  // namespace

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

std::string ToLower(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool HasWildcard(const std::string& text) { return text.find_first_of("?*") != std::string::npos; }

PathParts SplitPath(const std::string& path) {
  PathParts parts;
  size_t start = path.find_first_not_of(' ');
  if (start == std::string::npos) return parts;
  std::string rest = path.substr(start);
  if (rest.size() >= 2 && rest[1] == ':') {
    parts.drive = rest.substr(0, 2);
    rest.erase(0, 2);
  }
  size_t last_separator = rest.find_last_of("\\/");
  if (last_separator != std::string::npos) {
    parts.directory = rest.substr(0, last_separator + 1);
    rest.erase(0, last_separator + 1);
  }
  size_t dot = rest.find_last_of('.');
  if (dot != std::string::npos) {
    parts.extension = rest.substr(dot);
    rest.erase(dot);
  }
  parts.name = rest;
  return parts;
}

std::string MergePath(const PathParts& parts) {
  std::string path;
  if (!parts.drive.empty()) {
    path += parts.drive;
    if (parts.drive.back() != ':') path += ':';
  }
  if (!parts.directory.empty()) {
    path += parts.directory;
    if (!IsPathSeparator(parts.directory.back())) path += '\\';
  }
  path += parts.name;
  if (!parts.extension.empty()) {
    if (parts.extension.front() != '.') path += '.';
    path += parts.extension;
  }
  return path;
}

std::string WithDefaultExtension(const std::string& path, const char* default_extension) {
  PathParts parts = SplitPath(path);
  if (parts.extension.empty()) parts.extension = default_extension;
  return MergePath(parts);
}

std::string StoredNameFor(const std::string& path) {
  return ToLower(StoredName(ReplayParts(path)));
}

bool FitsStoredName(const std::string& path) {
  PathParts parts = ReplayParts(path);
  return parts.name.size() <= kStoredNameWidth && parts.extension.size() <= kStoredExtensionWidth;
}

bool SameStoredName(const std::string& a, const std::string& b) { return ToLower(a) == ToLower(b); }

std::string MatchPattern(const std::string& argument) {
  if (!HasWildcard(argument)) return StoredNameFor(argument);
  PathParts parts = ReplayParts(argument);
  std::string pattern(kStoredNameLimit, '?');
  size_t cursor = 0;
  PutPatternPart(parts.name, kStoredNameWidth, &pattern, &cursor);
  PutPatternPart(parts.extension, kStoredExtensionWidth, &pattern, &cursor);
  pattern.resize(cursor);
  return ToLower(pattern);
}

std::vector<std::string> BuildMatchPatterns(const std::vector<std::string>& arguments,
                                            bool all_entries) {
  // Looked up by their lower case, as SameStoredName compares: a league's
  // thousands of names are not each compared with every other.
  std::vector<std::string> patterns;
  std::unordered_set<std::string> known;
  auto append = [&patterns, &known](const std::string& pattern) {
    if (known.insert(ToLower(pattern)).second) patterns.push_back(pattern);
  };
  for (const std::string& argument : arguments) append(MatchPattern(argument));
  if (all_entries && arguments.empty()) append(MatchPattern("*.*"));
  return patterns;
}

bool MatchName(const std::string& stored_name, const std::string& stored_pattern) {
  const char* name = stored_name.c_str();
  const char* pattern = stored_pattern.c_str();
  // The name's extension starts at its last ".": a stored name whose name
  // part holds a "." of its own ("race.202.rpl") still has the extension
  // ".rpl", so that "*.*" selects it.
  const char* last_dot = std::strrchr(name, '.');
  char separator = '.';
  size_t n = 0;
  size_t p = 0;
  for (;;) {
    if (name[n] == '\0' && separator == '.') {
      // A stored name without a "." has an empty extension: what is left of
      // the pattern may only be "?"s around one ".".
      while (pattern[p] == '?') ++p;
      if (pattern[p] == '.') ++p;
      while (pattern[p] == '?') ++p;
      return pattern[p] == '\0';
    }
    bool at_separator = separator == '.' ? name + n == last_dot : name[n] == '\0';
    if (at_separator) {
      while (pattern[p] == '?') ++p;
      if (pattern[p] != name[n]) return false;
    } else if (pattern[p] != '?' && pattern[p] != name[n]) {
      return false;
    }
    if (pattern[p] == '.') separator = '\0';
    if (name[n] == '\0' && pattern[p] == '\0') return true;
    ++n;
    ++p;
    if (name[n] == '\0' && pattern[p] == '\0') return true;
  }
}

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name.size() > kStoredNameLimit) return false;
  if (name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

std::string GeneratedShortName(const std::string& stored, unsigned number) {
  const size_t dot = stored.rfind('.');
  const std::string base = dot == std::string::npos ? stored : stored.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : stored.substr(dot);
  const std::string suffix = "~" + std::to_string(number);
  const size_t width = kStoredNameWidth - std::min(suffix.size(), kStoredNameWidth);
  return base.substr(0, Utf8CutLength(base, width)) + suffix + extension;
}

namespace {

uint64_t NameHash(const std::string& stored) { return HashOf(stored.data(), stored.size()); }

}  // namespace

void KeepName(TakenNames* names, const std::string& stored) {
  names->kept.push_back(NameHash(stored));
}

void SortKeptNames(TakenNames* names) { std::sort(names->kept.begin(), names->kept.end()); }

bool TakeName(TakenNames* names, const std::string& stored) {
  if (std::binary_search(names->kept.begin(), names->kept.end(), NameHash(stored))) return false;
  return names->taken.insert(stored).second;
}

std::string TakeFreeName(TakenNames* names, const std::string& stored, bool fits) {
  if (fits && TakeName(names, stored)) return stored;
  unsigned& number = names->last_number[stored];
  for (;;) {
    std::string candidate = GeneratedShortName(stored, ++number);
    if (TakeName(names, candidate)) return candidate;
  }
}

}  // namespace lpk::core
