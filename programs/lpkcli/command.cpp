#include "lpkcli/command.h"

#include "lpkcli/report.h"

namespace lpkcli {
namespace {

// Stored names are matched as the lower-case names packing writes, whatever
// case another program wrote them in.
std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::string ArchivePath(const std::string& argument) {
  return lpk::DefaultExtension(argument, ".lpk");
}

std::string ReplayPath(const std::string& argument) {
  return lpk::DefaultExtension(argument, ".rpl");
}

bool OpenOrReport(const std::string& path, ArchiveView* view) {
  view->path = path;
  view->entries.clear();
  if (view->reader.Open(path) != LPK_OK) {
    Error(path, view->reader.error().Text());
    return false;
  }
  view->entries = ShownEntries(view->reader);
  return true;
}

std::vector<size_t> SelectEntries(const std::string& archive,
                                  const std::vector<ShownEntry>& entries, const Operands& patterns,
                                  bool* all_found) {
  std::vector<std::string> stored_patterns;
  for (const std::string& pattern : patterns) stored_patterns.push_back(lpk::NamePattern(pattern));
  std::vector<bool> matched(patterns.size(), false);
  std::vector<size_t> selected;
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string name = AsciiLower(entries[i].info.name);
    bool chosen = patterns.empty();
    for (size_t p = 0; p < stored_patterns.size(); ++p) {
      if (!lpk::NameMatches(name, stored_patterns[p])) continue;
      matched[p] = true;
      chosen = true;
    }
    if (chosen) selected.push_back(i);
  }
  *all_found = true;
  for (size_t p = 0; p < patterns.size(); ++p) {
    if (matched[p]) continue;
    Error(archive + ": " + patterns[p], "not found in the archive");
    *all_found = false;
  }
  return selected;
}

int SavedPercent(int64_t raw_size, int64_t packed_size) {
  if (raw_size <= 0) return 0;
  int64_t saved = raw_size - packed_size;
  int64_t percent = saved * 100 / raw_size;
  if (saved < 0 && percent * raw_size != saved * 100) --percent;  // round down, not to zero
  return int(percent);
}

std::string EntrySubject(const std::string& archive, const ShownEntry& entry) {
  return archive + ": " + entry.shown;
}

}  // namespace lpkcli
