// An archive being changed, through the library's writer: the new archive is
// written beside the old one and put in its place in one step only when it
// is whole; the old one is held for this command alone meanwhile.
#pragma once

#include <string>

#include "lpk/archive.h"
#include "lpkcli/archive_access.h"

namespace lpkcli {

struct ArchiveUpdate {
  std::string path;
  bool existed = false;
  lpk::core::ArchiveWriter writer;
};

// Opens the archive for change and reads its directory into *view (left
// empty for an archive that does not exist yet, which is then created). False
// with *cause set; nothing is left behind.
bool BeginUpdate(const std::string& path, bool create, AccessView* view, ArchiveUpdate* update,
                 std::string* cause);
// Copies an entry of the old archive, packed data and record, unchanged.
bool CopyOldEntry(ArchiveUpdate* update, const AccessView& view, const ArchiveEntry& entry,
                  std::string* cause);
// Appends the packed data held in the file at path (from its start) with
// its record.
bool AppendPackedFile(ArchiveUpdate* update, const lpk::core::EntryInfo& info,
                      const std::string& path, std::string* cause);
// Puts the new archive in place; the old view is closed.
bool CommitUpdate(ArchiveUpdate* update, AccessView* view, std::string* cause);
// Deletes the temporary file; the archive stays as it was.
void AbandonUpdate(ArchiveUpdate* update, AccessView* view);

// The folder of a path, as temporary files beside it need ("" for the
// current one).
std::string FolderOf(const std::string& path);

}  // namespace lpkcli
