#include "packer/add.h"

#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/archive.h"
#include "common/console.h"
#include "common/paths.h"
#include "common/ratio.h"
#include "common/stage_messages.h"
#include "lpk/codec.h"
#include "platform/host.h"

namespace {

struct ProgressLine {
  const char* action;
  const char* display_name;
};

void ShowProgress(void* context, int percent) {
  const ProgressLine* line = static_cast<const ProgressLine*>(context);
  Print("\r%s %s... %d%%", line->action, line->display_name, percent);
}

size_t ReadReplay(void* context, uint8_t* data, size_t size) {
  size_t got = 0;
  if (!HostRead(*static_cast<const HostFile*>(context), data, size, &got)) return 0;
  return got;
}

EntryInfo NewEntryInfo(const std::string& stored_name, int64_t raw_size) {
  EntryInfo info;
  SetEntryName(&info, ToLower(stored_name));
  HostDateTime now = HostNow();
  info.year = static_cast<int16_t>(now.year);
  info.month = static_cast<int16_t>(now.month);
  info.day = static_cast<int16_t>(now.day);
  info.hour = static_cast<int16_t>(now.hour);
  info.minute = static_cast<int16_t>(now.minute);
  info.raw_size = static_cast<int32_t>(raw_size);
  return info;
}

// Codes the replay's bytes into the archive; prints the message of a failure.
bool EncodeInto(const HostFile& replay, int64_t raw_size, const std::string& replay_path,
                const std::string& display_name, bool update, ArchiveOutput* output,
                const std::string& archive_path, uint32_t* packed_bytes) {
  ProgressLine line{update ? "Updating" : "Adding", display_name.c_str()};
  lpk::ProgressSink progress{&line, ShowProgress};
  lpk::ByteSource source{const_cast<HostFile*>(&replay), ReadReplay};
  const lpk::Status status =
      lpk::EncodeReplay(source, raw_size, OutputSink(output), progress, packed_bytes);
  if (status.code == lpk::StatusCode::kRefused) {
    PrintError("ERROR : %s would not come back unchanged: %s\n", replay_path.c_str(),
               status.condition.c_str());
    return false;
  }
  if (status.stage == lpk::kStageFinishing) {
    ReportOutputFailure(*output, archive_path, "Writing packed file");
    return false;
  }
  if (!status.ok()) {
    ReportOutputFailure(*output, archive_path, PackerStageMessage(status.stage));
    return false;
  }
  return true;
}

// Packs one replay at the output's current end: packed data, then its record.
bool PackReplay(ArchiveOutput* output, const std::string& archive_path, const std::string& name,
                bool update) {
  std::string replay_path = WithDefaultExtension(name, ".rpl");
  HostFile replay;
  if (!HostOpenRead(replay_path, &replay)) {
    PrintError("ERROR : Unable to open %s\n", replay_path.c_str());
    return false;
  }
  std::string display_name = ToLower(StoredName(SplitPath(replay_path)));
  int64_t raw_size = 0;
  bool ok = HostFileSize(replay, &raw_size);
  if (!ok) {
    PrintError("ERROR : Unable to open %s\n", replay_path.c_str());
  } else if (raw_size > kLargestArchive) {
    PrintError("ERROR : %s is too large to pack: 2147483648 bytes or more\n",
               replay_path.c_str());
    ok = false;
  }
  EntryInfo info = NewEntryInfo(display_name, raw_size);
  uint32_t packed_bytes = 0;
  ok = ok && EncodeInto(replay, raw_size, replay_path, display_name, update, output,
                        archive_path, &packed_bytes);
  HostClose(&replay);
  if (!ok) return false;
  info.packed_size = static_cast<int32_t>(packed_bytes);
  Print("\r%s %s... Done.  (%d%%)\n", update ? "Updating" : "Adding", display_name.c_str(),
        DonePercentage(raw_size, packed_bytes));
  uint8_t record[kEntryInfoSize];
  WriteEntryInfo(info, record);
  if (!OutputWrite(output, record, sizeof record)) {
    ReportOutputFailure(*output, archive_path, "Writing file info");
    return false;
  }
  return true;
}

PathParts ReplayParts(const std::string& name) {
  PathParts parts = SplitPath(name);
  if (parts.extension.empty()) parts.extension = ".rpl";
  return parts;
}

std::string StoredNameOf(const std::string& name) { return ToLower(StoredName(ReplayParts(name))); }

// The file a replay name reaches, when it can be opened; a name that cannot
// be is reported when its turn to be packed comes.
bool IdentifyReplay(const std::string& name, HostFileId* id) {
  HostFile replay;
  if (!HostOpenRead(WithDefaultExtension(name, ".rpl"), &replay)) return false;
  bool known = HostFileIdentity(replay, id);
  HostClose(&replay);
  return known;
}

using FileKey = std::pair<uint64_t, uint64_t>;

// Keeps one name for each file: the first that reaches it. Refuses two
// different files that would be stored under one name, for no later command
// could tell their entries apart. Nothing has been changed when it refuses.
bool OneNamePerFile(NameList* names) {
  std::set<FileKey> seen;
  std::map<std::string, std::string> path_by_stored_name;
  NameList kept;
  for (const NameNode* node = names->head.get(); node; node = node->next.get()) {
    HostFileId id;
    if (!IdentifyReplay(node->name, &id)) {
      NameListAppendPath(&kept, node->name);
      continue;
    }
    FileKey key{id.volume, id.file};
    if (!seen.insert(key).second) continue;
    std::string path = WithDefaultExtension(node->name, ".rpl");
    std::string stored = StoredNameOf(node->name);
    auto [other, added] = path_by_stored_name.emplace(stored, path);
    if (!added) {
      PrintError("ERROR : %s and %s would both be stored as %s: rename one of them\n",
                 other->second.c_str(), path.c_str(), stored.c_str());
      NameListFree(&kept);
      return false;
    }
    NameListAppendPath(&kept, node->name);
  }
  NameListFree(names);
  *names = std::move(kept);
  return true;
}

// A replay whose name had to be cut never takes the place of an entry: the
// entry may hold another replay whose name was cut the same way.
bool NoCutNameOverAnEntry(const Directory& directory, const NameList& names) {
  std::unordered_set<std::string> stored;
  for (const DirectoryNode& node : directory) stored.insert(ToLower(EntryName(node.info)));
  for (const NameNode* name = names.head.get(); name; name = name->next.get()) {
    if (FitsStoredName(ReplayParts(name->name))) continue;
    std::string stored_name = StoredNameOf(name->name);
    if (stored.count(stored_name) == 0) continue;
    PrintError("ERROR : %s would be stored as %s, which the archive already holds: "
               "rename the file to a short name or delete the entry first\n",
               WithDefaultExtension(name->name, ".rpl").c_str(), stored_name.c_str());
    return false;
  }
  return true;
}

// Packs every name that replaces the entry, in list order. Tells in *replaced
// whether any did.
bool ReplaceEntry(ArchiveRewrite* rewrite, const DirectoryNode& node, NameList* names,
                  bool* replaced) {
  std::string stored = ToLower(EntryName(node.info));
  *replaced = false;
  for (NameNode* name = names->head.get(); name; name = name->next.get()) {
    if (StoredNameOf(name->name) != stored) continue;
    if (!FlushCopies(rewrite)) return false;
    if (!PackReplay(&rewrite->output, rewrite->archive_path, name->name, true)) return false;
    name->matched = true;
    *replaced = true;
  }
  return true;
}

bool AppendNewReplays(ArchiveOutput* output, const std::string& archive_path, NameList* names) {
  for (NameNode* name = names->head.get(); name; name = name->next.get()) {
    if (name->matched) continue;
    if (!PackReplay(output, archive_path, name->name, false)) return false;
  }
  return true;
}

bool UpdateArchive(const LockedArchive& archive, NameList* names) {
  Print("Updating %s...\n\n", archive.path.c_str());
  Directory directory;
  if (!ReadDirectoryFrom(archive.file, archive.path, &directory)) return false;
  ArchiveRewrite rewrite;
  if (!NoCutNameOverAnEntry(directory, *names) || !BeginRewrite(archive, &rewrite)) {
    FreeDirectory(&directory);
    return false;
  }
  bool ok = true;
  for (size_t i = 0; ok && i < directory.size(); ++i) {
    bool replaced = false;
    ok = ReplaceEntry(&rewrite, directory[i], names, &replaced) &&
         (replaced || CopyEntry(&rewrite, directory[i]));
  }
  ok = ok && FlushCopies(&rewrite) && AppendNewReplays(&rewrite.output, archive.path, names);
  FreeDirectory(&directory);
  if (!ok) {
    AbandonRewrite(&rewrite);
    return false;
  }
  return FinishRewrite(&rewrite);
}

bool SameStoredName(const DirectoryNode& a, const DirectoryNode& b) {
  return ToLower(EntryName(a.info)) == ToLower(EntryName(b.info));
}

// The archive as an update would have made it from the one in place: each
// entry the fresh archive also holds replaced by the fresh entries of its
// name, the other fresh entries after them. Copies only: every replay was
// packed already.
bool MergeEntries(ArchiveRewrite* rewrite, const Directory& existing, const HostFile& fresh_file,
                  const Directory& fresh) {
  std::vector<bool> placed(fresh.size(), false);
  for (const DirectoryNode& node : existing) {
    bool replaced = false;
    for (size_t i = 0; i < fresh.size(); ++i) {
      if (!SameStoredName(node, fresh[i])) continue;
      if (!CopyEntryFrom(rewrite, fresh_file, fresh[i])) return false;
      placed[i] = replaced = true;
    }
    if (!replaced && !CopyEntry(rewrite, node)) return false;
  }
  for (size_t i = 0; i < fresh.size(); ++i) {
    if (!placed[i] && !CopyEntryFrom(rewrite, fresh_file, fresh[i])) return false;
  }
  return true;
}

bool MergeLocked(const LockedArchive& archive, const std::string& fresh_path,
                 const NameList& names) {
  if (!CheckVersion(archive.file, VersionUse::kAdd, "ERROR : Verifying archive version\n")) {
    return false;
  }
  HostFile fresh_file;
  Directory existing, fresh;
  if (!HostOpenRead(fresh_path, &fresh_file)) {
    PrintError("ERROR : Creating %s\n", archive.path.c_str());
    return false;
  }
  bool ok = ReadDirectoryFrom(fresh_file, archive.path, &fresh) &&
            ReadDirectoryFrom(archive.file, archive.path, &existing) &&
            NoCutNameOverAnEntry(existing, names);
  ArchiveRewrite rewrite;
  ok = ok && BeginRewrite(archive, &rewrite);
  if (ok && !MergeEntries(&rewrite, existing, fresh_file, fresh)) {
    AbandonRewrite(&rewrite);
    ok = false;
  }
  ok = ok && FinishRewrite(&rewrite);
  HostClose(&fresh_file);
  return ok;
}

// Another command created the archive while this one packed its replays:
// they go into that archive, under its lock, as an update would put them.
bool MergeIntoExisting(const std::string& archive_path, const std::string& fresh_path,
                       const NameList& names) {
  LockedArchive archive;
  if (LockArchive(archive_path, &archive) != LockResult::kLocked) {
    PrintError("ERROR : Creating %s\n", archive_path.c_str());
    return false;
  }
  bool ok = MergeLocked(archive, fresh_path, names);
  UnlockArchive(&archive);
  return ok;
}

// Writes the header and the replays into the open temporary file, then
// closes it; prints the message of a failure.
bool WriteNewArchive(HostFile file, const std::string& archive_path, NameList* names) {
  ArchiveOutput output;
  OutputStart(&output, file);
  uint8_t header[kArchiveHeaderSize];
  WriteArchiveHeader(ArchiveHeader{}, header);
  bool ok = OutputWrite(&output, header, sizeof header);
  if (!ok) PrintError("ERROR : Creating %s\n", archive_path.c_str());
  ok = ok && AppendNewReplays(&output, archive_path, names);
  if (!OutputClose(&output) && ok) {
    PrintError("ERROR : Creating %s\n", archive_path.c_str());
    ok = false;
  }
  return ok;
}

// A new archive is written whole under a temporary name and only then given
// its own, by a rename that never replaces: a kill at any instant leaves no
// archive or a whole one.
bool CreateArchive(const std::string& archive_path, NameList* names) {
  Print("Creating %s...\n\n", archive_path.c_str());
  std::string temp_path;
  HostFile file;
  if (!OpenTempBeside(archive_path, &temp_path, &file)) {
    PrintError("ERROR : Creating %s\n", archive_path.c_str());
    return false;
  }
  bool ok = WriteNewArchive(file, archive_path, names);
  if (ok) {
    switch (HostPlaceNewFile(temp_path, archive_path)) {
      case HostPlaceResult::kPlaced:
        return true;
      case HostPlaceResult::kTaken:
        ok = MergeIntoExisting(archive_path, temp_path, *names);
        break;
      case HostPlaceResult::kFailed:
        PrintError("ERROR : Creating %s\n", archive_path.c_str());
        ok = false;
        break;
    }
  }
  HostDeleteFile(temp_path);
  return ok;
}

void DeleteSources(const NameList& names) {
  int deleted = 0;
  for (const NameNode* name = names.head.get(); name; name = name->next.get()) {
    std::string path = WithDefaultExtension(name->name, ".rpl");
    if (HostDeleteFile(path)) {
      ++deleted;
    } else {
      PrintError("ERROR : Deleting %s\n", path.c_str());
    }
  }
  Print("%d files deleted.\n", deleted);
}

}  // namespace

void AddReplays(const std::string& archive_path, int first, int argc, char** argv,
                CommandMode mode) {
  NameList names;
  ExpandReplayArguments(first, argc, argv, &names);
  if (!OneNamePerFile(&names)) {
    NameListFree(&names);
    return;
  }
  LockedArchive archive;
  bool ok = false;
  switch (LockArchive(archive_path, &archive)) {
    case LockResult::kLocked:
      ok = CheckVersion(archive.file, VersionUse::kAdd, "ERROR : Verifying archive version\n") &&
           UpdateArchive(archive, &names);
      UnlockArchive(&archive);
      break;
    case LockResult::kMissing:
      ok = CreateArchive(archive_path, &names);
      break;
    case LockResult::kUnopenable:
      // Something of that name that is no readable archive is reported,
      // never replaced.
      Print("Creating %s...\n\n", archive_path.c_str());
      PrintError("ERROR : Creating %s\n", archive_path.c_str());
      break;
  }
  // The sources of a move go only once their archive is in place.
  if (ok && mode == CommandMode::kMove) DeleteSources(names);
  NameListFree(&names);
}
