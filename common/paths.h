// Splitting a path into drive, directory, name and extension, and joining
// the parts again, the way a default extension is applied.
//
// Host paths keep their full length. The short 8.3 widths apply only where a
// name meets the archive format: the stored entry name and the patterns
// matched against stored names (see StoredNameWidths).
#pragma once

#include <string>

struct PathParts {
  std::string drive;      // "c:" or empty
  std::string directory;  // up to and including the last "\" or "/"
  std::string name;
  std::string extension;  // from the last "." of the final component, "." included
};

PathParts SplitPath(const std::string& path);
// Adds a ":" after a drive letter, a "\" after a directory that ends in
// neither separator and a "." before an extension that lacks one.
std::string MergePath(const PathParts& parts);

// The widths of a name stored in an archive: 8 characters of name, and an
// extension of 4 with its ".".
constexpr size_t kStoredNameWidth = 8;
constexpr size_t kStoredExtensionWidth = 4;

// Name and extension cut to the stored widths and joined ("race1.rpl"). A
// cut never splits a UTF-8 sequence: the part may come out shorter.
std::string StoredName(const PathParts& parts);
// Whether name and extension are stored as they are, without a cut.
bool FitsStoredName(const PathParts& parts);

// A path with an empty extension given default_extension (".rpl", ".lpk").
std::string WithDefaultExtension(const std::string& path, const char* default_extension);

bool IsPathSeparator(char c);
std::string ToLower(const std::string& text);
