// delete: the archive rewritten without the entries named, by an update of
// the library that leaves them out. An archive left without entries stays,
// as an empty archive.
#include <algorithm>
#include <vector>

#include "lpkcli/command.h"
#include "lpkcli/report.h"

namespace lpkcli {
namespace {

// A name without wildcards that does not fit 8.3 would be cut to the name
// of some other entry: it deletes nothing, unless the archive keeps long
// names, by which it names its entry.
bool NamesOneEntry(const std::string& argument, bool long_names) {
  return long_names || IsNamePattern(argument) || lpk::StoredNameFits(argument);
}

std::string NameFormText() {
  lpk::Error error;
  error.code = LPK_ERROR_NAME_FORM;
  return error.Text();
}

}  // namespace

int DeleteCommand(const Settings&, const Operands& operands) {
  std::string archive = ArchivePath(operands[0]);
  lpk::Update update;
  if (update.New(archive) != LPK_OK || update.Begin() != LPK_OK) {
    Error(archive, update.error().Text());
    return kExitFailure;
  }
  // A current block describes every entry, or none.
  bool long_names = update.Count() > 0 && update.Entry(0).has_extras;
  Operands patterns;
  bool names_ok = true;
  for (size_t i = 1; i < operands.size(); ++i) {
    if (NamesOneEntry(operands[i], long_names)) {
      patterns.push_back(operands[i]);
      continue;
    }
    Error(archive + ": " + operands[i], NameFormText() + "; nothing deleted by it");
    names_ok = false;
  }
  bool all_found = true;
  std::vector<size_t> doomed;
  if (!patterns.empty()) doomed = SelectEntries(archive, update, patterns, &all_found);
  lpk::CommitOptions options;
  // What the deleted entries are shown as, by the entry, taken before the
  // commit replaces the archive; doomed is in archive order.
  std::vector<std::string> doomed_shown;
  for (size_t entry : doomed) doomed_shown.push_back(ShownEntryOf(update, entry).shown);
  options.deleted = [&](size_t entry) {
    auto at = std::lower_bound(doomed.begin(), doomed.end(), entry);
    if (at != doomed.end() && *at == entry) Detail("deleted " + doomed_shown[at - doomed.begin()]);
  };
  int result = LPK_OK;
  for (size_t i = 0; i < doomed.size() && result == LPK_OK; ++i) result = update.Delete(doomed[i]);
  if (result == LPK_OK) result = update.Commit(options);
  if (result != LPK_OK) {
    Error(archive, update.error().Text() + "; not changed");
    return kExitFailure;
  }
  Note(archive + ": " + std::to_string(doomed.size()) +
       (doomed.size() == 1 ? " entry" : " entries") + " deleted");
  return names_ok && all_found ? kExitOk : kExitFailure;
}

}  // namespace lpkcli
