// The commands of lpk and what they share: the settings the options chose,
// the exit statuses, and the choice of entries by name patterns.
#pragma once

#include <string>
#include <vector>

#include "lpkcli/archive_access.h"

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

// The archive argument with ".lpk" added when it has no extension.
std::string ArchivePath(const std::string& argument);
// A replay argument with ".rpl" added when it has no extension.
std::string ReplayPath(const std::string& argument);

// The entries (indexes into view.entries, in archive order) that the name
// patterns select; every entry when there are none. A pattern that selects
// nothing is reported ("not found in the archive") and makes *all_found false.
std::vector<size_t> SelectEntries(const ArchiveView& view, const Operands& patterns,
                                  bool* all_found);

// Opens the archive or reports why not.
bool OpenOrReport(const std::string& path, ArchiveView* view);

// The share of the raw size that packing saved, in whole percent rounded
// down (negative for an entry that grew; 0 for nothing at all).
int SavedPercent(int64_t raw_size, int64_t packed_size);

// "a.lpk: race1.rpl", the subject of a message about an entry.
std::string EntrySubject(const ArchiveView& view, const ArchiveEntry& entry);

}  // namespace lpkcli
