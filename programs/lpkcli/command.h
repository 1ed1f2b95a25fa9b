// The commands of lpk and what they share: the settings the options chose,
// the exit statuses, an archive opened for reading, and the choice of
// entries by name patterns.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lpk.hpp"
#include "lpkcli/report.h"

namespace lpkcli {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

enum class OverwritePolicy { kAsk, kForce, kKeep };

struct Settings {
  int threads = 1;
  OverwritePolicy overwrite = OverwritePolicy::kAsk;
  std::string directory;  // extract: the target folder; empty for the current one
  bool recursive = false;
  bool long_list = false;
  bool json = false;
  bool sync = false;          // extract: everything on the disk before success
  bool classic = false;       // add: the classic archive, without the block
  bool stored_names = false;  // extract: under the 8.3 names, into one folder
};

using Operands = std::vector<std::string>;

int AddCommand(const Settings& settings, const Operands& operands);
int ExtractCommand(const Settings& settings, const Operands& operands);
int ListCommand(const Settings& settings, const Operands& operands);
int TestCommand(const Settings& settings, const Operands& operands);
int CatCommand(const Settings& settings, const Operands& operands);
int DeleteCommand(const Settings& settings, const Operands& operands);
int CheckCommand(const Settings& settings, const Operands& operands);
int InfoCommand(const Settings& settings, const Operands& operands);
int UpgradeCommand(const Settings& settings, const Operands& operands);

// The archive argument with ".lpk" added when it has no extension.
std::string ArchivePath(const std::string& argument);
// A replay argument as given when something of that name exists, else with
// ".rpl" added when it has no extension.
std::string ReplayPath(const std::string& argument);

// The bytes of the replays at the paths, for the progress display; a file
// that cannot be read counts nothing (its packing says why).
int64_t TotalSize(const std::vector<std::string>& paths);

// A stored name safe to print: in a UTF-8 locale as the characters its
// UTF-8 spells, elsewhere printable ASCII alone; a control character or a
// byte that spells nothing there becomes "?".
std::string ShownName(const std::string& stored_name);
// True when the text is UTF-8 of printable characters alone.
bool IsPrintableUtf8(const std::string& text);

// An entry as lpk shows it: its record and its long name (the stored name
// where the archive keeps none) safe to print.
struct ShownEntry {
  lpk::EntryInfo info;
  std::string shown;
};

// What lpk shows of entry index of a Reader or an Update: made when it is
// needed, rather than held for every entry of a large archive.
template <class Archive>
ShownEntry ShownEntryOf(const Archive& archive, size_t index) {
  ShownEntry entry;
  entry.info = archive.Entry(index);
  entry.shown = ShownName(entry.info.long_name);
  return entry;
}

// An archive open for reading; what lpk shows of an entry is At(index).
struct ArchiveView {
  std::string path;
  lpk::Reader reader;

  ShownEntry At(size_t index) const { return ShownEntryOf(reader, index); }
  // Ticks the progress bar with the entry's name, read only while a bar is
  // drawn: the ticks come for every entry.
  void Tick(size_t index) const {
    if (ProgressDrawn()) TickProgress(At(index).shown);
  }
};

// Opens the archive and reads its directory, or reports why not.
bool OpenOrReport(const std::string& path, ArchiveView* view);

// True when a name operand is a pattern: "*", "?" or "[" in it.
bool IsNamePattern(const std::string& operand);

// The names an entry is selected by.
struct EntryNames {
  std::string stored;
  std::string long_name;  // the stored name where the archive keeps none
  bool has_extras = false;
};

// The entries (indexes, in archive order) of the count whose names
// names_of gives that the name operands select, patterns matched as the
// shell matches them, without regard to case, against the long and the
// stored name; every entry when there are none. A pattern that selects
// nothing is reported ("not found in the archive") and makes *all_found
// false.
std::vector<size_t> SelectEntries(const std::string& archive, size_t count,
                                  const std::function<EntryNames(size_t)>& names_of,
                                  const Operands& patterns, bool* all_found);

// As above over the entries of a Reader or an Update.
template <class Archive>
std::vector<size_t> SelectEntries(const std::string& path, const Archive& archive,
                                  const Operands& patterns, bool* all_found) {
  auto names_of = [&archive](size_t i) {
    lpk::EntryInfo info = archive.Entry(i);
    return EntryNames{std::move(info.name), std::move(info.long_name), info.has_extras};
  };
  return SelectEntries(path, archive.Count(), names_of, patterns, all_found);
}

// The share of the raw size that packing saved, in whole percent rounded
// down (negative for an entry that grew; 0 for nothing at all).
int SavedPercent(int64_t raw_size, int64_t packed_size);

// "a.lpk: race1.rpl", the subject of a message about an entry.
std::string EntrySubject(const std::string& archive, const ShownEntry& entry);

}  // namespace lpkcli
