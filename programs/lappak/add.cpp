#include "lappak/add.h"

#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "classic/commands.h"
#include "classic/console.h"
#include "classic/messages.h"
#include "classic/ratio.h"
#include "lpk/archive.h"
#include "lpk/names.h"
#include "platform/host.h"

using namespace lpk::host;

namespace {

// A replay to pack: its path as given, and whether it replaced an entry.
struct Replay {
  std::string name;
  bool placed = false;
};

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

std::string ReplayPath(const std::string& name) {
  return lpk::core::WithDefaultExtension(name, lpk::core::kReplayExtension);
}

// Encodes the open replay into the archive and shows its lines.
bool EncodeInto(lpk::core::ArchiveWriter* writer, const HostFile& replay, int64_t raw_size,
                const std::string& replay_path, bool update) {
  std::string display_name = lpk::core::StoredNameFor(replay_path);
  ProgressLine line{update ? "Updating" : "Adding", display_name.c_str()};
  lpk::core::EntryInfo added;
  lpk::core::Status status = lpk::core::AddReplay(writer, lpk::core::NewEntryInfo(display_name),
                                      lpk::core::ByteSource{const_cast<HostFile*>(&replay), ReadReplay},
                                      raw_size, lpk::core::ProgressSink{&line, ShowProgress}, &added);
  // The replay is packed once its data is in, whatever becomes of its record.
  if (added.packed_size != 0) {
    Print("\r%s %s... Done.  (%d%%)\n", line.action, line.display_name,
          DonePercentage(raw_size, added.packed_size));
  }
  return ReportFailure(Step::kPack, status, replay_path);
}

// Packs one replay at the archive's current end: packed data, then its record.
bool PackReplay(lpk::core::ArchiveWriter* writer, const std::string& name, bool update) {
  std::string replay_path = ReplayPath(name);
  HostFile replay;
  int64_t raw_size = 0;
  if (!HostOpenRead(replay_path, &replay) || !HostFileSize(replay, &raw_size)) {
    HostClose(&replay);
    ReportUnableToOpen(replay_path);
    return false;
  }
  bool ok = EncodeInto(writer, replay, raw_size, replay_path, update);
  HostClose(&replay);
  return ok;
}

// The file a replay name reaches, when it can be opened; a name that cannot
// be is reported when its turn to be packed comes.
bool IdentifyReplay(const std::string& name, HostFileId* id) {
  HostFile replay;
  if (!HostOpenRead(ReplayPath(name), &replay)) return false;
  bool known = HostFileIdentity(replay, id);
  HostClose(&replay);
  return known;
}

using FileKey = std::pair<uint64_t, uint64_t>;

// Keeps one name for each file: the first that reaches it. Refuses two
// different files that would be stored under one name, for no later command
// could tell their entries apart. Nothing has been changed when it refuses.
bool OneNamePerFile(const std::vector<std::string>& names, std::vector<Replay>* replays) {
  std::set<FileKey> seen;
  std::map<std::string, std::string> path_by_stored_name;
  for (const std::string& name : names) {
    HostFileId id;
    if (!IdentifyReplay(name, &id)) {
      replays->push_back(Replay{name});
      continue;
    }
    FileKey key{id.volume, id.file};
    if (!seen.insert(key).second) continue;
    std::string path = ReplayPath(name);
    std::string stored = lpk::core::StoredNameFor(name);
    auto [other, added] = path_by_stored_name.emplace(stored, path);
    if (!added) {
      ReportStoredTwice(other->second, path, stored);
      return false;
    }
    replays->push_back(Replay{name});
  }
  return true;
}

// A replay whose name had to be cut never takes the place of an entry: the
// entry may hold another replay whose name was cut the same way.
bool NoCutNameOverAnEntry(const std::vector<lpk::core::Entry>& entries,
                          const std::vector<Replay>& replays) {
  std::unordered_set<std::string> stored;
  for (const lpk::core::Entry& entry : entries) stored.insert(lpk::core::ToLower(entry.info.name));
  for (const Replay& replay : replays) {
    if (lpk::core::FitsStoredName(replay.name)) continue;
    std::string stored_name = lpk::core::StoredNameFor(replay.name);
    if (stored.count(stored_name) == 0) continue;
    ReportCutNameOverEntry(ReplayPath(replay.name), stored_name);
    return false;
  }
  return true;
}

// Packs every replay that replaces the entry, in list order. Tells in
// *replaced whether any did.
bool ReplaceEntry(lpk::core::ArchiveWriter* writer, const lpk::core::Entry& entry, std::vector<Replay>* replays,
                  bool* replaced) {
  std::string stored = lpk::core::ToLower(entry.info.name);
  *replaced = false;
  for (Replay& replay : *replays) {
    if (lpk::core::StoredNameFor(replay.name) != stored) continue;
    if (!PackReplay(writer, replay.name, true)) return false;
    replay.placed = true;
    *replaced = true;
  }
  return true;
}

bool AppendNewReplays(lpk::core::ArchiveWriter* writer, const std::vector<Replay>& replays) {
  for (const Replay& replay : replays) {
    if (!replay.placed && !PackReplay(writer, replay.name, false)) return false;
  }
  return true;
}

// Copies or replaces every entry, then appends the new replays.
bool WriteUpdate(lpk::core::ArchiveWriter* writer, const lpk::core::ArchiveReader& archive,
                 std::vector<Replay>* replays) {
  for (const lpk::core::Entry& entry : archive.entries) {
    bool replaced = false;
    if (!ReplaceEntry(writer, entry, replays, &replaced)) return false;
    if (replaced) continue;
    if (!ReportFailure(Step::kRewrite, lpk::core::CopyEntry(writer, archive, entry))) return false;
  }
  return AppendNewReplays(writer, *replays);
}

bool UpdateArchive(lpk::core::ArchiveReader* archive, std::vector<Replay>* replays) {
  if (!ReadForUpdate(archive, lpk::core::VersionUse::kAdd)) return false;
  if (!NoCutNameOverAnEntry(archive->entries, *replays)) return false;
  lpk::core::ArchiveWriter writer;
  if (!ReportFailure(Step::kRewrite, lpk::core::BeginRewrite(*archive, false, &writer))) return false;
  if (!WriteUpdate(&writer, *archive, replays)) {
    lpk::core::AbandonArchive(&writer);
    return false;
  }
  return ReportFailure(Step::kRewrite, lpk::core::CommitArchive(&writer, nullptr));
}

// Another command created the archive while this one packed its replays:
// they go into that archive, under its lock, as an update would put them.
bool MergeIntoExisting(lpk::core::ArchiveWriter* fresh, const std::vector<Replay>& replays) {
  lpk::core::ArchiveReader existing;
  bool ok =
      ReportFailure(Step::kMerge,
                    lpk::core::OpenArchive(fresh->path, lpk::core::OpenMode::kChange, &existing)) &&
      ReportFailure(Step::kMerge, lpk::core::CheckArchiveVersion(existing, lpk::core::VersionUse::kAdd)) &&
      ReportFailure(Step::kReadEntries, lpk::core::ReadEntries(&existing)) &&
      NoCutNameOverAnEntry(existing.entries, replays) &&
      ReportFailure(Step::kMerge, lpk::core::MergeNewArchive(fresh, existing));
  lpk::core::AbandonArchive(fresh);
  lpk::core::CloseArchive(&existing);
  return ok;
}

// A new archive is written whole under a temporary name and only then given
// its own, by a rename that never replaces: a kill at any instant leaves no
// archive or a whole one.
bool CreateArchive(const std::string& archive_path, const std::vector<Replay>& replays) {
  Print("Creating %s...\n\n", archive_path.c_str());
  lpk::core::ArchiveWriter writer;
  if (!ReportFailure(Step::kCreate, lpk::core::BeginNewArchive(archive_path, &writer))) return false;
  if (!AppendNewReplays(&writer, replays)) {
    lpk::core::AbandonArchive(&writer);
    return false;
  }
  lpk::core::Status status = lpk::core::CommitArchive(&writer, nullptr);
  if (status.code == lpk::core::StatusCode::kNameTaken) return MergeIntoExisting(&writer, replays);
  return ReportFailure(Step::kCreate, status);
}

bool DeleteSources(const std::vector<Replay>& replays) {
  int deleted = 0;
  for (const Replay& replay : replays) {
    std::string path = ReplayPath(replay.name);
    if (HostDeleteFile(path)) {
      ++deleted;
    } else {
      ReportDeleting(path);
    }
  }
  Print("%d files deleted.\n", deleted);
  return deleted == static_cast<int>(replays.size());
}

// Packs into the archive at the name, or into a new one when nothing is there.
bool PackInto(const std::string& archive_path, std::vector<Replay>* replays) {
  lpk::core::ArchiveReader archive;
  lpk::core::Status status = lpk::core::OpenArchive(archive_path, lpk::core::OpenMode::kChange, &archive);
  if (status.ok()) {
    bool ok = UpdateArchive(&archive, replays);
    lpk::core::CloseArchive(&archive);
    return ok;
  }
  if (status.code == lpk::core::StatusCode::kMissing) return CreateArchive(archive_path, *replays);
  // Something of that name that is no readable archive is reported, never
  // replaced.
  Print("Creating %s...\n\n", archive_path.c_str());
  ReportFailure(Step::kCreate, status);
  return false;
}

}  // namespace

bool AddReplays(const std::string& archive_path, const std::vector<std::string>& arguments,
                CommandMode mode) {
  bool complete = false;
  std::vector<std::string> names = ExpandReplayArguments(arguments, &complete);
  std::vector<Replay> replays;
  if (!OneNamePerFile(names, &replays)) return false;
  if (!PackInto(archive_path, &replays)) return false;
  // The sources of a move go only once their archive is in place.
  if (mode == CommandMode::kMove && !DeleteSources(replays)) return false;
  return complete;
}
