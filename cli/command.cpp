/*
 * Completes archive and replay names with their default extension, turns name patterns into entry
 * indexes, and opens archives with the failure already reported. An index from SelectEntries is a
 * position in view.entries, so it holds only while that list stays unchanged.
 */
#include "cli/command.h"

#include "common/names.h"
#include "common/paths.h"
#include "cli/report.h"

namespace cli {

std::string ArchivePath(const std::string& argument) {
  return WithDefaultExtension(argument, ".lpk");
}

std::string ReplayPath(const std::string& argument) {
  return WithDefaultExtension(argument, ".rpl");
}

std::vector<size_t> SelectEntries(const ArchiveView& view, const Operands& patterns,
                                  bool* all_found) {
  std::vector<size_t> selected;
  std::vector<std::string> stored_patterns;
  // Both sides are lowered before matching, so case does not count; the typed pattern is kept for
  // the error text.
  for (const std::string& pattern : patterns) stored_patterns.push_back(ToLower(MatchPattern(pattern)));
  std::vector<bool> matched(patterns.size(), false);
  for (size_t i = 0; i < view.entries.size(); ++i) {
    std::string name = ToLower(view.entries[i].name);
    // Without patterns every entry is chosen, and nothing can be reported as unmatched.
    bool chosen = patterns.empty();
    for (size_t p = 0; p < stored_patterns.size(); ++p) {
      // The loop goes on after a match: an entry that fits two patterns marks both but is pushed
      // once.
      if (!MatchName(name.c_str(), stored_patterns[p].c_str())) continue;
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
  if (OpenArchive(path, view, &cause)) return true;
  Error(path, cause);
  return false;
}

std::string EntrySubject(const ArchiveView& view, const ArchiveEntry& entry) {
  return view.path + ": " + entry.shown;
}

}  // namespace cli
