// The rules of the host layer that need no system call: separators, DOS
// wildcards and the case-insensitive resolution of a path. The system
// sections call them with their own directory access.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace lpk::host {

// "\" and "/" both separate components; POSIX systems know only "/".
std::string PathWithSlashes(const std::string& path);

// The length of the longest start of text that has at most width bytes and
// does not end inside a UTF-8 sequence: where a host name is cut to the
// stored 8.3 form, so that the cut name is still a name a desktop can show.
size_t Utf8CutLength(const std::string& text, size_t width);

// True for an ASCII letter-case-blind equality; other bytes compare exactly.
bool NamesEqualIgnoringCase(const std::string& a, const std::string& b);

// Matches a file name against a DOS wildcard pattern without regard to ASCII
// case. Name and pattern are each split at their last "."; "*" matches the
// rest of its part, "?" matches one character or nothing at the end of its
// part, so "*.*" matches every name.
bool WildcardMatch(const std::string& name, const std::string& pattern);

// Splits a path after the last of the given separator characters: the
// directory part keeps its separator ("" when there is none).
void SplitFinalComponent(const std::string& path, const char* separators, std::string* directory,
                         std::string* name);

// Puts a name into a directory: "" stays the current directory, and a
// directory that already ends in a separator or a drive ":" gets none added.
std::string JoinDirectory(const std::string& directory, const std::string& name, char separator);

// The names of one directory, found by their ASCII-lower-case form: each
// lower-case form leads to the names that share it, in byte order, so the
// first of them is the one a case-blind lookup picks.
struct FolderIndex {
  std::unordered_map<std::string, std::vector<std::string>> by_folded_name;
};

std::string FoldCase(const std::string& name);
void FolderIndexAdd(FolderIndex* index, const std::string& name);
void FolderIndexRemove(FolderIndex* index, const std::string& name);
// The first name in byte order that equals wanted ignoring ASCII case, or "".
std::string FolderIndexFind(const FolderIndex& index, const std::string& wanted);

// What the resolution needs to know of the file system. exists is true when
// an entry of any kind is there as written; find gives the first entry name
// of a directory ("." for the current one) in byte order that equals a name
// without regard to ASCII case ("" when there is none), and is false when the
// directory cannot be read.
struct DirectoryAccess {
  void* context = nullptr;
  bool (*exists)(void* context, const std::string& path) = nullptr;
  bool (*find)(void* context, const std::string& directory, const std::string& name,
               std::string* match) = nullptr;
};

// Resolves a "/"-separated path without regard to ASCII case. The path is
// kept when it exists as written; otherwise each component that does not
// exist is replaced by the first entry of its directory, in byte order,
// whose name equals it ignoring case. From the first component that cannot
// be resolved on, the rest is kept as written, so a new file gets the name
// as given inside its resolved directory.
std::string ResolvePathCase(const std::string& path, const DirectoryAccess& access);
// The same for a path already known not to exist as written, which is then
// not asked about again.
std::string ResolveMissingPathCase(const std::string& path, const DirectoryAccess& access);

}  // namespace lpk::host
