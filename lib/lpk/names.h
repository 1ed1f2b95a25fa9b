// Names in an archive: how a replay's path becomes its stored name, and how
// the names and patterns of a command line select stored names.
//
// Host paths keep their full length. The short 8.3 widths apply only where a
// name meets the archive format: the stored name and the patterns matched
// against stored names. Either "\" or "/" separates directories, and a path
// may begin with a drive ("c:").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace lpk::core {

// The widths of a stored name: 8 characters of name, and an extension of 4
// with its ".".
inline constexpr size_t kStoredNameWidth = 8;
inline constexpr size_t kStoredExtensionWidth = 4;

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
// A path with an empty extension given default_extension (kReplayExtension,
// kArchiveExtension).
std::string WithDefaultExtension(const std::string& path, const char* default_extension);
bool IsPathSeparator(char c);
// ASCII letters only: stored names are compared byte for byte otherwise.
std::string ToLower(const std::string& text);
bool HasWildcard(const std::string& text);

// The name a replay at path is stored under: its name and extension
// (kReplayExtension when it has none) cut to the stored widths, lower case.
// A cut never splits a UTF-8 sequence: a part may come out shorter.
std::string StoredNameFor(const std::string& path);
// Whether the replay's name and extension are stored without a cut. A cut
// name may be shared by other replays: it neither replaces an entry nor
// names one to delete.
bool FitsStoredName(const std::string& path);
// Whether two stored names name the same entry: case does not count.
bool SameStoredName(const std::string& a, const std::string& b);

// The pattern an argument selects stored names with, lower case: a plain
// name is its stored name; in a wildcard pattern the positions a "*" skips
// keep a "?", so "r*" becomes "r???????.rpl".
std::string MatchPattern(const std::string& argument);
// The patterns of the arguments in order, none twice (without regard to
// case). With all_entries and no arguments, the one pattern "????????.???"
// that selects every entry.
std::vector<std::string> BuildMatchPatterns(const std::vector<std::string>& arguments,
                                            bool all_entries);
// Whether a stored name (lower case) matches a pattern of MatchPattern.
bool MatchName(const std::string& name, const std::string& pattern);

// Whether a stored name can name nothing but a file in the folder it is
// extracted into: not empty, at most kStoredNameLimit bytes, no "." or "..",
// no separator, drive colon or control character.
bool IsPlainFileName(const std::string& name);

// The short name generated for a stored name that is taken in an archive
// with an extension block: its first characters, "~", the number and its
// extension, within the stored widths (a cut never splits a UTF-8
// character): "2026-03-.rpl" and 1 give "2026-0~1.rpl".
std::string GeneratedShortName(const std::string& stored, unsigned number);

// The stored names (lower case) an archive's next state holds, for giving
// replays known by their long names free ones: the names of the entries it
// keeps as a sorted hash of each, 8 bytes an entry (a name whose hash
// meets one counts as taken: at worst a replay gets a generated name it
// did not need), and the names taken since.
struct TakenNames {
  std::vector<uint64_t> kept;
  std::unordered_set<std::string> taken;
  std::unordered_map<std::string, unsigned> last_number;  // tried for each stored form
};

// Adds the stored name of an entry kept; SortKeptNames once all are in.
void KeepName(TakenNames* names, const std::string& stored);
void SortKeptNames(TakenNames* names);
// Takes the stored name when it is free; false when it is taken.
bool TakeName(TakenNames* names, const std::string& stored);
// The stored name itself when fits and it is free, else the first free
// generated one; numbers tried for a stored form are not tried again.
std::string TakeFreeName(TakenNames* names, const std::string& stored, bool fits);

}  // namespace lpk::core
