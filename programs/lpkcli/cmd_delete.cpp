// delete: the archive rewritten without the entries named.
#include <vector>

#include "lpk/names.h"
#include "lpkcli/archive_update.h"
#include "lpkcli/command.h"
#include "lpkcli/report.h"

namespace lpkcli {
namespace {

// A name without wildcards that does not fit 8.3 would be cut to the name
// of some other entry: it deletes nothing.
bool NamesOneEntry(const std::string& argument) {
  if (lpk::core::HasWildcard(argument)) return true;
  lpk::core::PathParts parts = lpk::core::SplitPath(argument);
  return parts.name.size() <= lpk::core::kStoredNameWidth &&
         parts.extension.size() <= lpk::core::kStoredExtensionWidth;
}

}  // namespace

int DeleteCommand(const Settings&, const Operands& operands) {
  std::string archive = ArchivePath(operands[0]);
  Operands patterns;
  bool names_ok = true;
  for (size_t i = 1; i < operands.size(); ++i) {
    if (NamesOneEntry(operands[i])) {
      patterns.push_back(operands[i]);
      continue;
    }
    Error(archive + ": " + operands[i], "longer than a stored name (8.3); nothing deleted by it");
    names_ok = false;
  }
  AccessView view;
  ArchiveUpdate update;
  std::string cause;
  if (!BeginUpdate(archive, false, &view, &update, &cause)) {
    Error(archive, cause);
    return kExitFailure;
  }
  bool all_found = true;
  std::vector<size_t> doomed;
  if (!patterns.empty()) doomed = SelectEntries(view, patterns, &all_found);
  std::vector<bool> deleting(view.entries.size(), false);
  for (size_t i : doomed) deleting[i] = true;
  for (size_t i = 0; i < view.entries.size(); ++i) {
    if (deleting[i]) {
      Detail("deleted " + view.entries[i].shown);
      continue;
    }
    if (!CopyOldEntry(&update, view, view.entries[i], &cause)) {
      AbandonUpdate(&update, &view);
      Error(archive, cause + "; not changed");
      return kExitFailure;
    }
  }
  if (doomed.empty()) {
    AbandonUpdate(&update, &view);
  } else if (!CommitUpdate(&update, &view, &cause)) {
    Error(archive, cause);
    return kExitFailure;
  }
  Note(archive + ": " + std::to_string(doomed.size()) +
       (doomed.size() == 1 ? " entry" : " entries") + " deleted");
  return names_ok && all_found ? kExitOk : kExitFailure;
}

}  // namespace lpkcli
