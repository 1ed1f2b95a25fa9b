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

bool CheckVersionForDeletion(const std::string& archive_path) {
  HostFile archive;
  if (!HostOpenRead(archive_path, &archive)) {
    PrintError("ERROR : Unable to find %s\n", archive_path.c_str());
    return false;
  }
  bool allowed = CheckVersion(archive, VersionUse::kDelete, "ERROR : Verifying archive version\n");
  HostClose(&archive);
  return allowed;
}

void RemoveIfEmpty(const std::string& archive_path) {
  HostFile archive;
  int64_t size = -1;
  if (!HostOpenRead(archive_path, &archive)) return;
  bool measured = HostFileSize(archive, &size);
  HostClose(&archive);
  if (!measured || size != kArchiveHeaderSize) return;
  if (HostDeleteFile(archive_path)) {
    Print("Removed empty archive.\n");
  } else {
    PrintError("ERROR : Unable to remove empty archive\n");
  }
}

}  // namespace

void DeleteCommand(const std::string& archive_path, int first, int end, char** argv,
                   DeleteMatching matching) {
  if (!NamesFitStoredForm(first, end, argv) || !CheckVersionForDeletion(archive_path)) return;
  Print("Updating %s...\n\n", archive_path.c_str());
  Directory directory;
  if (!ReadDirectory(archive_path, &directory)) return;
  NameList patterns;
  BuildMatchPatterns(first, end, argv, false, &patterns);

  ArchiveRewrite rewrite;
  bool ok = BeginRewrite(archive_path, &rewrite);
  for (size_t i = 0; ok && i < directory.size(); ++i) {
    if (MatchForDeletion(directory[i], &patterns, matching)) continue;
    if (!CopyEntry(&rewrite, directory[i])) {
      AbandonRewrite(&rewrite);
      ok = false;
    }
  }
  if (ok && FinishRewrite(&rewrite)) {
    RemoveIfEmpty(archive_path);
    for (const NameNode* pattern = patterns.head.get(); pattern; pattern = pattern->next.get()) {
      if (!pattern->matched) ReportNotFound(pattern->name);
    }
  }
  FreeDirectory(&directory);
  NameListFree(&patterns);
}
