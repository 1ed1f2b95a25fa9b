// Changing an archive on the C face: the update handle, the replays it
// collects under the name rules, the old entries it leaves out, and the
// opening of the archive it changes. Its commit is update_commit.cpp's.
#include <algorithm>
#include <cstring>
#include <new>

#include "capi/entries.h"
#include "capi/errors.h"
#include "capi/update.h"
#include "lpk.h"
#include "lpk/names.h"

namespace lpk::capi {
namespace {

constexpr unsigned kKnownFlags =
    LPK_UPDATE_CREATE | LPK_UPDATE_DELETING | LPK_UPDATE_REWRITE | LPK_UPDATE_PATHS_AS_GIVEN;

Status Argument(const std::string& what) {
  Status status;
  status.code = StatusCode::kArgument;
  status.condition = what;
  return status;
}

ErrorRecord* RecordOf(const lpk_update* update) {
  return update != nullptr ? &const_cast<lpk_update*>(update)->error : nullptr;
}

// True, with the failure reported in *result, when the update cannot take a
// call: none given, one that could not be made, or one committed already.
bool Refused(const lpk_update* update, int* result) {
  if (update == nullptr) {
    *result = ReportArgument(nullptr, "no update");
  } else if (!update->unusable.ok()) {
    *result = Report(RecordOf(update), update->unusable);
  } else if (update->stage == UpdateStage::kCommitted) {
    *result = ReportArgument(RecordOf(update), "the update was committed already");
  } else {
    return false;
  }
  return true;
}

// Makes the update handed back: null only when no memory is left.
int NewUpdate(lpk_update** out) {
  if (out == nullptr) return ReportArgument(nullptr, "no place for the update");
  *out = new (std::nothrow) lpk_update;
  if (*out != nullptr) return LPK_OK;
  Status status;
  status.code = StatusCode::kNoMemory;
  return Report(nullptr, status);
}

int MakeUnusable(lpk_update* update, const std::string& what) {
  update->unusable = Argument(what);
  return Report(&update->error, update->unusable);
}

int ReadMemoryAt(void* context, int64_t offset, void* data, size_t size, size_t* got) {
  const auto* update = static_cast<const lpk_update*>(context);
  *got = 0;
  if (offset < 0) return -1;
  if (static_cast<uint64_t>(offset) >= update->memory_size) return 0;
  const size_t at = static_cast<size_t>(offset);
  *got = std::min(size, update->memory_size - at);
  std::memcpy(data, update->memory + at, *got);
  return 0;
}

Status Marked(Status status, Operation operation) {
  if (!status.ok() && status.operation == Operation::kNone) status.operation = operation;
  return status;
}

// The version rule of the use, then the directory, of an archive opened.
Status ReadOldEntries(lpk_update* update) {
  const core::VersionUse use = (update->flags & LPK_UPDATE_DELETING) != 0
                                   ? core::VersionUse::kDelete
                                   : core::VersionUse::kAdd;
  Status status = Marked(core::CheckArchiveVersion(update->archive, use), Operation::kVersion);
  if (status.ok()) status = Marked(core::ReadEntries(&update->archive), Operation::kDirectory);
  if (!status.ok()) return status;
  update->exists = true;
  update->deleted.assign(update->archive.entries.size(), 0);
  update->entry_names = StoredNamesOf(update->archive.entries);
  return status;
}

// Opens and locks the archive at the path, waiting for any other update of
// it; nothing at the name is a new archive when the update may create one.
Status OpenFileArchive(lpk_update* update) {
  Status status = core::OpenArchive(update->path, core::OpenMode::kChange, &update->archive);
  if (status.code == StatusCode::kMissing && (update->flags & LPK_UPDATE_CREATE) != 0) {
    return Status{};
  }
  if (!status.ok()) return Marked(status, Operation::kOpen);
  return ReadOldEntries(update);
}

// The caller's bytes, read in place; no bytes at all (a null pointer)
// stand for a new archive, an empty span for an archive without a header.
Status OpenMemoryArchive(lpk_update* update) {
  if (update->memory == nullptr) return Status{};
  core::ArchiveSource source{update, ReadMemoryAt, static_cast<int64_t>(update->memory_size)};
  Status status = core::OpenArchiveSource(source, update->path, &update->archive);
  if (!status.ok()) return Marked(status, Operation::kOpen);
  return ReadOldEntries(update);
}

// One file reached under a name: what tells it from every other file,
// false when it cannot be opened (its packing then says why).
bool IdentityOf(const std::string& path, FileKey* key) {
  host::HostFile file;
  host::HostFileId id;
  bool known = host::HostOpenRead(path, &file) && host::HostFileIdentity(file, &id);
  host::HostClose(&file);
  key->volume = id.volume;
  key->file = id.file;
  return known;
}

// Two replays of one stored name could never be told apart by a later
// command: the second is refused, and nothing is added.
Status StoredOnce(const lpk_update& update, const UpdateReplay& replay) {
  auto first = update.first_of_stored.find(replay.stored);
  if (first == update.first_of_stored.end()) return Status{};
  Status status;
  status.code = StatusCode::kStoredTwice;
  status.operation = Operation::kNames;
  status.path = replay.path;
  status.other_path = update.replays[first->second].path;
  status.name = replay.stored;
  return status;
}

UpdateReplay NamedReplay(ReplayOrigin origin, const char* name) {
  UpdateReplay replay;
  replay.origin = origin;
  replay.path = core::WithDefaultExtension(name, core::kReplayExtension);
  replay.stored = core::StoredNameFor(name);
  replay.fits = core::FitsStoredName(name);
  return replay;
}

// Adds a replay that passed the rules; its number to *number.
int Append(lpk_update* update, UpdateReplay replay, size_t* number) {
  const size_t added = update->replays.size();
  update->replays.push_back(std::move(replay));
  if (number != nullptr) *number = added;
  return LPK_OK;
}

int AddChecked(lpk_update* update, UpdateReplay replay, size_t* number) {
  Status status = StoredOnce(*update, replay);
  if (!status.ok()) return Report(&update->error, status);
  update->first_of_stored.emplace(replay.stored, update->replays.size());
  return Append(update, std::move(replay), number);
}

bool InRange(int value, int low, int high) { return value >= low && value <= high; }

}  // namespace

std::unordered_set<std::string> StoredNamesOf(const std::vector<core::Entry>& entries) {
  std::unordered_set<std::string> names;
  names.reserve(entries.size());
  for (const core::Entry& entry : entries) names.insert(core::ToLower(entry.info.name));
  return names;
}

Status CheckCutNames(const std::vector<UpdateReplay>& replays,
                     const std::unordered_set<std::string>& entry_names) {
  for (const UpdateReplay& replay : replays) {
    if (replay.fits || entry_names.count(replay.stored) == 0) continue;
    Status status;
    status.code = StatusCode::kCutName;
    status.operation = Operation::kNames;
    status.path = replay.path;
    status.name = replay.stored;
    return status;
  }
  return Status{};
}

int EnsureBegun(lpk_update* update) {
  if (!update->begin_tried) {
    update->begin_tried = true;
    update->opened = update->in_memory ? OpenMemoryArchive(update) : OpenFileArchive(update);
    if (update->opened.ok()) {
      update->stage = UpdateStage::kBegun;
    } else {
      // The lock is let go at once: nothing more is done with the archive.
      core::CloseArchive(&update->archive);
    }
  }
  if (!update->opened.ok()) return Report(&update->error, update->opened);
  return LPK_OK;
}

core::EntryInfo StampFor(const lpk_update& update, const UpdateReplay& replay) {
  if (!update.dated) return core::NewEntryInfo(replay.stored);
  core::EntryInfo info = update.date;
  info.name = replay.stored;
  return info;
}

}  // namespace lpk::capi

using lpk::capi::Operation;
using lpk::capi::Report;
using lpk::capi::ReportArgument;
using lpk::capi::Status;
using lpk::capi::StatusCode;

extern "C" {

int lpk_update_new(const char* path, unsigned flags, lpk_update** update) {
  int result = lpk::capi::NewUpdate(update);
  if (result != LPK_OK) return result;
  lpk_update* made = *update;
  made->flags = flags;
  if (path == nullptr || *path == '\0') return lpk::capi::MakeUnusable(made, "no archive path");
  made->path = path;
  if ((flags & ~lpk::capi::kKnownFlags) != 0) {
    return lpk::capi::MakeUnusable(made, "unknown update flags");
  }
  return LPK_OK;
}

int lpk_update_new_memory(const void* archive, size_t size, const char* name, unsigned flags,
                          lpk_update** update) {
  int result = lpk::capi::NewUpdate(update);
  if (result != LPK_OK) return result;
  lpk_update* made = *update;
  made->flags = flags;
  made->in_memory = true;
  made->path = name != nullptr ? name : "";
  made->memory = static_cast<const uint8_t*>(archive);
  made->memory_size = archive != nullptr ? size : 0;
  if ((flags & ~lpk::capi::kKnownFlags) != 0) {
    return lpk::capi::MakeUnusable(made, "unknown update flags");
  }
  return LPK_OK;
}

void lpk_update_free(lpk_update* update) {
  if (update == nullptr) return;
  // Nothing is written outside a commit: closing lets the lock go, and the
  // archive stays as it was.
  lpk::core::CloseArchive(&update->archive);
  delete update;
}

void lpk_update_error(const lpk_update* update, lpk_error* error) {
  lpk::capi::FillRecordError(lpk::capi::RecordOf(update), error);
}

const char* lpk_update_message(const lpk_update* update) {
  return lpk::capi::RecordMessage(lpk::capi::RecordOf(update));
}

int lpk_update_set_date(lpk_update* update, int year, int month, int day, int hour, int minute) {
  int result = LPK_OK;
  if (lpk::capi::Refused(update, &result)) return result;
  using lpk::capi::InRange;
  if (!InRange(year, 0, 32767) || !InRange(month, 1, 12) || !InRange(day, 1, 31) ||
      !InRange(hour, 0, 23) || !InRange(minute, 0, 59)) {
    return ReportArgument(&update->error, "a date outside the calendar");
  }
  update->dated = true;
  update->date.year = static_cast<int16_t>(year);
  update->date.month = static_cast<int16_t>(month);
  update->date.day = static_cast<int16_t>(day);
  update->date.hour = static_cast<int16_t>(hour);
  update->date.minute = static_cast<int16_t>(minute);
  return LPK_OK;
}

int lpk_update_begin(lpk_update* update) {
  int result = LPK_OK;
  if (lpk::capi::Refused(update, &result)) return result;
  result = lpk::capi::EnsureBegun(update);
  if (result != LPK_OK) return result;
  return Report(&update->error, lpk::capi::CheckCutNames(update->replays, update->entry_names));
}

int lpk_update_exists(const lpk_update* update) {
  return update != nullptr && update->exists ? 1 : 0;
}

size_t lpk_update_count(const lpk_update* update) {
  return update != nullptr ? update->archive.entries.size() : 0;
}

int lpk_update_entry(const lpk_update* update, size_t index, lpk_entry_info* info) {
  int result = LPK_OK;
  if (lpk::capi::Refused(update, &result)) return result;
  if (index >= update->archive.entries.size()) {
    return ReportArgument(lpk::capi::RecordOf(update), "an entry out of range");
  }
  lpk::capi::FillEntryInfo(update->archive.entries[index], info);
  return LPK_OK;
}

int lpk_update_add_path(lpk_update* update, const char* path, size_t* replay) {
  int result = LPK_OK;
  if (lpk::capi::Refused(update, &result)) return result;
  if (path == nullptr || *path == '\0') return ReportArgument(&update->error, "no replay path");
  lpk::capi::UpdateReplay added = lpk::capi::NamedReplay(lpk::capi::ReplayOrigin::kPath, path);
  if ((update->flags & LPK_UPDATE_PATHS_AS_GIVEN) != 0 &&
      lpk::host::HostProbeName(path) != lpk::host::HostNameKind::kNothing) {
    added.path = path;
  }
  lpk::capi::FileKey key;
  key.stored = added.stored;
  // A file that cannot be opened has no identity and escapes the
  // stored-twice rule, nor does it hold its stored name against a later
  // file: its packing fails first, as the old packer's did.
  if (!lpk::capi::IdentityOf(added.path, &key)) {
    return lpk::capi::Append(update, std::move(added), replay);
  }
  auto known = update->first_of_file.find(key);
  if (known != update->first_of_file.end()) {
    if (replay != nullptr) *replay = known->second;
    return LPK_OK;
  }
  const size_t number = update->replays.size();
  result = lpk::capi::AddChecked(update, std::move(added), replay);
  if (result == LPK_OK) update->first_of_file.emplace(key, number);
  return result;
}

int lpk_update_add_memory(lpk_update* update, const char* name, const void* data, size_t size,
                          size_t* replay) {
  int result = LPK_OK;
  if (lpk::capi::Refused(update, &result)) return result;
  if (name == nullptr || *name == '\0') return ReportArgument(&update->error, "no replay name");
  if (data == nullptr && size != 0) return ReportArgument(&update->error, "no replay bytes");
  lpk::capi::UpdateReplay added = lpk::capi::NamedReplay(lpk::capi::ReplayOrigin::kMemory, name);
  added.data = static_cast<const uint8_t*>(data);
  added.size = static_cast<int64_t>(size);
  return lpk::capi::AddChecked(update, std::move(added), replay);
}

int lpk_update_add_source(lpk_update* update, const char* name, int64_t size,
                          const lpk_source* source, size_t* replay) {
  int result = LPK_OK;
  if (lpk::capi::Refused(update, &result)) return result;
  if (name == nullptr || *name == '\0') return ReportArgument(&update->error, "no replay name");
  if (source == nullptr || source->read == nullptr) {
    return ReportArgument(&update->error, "no replay source");
  }
  if (size < 0) return ReportArgument(&update->error, "a negative replay size");
  lpk::capi::UpdateReplay added = lpk::capi::NamedReplay(lpk::capi::ReplayOrigin::kSource, name);
  added.source = *source;
  added.size = size;
  return lpk::capi::AddChecked(update, std::move(added), replay);
}

size_t lpk_update_replay_count(const lpk_update* update) {
  return update != nullptr ? update->replays.size() : 0;
}

int lpk_update_delete(lpk_update* update, size_t entry) {
  int result = LPK_OK;
  if (lpk::capi::Refused(update, &result)) return result;
  result = lpk::capi::EnsureBegun(update);
  if (result != LPK_OK) return result;
  if (entry >= update->archive.entries.size()) {
    Status status;
    status.code = StatusCode::kArgument;
    status.condition = "entry " + std::to_string(entry) + " out of range (" +
                       std::to_string(update->archive.entries.size()) + " entries)";
    status.index = static_cast<int64_t>(entry);
    status.path = update->path;
    return Report(&update->error, status);
  }
  if (!update->deleted[entry]) ++update->deleted_count;
  update->deleted[entry] = 1;
  return LPK_OK;
}

int lpk_update_delete_matching(lpk_update* update, const char* pattern, size_t* count) {
  int result = LPK_OK;
  if (lpk::capi::Refused(update, &result)) return result;
  if (pattern == nullptr || *pattern == '\0') return ReportArgument(&update->error, "no pattern");
  // A plain name cut to the stored form would be some other replay's name:
  // it would delete what was not named.
  if (!lpk::core::HasWildcard(pattern) && !lpk::core::FitsStoredName(pattern)) {
    Status status;
    status.code = StatusCode::kNameForm;
    status.operation = Operation::kNames;
    status.name = pattern;
    return Report(&update->error, status);
  }
  result = lpk::capi::EnsureBegun(update);
  if (result != LPK_OK) return result;
  const std::string selecting = lpk::core::MatchPattern(pattern);
  size_t matched = 0;
  for (size_t i = 0; i < update->archive.entries.size(); ++i) {
    if (!lpk::core::MatchName(update->archive.entries[i].info.name, selecting)) continue;
    ++matched;
    if (!update->deleted[i]) ++update->deleted_count;
    update->deleted[i] = 1;
  }
  if (count != nullptr) *count = matched;
  return LPK_OK;
}

int lpk_update_commit(lpk_update* update, const lpk_commit_options* options, int* committed) {
  if (committed != nullptr) *committed = LPK_COMMITTED_NOTHING;
  int result = LPK_OK;
  if (lpk::capi::Refused(update, &result)) return result;
  if (update->in_memory) {
    return ReportArgument(&update->error, "an update in memory is committed to memory");
  }
  return lpk::capi::CommitUpdate(update, options, committed, nullptr, nullptr);
}

int lpk_update_commit_memory(lpk_update* update, const lpk_commit_options* options, void** data,
                             size_t* size) {
  if (data != nullptr) *data = nullptr;
  if (size != nullptr) *size = 0;
  int result = LPK_OK;
  if (lpk::capi::Refused(update, &result)) return result;
  if (!update->in_memory) {
    return ReportArgument(&update->error, "an update of a file is committed to the file");
  }
  if (data == nullptr || size == nullptr) {
    return ReportArgument(&update->error, "no place for the archive's bytes");
  }
  return lpk::capi::CommitUpdate(update, options, nullptr, data, size);
}

}  // extern "C"
