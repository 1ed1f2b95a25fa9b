#include "classic/command_line.h"
#include "classic/commands.h"
#include "classic/console.h"
#include "classic/messages.h"
#include "lpk/archive.h"
#include "lpk/names.h"

namespace {

// Marks the patterns that match the entry and tells whether any did.
bool MatchForDeletion(const lpk::core::Entry& entry, MarkedPatterns* marked, DeleteMatching matching) {
  bool deleted = false;
  for (size_t i = 0; i < marked->patterns.size(); ++i) {
    if (!lpk::core::MatchName(entry.info.name, marked->patterns[i])) continue;
    Print("Deleted %s.\n", PrintableName(entry.info.name).c_str());
    marked->matched[i] = true;
    deleted = true;
    if (matching == DeleteMatching::kFirstPattern) break;
  }
  return deleted;
}

// A name without wildcards that does not fit the stored 8.3 form would be cut
// to a name that other replays may share, and delete what was not named.
bool NamesFitStoredForm(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (lpk::core::HasWildcard(argument) || lpk::core::FitsStoredName(argument)) continue;
    ReportNotEightThree(argument);
    return false;
  }
  return true;
}

// Writes the archive without the entries the patterns select; reports a
// failure and gives back its status.
lpk::core::Status RewriteWithout(const lpk::core::ArchiveReader& archive, MarkedPatterns* marked,
                           DeleteMatching matching) {
  lpk::core::ArchiveWriter writer;
  lpk::core::Status status = lpk::core::BeginRewrite(archive, true, &writer);
  for (size_t i = 0; status.ok() && i < archive.entries.size(); ++i) {
    if (MatchForDeletion(archive.entries[i], marked, matching)) continue;
    status = lpk::core::CopyEntry(&writer, archive, archive.entries[i]);
  }
  lpk::core::Committed committed = lpk::core::Committed::kReplaced;
  if (status.ok()) {
    status = lpk::core::CommitArchive(&writer, &committed);
  } else {
    lpk::core::AbandonArchive(&writer);
  }
  if (status.ok() && committed == lpk::core::Committed::kRemoved) Print("Removed empty archive.\n");
  ReportFailure(Step::kRewrite, status);
  return status;
}

bool DeleteFrom(lpk::core::ArchiveReader* archive, const std::vector<std::string>& arguments,
                DeleteMatching matching) {
  if (!ReadForUpdate(archive, lpk::core::VersionUse::kDelete)) return false;
  MarkedPatterns marked = MarkPatterns(lpk::core::BuildMatchPatterns(arguments, false));
  lpk::core::Status status = RewriteWithout(*archive, &marked, matching);
  // An emptied archive that could not be removed is still the one asked for.
  if (!status.ok() && status.code != lpk::core::StatusCode::kRemoveFailed) return false;
  return ReportUnmatched(marked) && status.ok();
}

}  // namespace

bool ReadForUpdate(lpk::core::ArchiveReader* archive, lpk::core::VersionUse use) {
  lpk::core::Status status = lpk::core::CheckArchiveVersion(*archive, use);
  if (!ReportFailure(use == lpk::core::VersionUse::kAdd ? Step::kAddVersion : Step::kDeleteVersion,
                     status)) {
    return false;
  }
  Print("Updating %s...\n\n", archive->path.c_str());
  return ReportFailure(Step::kReadEntries, lpk::core::ReadEntries(archive));
}

bool DeleteCommand(const std::string& archive_path, const std::vector<std::string>& arguments,
                   DeleteMatching matching) {
  if (!NamesFitStoredForm(arguments)) return false;
  lpk::core::ArchiveReader archive;
  lpk::core::Status status = lpk::core::OpenArchive(archive_path, lpk::core::OpenMode::kChange, &archive);
  if (!ReportFailure(Step::kFindArchive, status)) return false;
  bool ok = DeleteFrom(&archive, arguments, matching);
  lpk::core::CloseArchive(&archive);
  return ok;
}
