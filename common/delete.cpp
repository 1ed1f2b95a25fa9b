#include "common/archive.h"
#include "common/commands.h"
#include "common/console.h"
#include "common/names.h"
#include "common/paths.h"

namespace {

// Marks the patterns that match the entry and tells whether any did.
bool MatchForDeletion(const DirectoryNode& node, NameList* patterns, DeleteMatching matching) {
  std::string name = EntryName(node.info);
  bool deleted = false;
  for (NameNode* pattern = patterns->head.get(); pattern; pattern = pattern->next.get()) {
    if (!MatchName(name.c_str(), pattern->name.c_str())) continue;
    Print("Deleted %s.\n", PrintableName(node.info.name, kStoredNameSize).c_str());
    pattern->matched = true;
    deleted = true;
    if (matching == DeleteMatching::kFirstPattern) break;
  }
  return deleted;
}

// A name without wildcards that does not fit the stored 8.3 form would be cut
// to a name that other replays may share, and delete what was not named.
bool NamesFitStoredForm(int first, int end, char** argv) {
  for (int i = first; i < end; ++i) {
    if (HasWildcard(argv[i]) || FitsStoredName(SplitPath(argv[i]))) continue;
    PrintError("ERROR : %s does not fit the 8.3 form of stored names: nothing deleted\n",
               argv[i]);
    return false;
  }
  return true;
}

// Decided under the lock, from what the rewrite kept: an archive left with
// no entry is removed instead of replaced, while no other command can have
// added to it. Should the removal fail, the empty archive takes its place.
bool FinishOrRemoveEmpty(ArchiveRewrite* rewrite, const LockedArchive& archive) {
  if (!RewriteIsEmpty(*rewrite)) return FinishRewrite(rewrite);
  if (HostIsSameFile(archive.file, archive.real_path) && HostDeleteFile(archive.real_path)) {
    AbandonRewrite(rewrite);
    Print("Removed empty archive.\n");
    return true;
  }
  if (!FinishRewrite(rewrite)) return false;
  PrintError("ERROR : Unable to remove empty archive\n");
  return true;
}

// Copies every entry that no pattern deletes; false when a copy failed.
bool CopyKeptEntries(ArchiveRewrite* rewrite, const Directory& directory, NameList* patterns,
                     DeleteMatching matching) {
  for (const DirectoryNode& node : directory) {
    if (MatchForDeletion(node, patterns, matching)) continue;
    if (!CopyEntry(rewrite, node)) return false;
  }
  return true;
}

void DeleteLocked(const LockedArchive& archive, int first, int end, char** argv,
                  DeleteMatching matching) {
  if (!CheckVersion(archive.file, VersionUse::kDelete, "ERROR : Verifying archive version\n")) {
    return;
  }
  Print("Updating %s...\n\n", archive.path.c_str());
  Directory directory;
  if (!ReadDirectoryFrom(archive.file, archive.path, &directory)) return;
  NameList patterns;
  BuildMatchPatterns(first, end, argv, false, &patterns);
  ArchiveRewrite rewrite;
  bool ok = BeginRewrite(archive, &rewrite);
  if (ok && !CopyKeptEntries(&rewrite, directory, &patterns, matching)) {
    AbandonRewrite(&rewrite);
    ok = false;
  }
  if (ok && FinishOrRemoveEmpty(&rewrite, archive)) {
    for (const NameNode* pattern = patterns.head.get(); pattern; pattern = pattern->next.get()) {
      if (!pattern->matched) ReportNotFound(pattern->name);
    }
  }
  FreeDirectory(&directory);
  NameListFree(&patterns);
}

}  // namespace

void DeleteCommand(const std::string& archive_path, int first, int end, char** argv,
                   DeleteMatching matching) {
  if (!NamesFitStoredForm(first, end, argv)) return;
  LockedArchive archive;
  if (LockArchive(archive_path, &archive) != LockResult::kLocked) {
    PrintError("ERROR : Unable to find %s\n", archive_path.c_str());
    return;
  }
  DeleteLocked(archive, first, end, argv, matching);
  UnlockArchive(&archive);
}
