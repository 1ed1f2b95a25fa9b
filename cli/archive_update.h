// An archive being changed: the new archive is written to a temporary file
// beside it and put in its place in one step only when it is whole, so the
// archive's name always holds a whole archive.
#pragma once

#include <cstdint>
#include <string>

#include "cli/archive_access.h"

namespace cli {

struct ArchiveUpdate {
  std::string path;
  bool existed = false;
  std::string temp_path;
  HostFile temp;
  int64_t written = 0;
};

// Opens the archive for change and reads its directory into *view (empty
// for an archive that does not exist yet, which is then created), and
// starts the temporary file. False with *cause set otherwise; nothing is
// left behind.
bool BeginUpdate(const std::string& path, ArchiveView* view, ArchiveUpdate* update,
                 std::string* cause);
// Copies an entry of the old archive, packed data and record, unchanged.
bool CopyOldEntry(ArchiveUpdate* update, const ArchiveView& view, const ArchiveEntry& entry,
                  std::string* cause);
// Appends packed data from an open file (from its start) and its record.
bool AppendPacked(ArchiveUpdate* update, const HostFile& packed, const EntryInfo& info,
                  std::string* cause);
// Puts the new archive in place; the old view is closed.
bool CommitUpdate(ArchiveUpdate* update, ArchiveView* view, std::string* cause);
// Deletes the temporary file; the archive stays as it was.
void AbandonUpdate(ArchiveUpdate* update, ArchiveView* view);

// The folder of a path, as the temporary files beside it need ("" for the
// current one).
std::string FolderOf(const std::string& path);

}  // namespace cli
