#include "classic/command_line.h"
#include "classic/commands.h"
#include "classic/console.h"
#include "classic/messages.h"
#include "lpk/archive.h"
#include "lpk/names.h"

namespace {

// Marks the patterns that match the entry and tells whether any did.
bool MatchForDeletion(const lpk::Entry& entry, MarkedPatterns* marked, DeleteMatching matching) {
  bool deleted = false;
  for (size_t i = 0; i < marked->patterns.size(); ++i) {
    if (!lpk::MatchName(entry.info.name, marked->patterns[i])) continue;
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
    if (lpk::HasWildcard(argument) || lpk::FitsStoredName(argument)) continue;
    ReportNotEightThree(argument);
    return false;
  }
  return true;
}

// Writes the archive without the entries the patterns select; reports a
// failure and gives back its status.
lpk::Status RewriteWithout(const lpk::ArchiveReader& archive, MarkedPatterns* marked,
                           DeleteMatching matching) {
  lpk::ArchiveWriter writer;
  lpk::Status status = lpk::BeginRewrite(archive, true, &writer);
  for (size_t i = 0; status.ok() && i < archive.entries.size(); ++i) {
    if (MatchForDeletion(archive.entries[i], marked, matching)) continue;
    status = lpk::CopyEntry(&writer, archive, archive.entries[i]);
  }
  lpk::Committed committed = lpk::Committed::kReplaced;
  if (status.ok()) {
    status = lpk::CommitArchive(&writer, &committed);
  } else {
    lpk::AbandonArchive(&writer);
  }
  if (status.ok() && committed == lpk::Committed::kRemoved) Print("Removed empty archive.\n");
  ReportFailure(Step::kRewrite, status);
  return status;
}

bool DeleteFrom(lpk::ArchiveReader* archive, const std::vector<std::string>& arguments,
                DeleteMatching matching) {
  if (!ReadForUpdate(archive, lpk::VersionUse::kDelete)) return false;
  MarkedPatterns marked = MarkPatterns(lpk::BuildMatchPatterns(arguments, false));
  lpk::Status status = RewriteWithout(*archive, &marked, matching);
  // An emptied archive that could not be removed is still the one asked for.
  if (!status.ok() && status.code != lpk::StatusCode::kRemoveFailed) return false;
  return ReportUnmatched(marked) && status.ok();
}

}  // namespace

bool ReadForUpdate(lpk::ArchiveReader* archive, lpk::VersionUse use) {
  lpk::Status status = lpk::CheckArchiveVersion(*archive, use);
  if (!ReportFailure(use == lpk::VersionUse::kAdd ? Step::kAddVersion : Step::kDeleteVersion,
                     status)) {
    return false;
  }
  Print("Updating %s...\n\n", archive->path.c_str());
  return ReportFailure(Step::kReadEntries, lpk::ReadEntries(archive));
}

bool DeleteCommand(const std::string& archive_path, const std::vector<std::string>& arguments,
                   DeleteMatching matching) {
  if (!NamesFitStoredForm(arguments)) return false;
  lpk::ArchiveReader archive;
  lpk::Status status = lpk::OpenArchive(archive_path, lpk::OpenMode::kChange, &archive);
  if (!ReportFailure(Step::kFindArchive, status)) return false;
  bool ok = DeleteFrom(&archive, arguments, matching);
  lpk::CloseArchive(&archive);
  return ok;
}
