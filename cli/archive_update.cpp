/*
 * Builds a changed archive in a temporary file and swaps it in at the end. BeginUpdate opens the
 * old archive and writes the new header, CopyOldEntry and AppendPacked add entries in call order,
 * and CommitUpdate replaces the old file. A failed copy or append leaves the temporary file in
 * place, so the caller must then call AbandonUpdate.
 */
#include "cli/archive_update.h"

#include "common/paths.h"
#include "platform/console_host.h"

namespace cli {
namespace {

// Counts bytes before they are written, so an oversized entry is refused before any of it reaches
// the file. A total of exactly kLargestArchive is allowed.
bool Grow(ArchiveUpdate* update, int64_t bytes, std::string* cause) {
  if (update->written + bytes <= kLargestArchive) {
    update->written += bytes;
    return true;
  }
  *cause = "the archive would grow past " + std::to_string(kLargestArchive) + " bytes";
  return false;
}

bool WriteOrExplain(const HostFile& file, const void* data, size_t size, std::string* cause) {
  if (HostWrite(file, data, size)) return true;
  *cause = HostLastErrorText();
  return false;
}

}  // namespace

std::string FolderOf(const std::string& path) {
  PathParts parts = SplitPath(path);
  return parts.drive + parts.directory;
}

bool BeginUpdate(const std::string& path, ArchiveView* view, ArchiveUpdate* update,
                 std::string* cause) {
  // The byte total is not reset here, so update must arrive fresh.
  update->path = path;
  update->existed = HostFileExists(path);
  view->path = path;
  view->entries.clear();
  if (update->existed) {
    if (!OpenArchive(path, view, cause)) return false;
    if (view->version != kProgramVersion) {
      *cause = "only archives of version 1.00 can be changed";
      CloseArchive(view);
      return false;
    }
  }
  if (!HostMakeTempFile(FolderOf(path), &update->temp_path) ||
      !HostOpenWrite(update->temp_path, &update->temp)) {
    *cause = "cannot create a temporary file beside the archive: " + HostLastErrorText();
    // The cause is taken first, since the cleanup's system calls could change the last error.
    AbandonUpdate(update, view);
    return false;
  }
  uint8_t header[kArchiveHeaderSize];
  WriteArchiveHeader(ArchiveHeader{}, header);
  if (!Grow(update, sizeof header, cause) ||
      !WriteOrExplain(update->temp, header, sizeof header, cause)) {
    AbandonUpdate(update, view);
    return false;
  }
  return true;
}

bool CopyOldEntry(ArchiveUpdate* update, const ArchiveView& view, const ArchiveEntry& entry,
                  std::string* cause) {
  // Data and record are adjacent in the old file, so one range covers both.
  int64_t bytes = int64_t(entry.info.packed_size) + kEntryInfoSize;
  if (!Grow(update, bytes, cause)) return false;
  if (HostCopyRange(view.file, entry.data_offset, update->temp, bytes)) return true;
  *cause = HostLastErrorText();
  return false;
}

bool AppendPacked(ArchiveUpdate* update, const HostFile& packed, const EntryInfo& info,
                  std::string* cause) {
  if (!Grow(update, int64_t(info.packed_size) + kEntryInfoSize, cause)) return false;
  if (!HostCopyRange(packed, 0, update->temp, info.packed_size)) {
    *cause = HostLastErrorText();
    return false;
  }
  // The record goes after the data, where WalkDirectory looks for it.
  uint8_t record[kEntryInfoSize];
  WriteEntryInfo(info, record);
  return WriteOrExplain(update->temp, record, sizeof record, cause);
}

bool CommitUpdate(ArchiveUpdate* update, ArchiveView* view, std::string* cause) {
  // Closed before the replacement, because a delayed write error may only show up at this point.
  bool closed = HostClose(&update->temp);
  if (!closed || !HostReplaceFile(update->temp_path, update->path)) {
    *cause = HostLastErrorText();
    AbandonUpdate(update, view);
    return false;
  }
  // With the path cleared, a later AbandonUpdate has no file to delete.
  update->temp_path.clear();
  CloseArchive(view);
  return true;
}

void AbandonUpdate(ArchiveUpdate* update, ArchiveView* view) {
  HostClose(&update->temp);
  if (!update->temp_path.empty()) HostDeleteFile(update->temp_path);
  update->temp_path.clear();
  CloseArchive(view);
}

}  // namespace cli
