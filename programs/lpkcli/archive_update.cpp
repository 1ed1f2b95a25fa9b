#include "lpkcli/archive_update.h"

#include "lpk/names.h"

namespace lpkcli {
namespace {

bool Succeeded(const lpk::Status& status, std::string* cause) {
  if (status.ok()) return true;
  *cause = CauseOf(status);
  return false;
}

}  // namespace

std::string FolderOf(const std::string& path) {
  lpk::PathParts parts = lpk::SplitPath(path);
  return parts.drive + parts.directory;
}

bool BeginUpdate(const std::string& path, bool create, ArchiveView* view, ArchiveUpdate* update,
                 std::string* cause) {
  update->path = path;
  lpk::StatusCode code = lpk::StatusCode::kOk;
  update->existed = OpenArchive(path, lpk::OpenMode::kChange, view, cause, &code);
  if (!update->existed && (code != lpk::StatusCode::kMissing || !create)) return false;
  lpk::Status status = update->existed ? lpk::BeginRewrite(view->reader, false, &update->writer)
                                       : lpk::BeginNewArchive(path, &update->writer);
  if (Succeeded(status, cause)) return true;
  CloseArchive(view);
  return false;
}

bool CopyOldEntry(ArchiveUpdate* update, const ArchiveView& view, const ArchiveEntry& entry,
                  std::string* cause) {
  return Succeeded(lpk::CopyEntry(&update->writer, view.reader, entry.source), cause);
}

bool AppendPackedFile(ArchiveUpdate* update, const lpk::EntryInfo& info, const std::string& path,
                      std::string* cause) {
  return Succeeded(lpk::AddPackedFromFile(&update->writer, info, path, 0), cause);
}

bool CommitUpdate(ArchiveUpdate* update, ArchiveView* view, std::string* cause) {
  bool ok = Succeeded(lpk::CommitArchive(&update->writer, nullptr), cause);
  // A new archive whose name came to be taken keeps its file until abandoned.
  if (!ok) lpk::AbandonArchive(&update->writer);
  CloseArchive(view);
  return ok;
}

void AbandonUpdate(ArchiveUpdate* update, ArchiveView* view) {
  lpk::AbandonArchive(&update->writer);
  CloseArchive(view);
}

}  // namespace lpkcli
