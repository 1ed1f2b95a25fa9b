/*
 * Takes paths apart and joins them again as plain text, without asking the file system. SplitPath
 * supplies the parts: MergePath makes a full host path of them, while StoredName and
 * FitsStoredName apply the short widths of archive names.
 */
#include "common/paths.h"

#include "platform/path_rules.h"

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// Changes only A to Z; the bytes of other UTF-8 characters stay as they are.
std::string ToLower(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

PathParts SplitPath(const std::string& path) {
  PathParts parts;
  size_t start = path.find_first_not_of(' ');
  if (start == std::string::npos) return parts;
  std::string rest = path.substr(start);
  if (rest.size() >= 2 && rest[1] == ':') {
    parts.drive = rest.substr(0, 2);
    rest.erase(0, 2);
  }
  // The directory comes off before the "." is looked for, so that c:\laps.old\race1 has no
  // extension.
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

// The "." counts towards the extension's 4: longrace12.rpl becomes longrace.rpl.
std::string StoredName(const PathParts& parts) {
  return parts.name.substr(0, Utf8CutLength(parts.name, kStoredNameWidth)) +
         parts.extension.substr(0, Utf8CutLength(parts.extension, kStoredExtensionWidth));
}

// Counts bytes, so a letter of two UTF-8 bytes takes two of the 8.
bool FitsStoredName(const PathParts& parts) {
  return parts.name.size() <= kStoredNameWidth &&
         parts.extension.size() <= kStoredExtensionWidth;
}

std::string WithDefaultExtension(const std::string& path, const char* default_extension) {
  PathParts parts = SplitPath(path);
  // A lone "." at the end is an extension too, so "race1." gets no default.
  if (parts.extension.empty()) parts.extension = default_extension;
  return MergePath(parts);
}
