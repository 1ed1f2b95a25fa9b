#include "lpkcli/command.h"

#include "lpk/names.h"
#include "lpkcli/report.h"

namespace lpkcli {

std::string ArchivePath(const std::string& argument) {
  return lpk::core::WithDefaultExtension(argument, lpk::core::kArchiveExtension);
}

std::string ReplayPath(const std::string& argument) {
  return lpk::core::WithDefaultExtension(argument, lpk::core::kReplayExtension);
}

std::vector<size_t> SelectEntries(const ArchiveView& view, const Operands& patterns,
                                  bool* all_found) {
  std::vector<size_t> selected;
  std::vector<std::string> stored_patterns;
  for (const std::string& pattern : patterns) stored_patterns.push_back(lpk::core::MatchPattern(pattern));
  std::vector<bool> matched(patterns.size(), false);
  for (size_t i = 0; i < view.entries.size(); ++i) {
    std::string name = lpk::core::ToLower(view.entries[i].name);
    bool chosen = patterns.empty();
    for (size_t p = 0; p < stored_patterns.size(); ++p) {
      if (!lpk::core::MatchName(name, stored_patterns[p])) continue;
      matched[p] = true;
      chosen = true;
    }
    if (chosen) selected.push_back(i);
  }
  *all_found = true;
  for (size_t p = 0; p < patterns.size(); ++p) {
    if (matched[p]) continue;
    Error(view.path + ": " + patterns[p], "not found in the archive");
    *all_found = false;
  }
  return selected;
}

bool OpenOrReport(const std::string& path, ArchiveView* view) {
  std::string cause;
  if (OpenArchive(path, lpk::core::OpenMode::kRead, view, &cause)) return true;
  Error(path, cause);
  return false;
}

int SavedPercent(int64_t raw_size, int64_t packed_size) {
  if (raw_size <= 0) return 0;
  int64_t saved = raw_size - packed_size;
  int64_t percent = saved * 100 / raw_size;
  if (saved < 0 && percent * raw_size != saved * 100) --percent;  // round down, not to zero
  return int(percent);
}

std::string EntrySubject(const ArchiveView& view, const ArchiveEntry& entry) {
  return view.path + ": " + entry.shown;
}

}  // namespace lpkcli
