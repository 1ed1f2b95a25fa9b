/*
 * Carries an archive through one rewrite and turns each library status into a cause in words.
 * BeginUpdate opens the old archive and starts the writer; entries are then copied or appended
 * through that writer. CommitUpdate or AbandonUpdate ends the update, and either one closes the
 * view, so its entries cannot be used afterwards. After a failed BeginUpdate or CommitUpdate there
 * is nothing left to abandon.
 */
#include "lpkcli/archive_update.h"

#include "lpk/names.h"

namespace lpkcli {
namespace {

bool Succeeded(const lpk::core::Status& status, std::string* cause) {
  if (status.ok()) return true;
  *cause = CauseOf(status);
  return false;
}

}  // namespace

std::string FolderOf(const std::string& path) {
  lpk::core::PathParts parts = lpk::core::SplitPath(path);
  return parts.drive + parts.directory;
}

bool BeginUpdate(const std::string& path, bool create, AccessView* view, ArchiveUpdate* update,
                 std::string* cause) {
  update->path = path;
  // Starts as kOk because OpenArchive leaves it alone when it refuses the version. That is not
  // kMissing, so such an archive ends the update even when create is set.
  lpk::core::StatusCode code = lpk::core::StatusCode::kOk;
  update->existed = OpenArchive(path, lpk::core::OpenMode::kChange, view, cause, &code);
  if (!update->existed && (code != lpk::core::StatusCode::kMissing || !create)) return false;
  lpk::core::Status status = update->existed
                                 ? lpk::core::BeginRewrite(view->reader, false, &update->writer)
                                 : lpk::core::BeginNewArchive(path, &update->writer);
  if (Succeeded(status, cause)) return true;
  CloseArchive(view);
  return false;
}

bool CopyOldEntry(ArchiveUpdate* update, const AccessView& view, const ArchiveEntry& entry,
                  std::string* cause) {
  return Succeeded(lpk::core::CopyEntry(&update->writer, view.reader, entry.source), cause);
}

bool AppendPackedFile(ArchiveUpdate* update, const lpk::core::EntryInfo& info,
                      const std::string& path, std::string* cause) {
  return Succeeded(lpk::core::AddPackedFromFile(&update->writer, info, path, 0), cause);
}

bool CommitUpdate(ArchiveUpdate* update, AccessView* view, std::string* cause) {
  bool ok = Succeeded(lpk::core::CommitArchive(&update->writer, nullptr), cause);
  // A new archive whose name came to be taken keeps its file until abandoned.
  if (!ok) lpk::core::AbandonArchive(&update->writer);
  // Closed only after the commit, since the open view is what keeps other commands from changing
  // the archive.
  CloseArchive(view);
  return ok;
}

void AbandonUpdate(ArchiveUpdate* update, AccessView* view) {
  lpk::core::AbandonArchive(&update->writer);
  CloseArchive(view);
}

}  // namespace lpkcli
