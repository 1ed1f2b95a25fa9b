// Changing an archive on the C face: the update handle, the replays it
// collects under the name rules, the old entries it leaves out, and the
// opening of the archive it changes. Its commit is update_commit.cpp's.
#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "capi/entries.h"
#include "capi/errors.h"
#include "capi/update.h"
#include "lpk.h"
#include "lpk/names.h"

namespace lpk::capi {
namespace {

constexpr unsigned kKnownFlags = LPK_UPDATE_CREATE | LPK_UPDATE_DELETING | LPK_UPDATE_REWRITE |
                                 LPK_UPDATE_PATHS_AS_GIVEN | LPK_UPDATE_EXTEND |
                                 LPK_UPDATE_ADD_BLOCK;
constexpr unsigned kBlockFlags = LPK_UPDATE_EXTEND | LPK_UPDATE_ADD_BLOCK;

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

// Whether a replay with a long name is known by it: the archive, once
// opened, has or gets a block; before, the flags say it will.
bool KnownByLongName(const lpk_update& update) {
  if (update.begin_tried && update.opened.ok()) return WritesBlock(update);
  return (update.flags & kBlockFlags) != 0;
}

// A replay known by its long name waits for its stored name until the
// commit; two of one long name are refused as two of one stored name are.
int AddDeferred(lpk_update* update, UpdateReplay replay, size_t* number) {
  auto first = update->first_of_long.find(replay.long_name);
  if (first != update->first_of_long.end()) {
    Status status;
    status.code = StatusCode::kStoredTwice;
    status.operation = Operation::kNames;
    status.path = replay.path;
    status.other_path = update->replays[first->second].path;
    status.name = replay.long_name;
    return Report(&update->error, status);
  }
  replay.deferred = true;
  update->first_of_long.emplace(replay.long_name, update->replays.size());
  return Append(update, std::move(replay), number);
}

int AddChecked(lpk_update* update, UpdateReplay replay, size_t* number) {
  // Whether the archive has a block decides the rules of a long-named
  // replay: it is opened now to tell. Should that fail, the failure comes
  // again from the calls that need the archive.
  if (!replay.long_name.empty() && !update->begin_tried) EnsureBegun(update);
  if (!replay.long_name.empty() && KnownByLongName(*update)) {
    return AddDeferred(update, std::move(replay), number);
  }
  Status status = StoredOnce(*update, replay);
  if (!status.ok()) return Report(&update->error, status);
  update->first_of_stored.emplace(replay.stored, update->replays.size());
  return Append(update, std::move(replay), number);
}

// The long name a path gives: its last component, ".rpl" added when it has
// no extension; none when that is no safe long name.
std::string LongNameOfPath(const std::string& path) {
  const core::PathParts parts = core::SplitPath(path);
  std::string name =
      core::WithDefaultExtension(parts.name + parts.extension, core::kReplayExtension);
  return core::IsSafeLongName(name) ? name : std::string();
}

void TakeFileTime(UpdateReplay* replay) {
  host::HostFileTime time;
  if (!host::HostFileTimeOf(replay->path, &time)) return;
  replay->timed = true;
  replay->mtime = time.seconds;
  replay->mtime_nsec = time.nanoseconds;
  replay->mode = time.mode;
}

int AddPathReplay(lpk_update* update, UpdateReplay added, size_t* replay) {
  int result = LPK_OK;
  FileKey key;
  key.stored = added.stored;
  // A file that cannot be opened has no identity and escapes the
  // stored-twice rule, nor does it hold its stored name against a later
  // file: its packing fails first, as the old packer's did.
  if (!IdentityOf(added.path, &key)) {
    return Append(update, std::move(added), replay);
  }
  auto known = update->first_of_file.find(key);
  if (known != update->first_of_file.end()) {
    if (replay != nullptr) *replay = known->second;
    return LPK_OK;
  }
  const size_t number = update->replays.size();
  result = AddChecked(update, std::move(added), replay);
  if (result == LPK_OK) update->first_of_file.emplace(key, number);
  return result;
}

// The stored names the next state keeps or gets whatever the long-named
// replays are called: the kept entries' and the other replays'.
core::TakenNames TakenStoredNames(const lpk_update& update) {
  core::TakenNames names;
  names.kept.reserve(update.archive.entries.size() - update.deleted_count);
  for (size_t e = 0; e < update.archive.entries.size(); ++e) {
    if (!update.deleted[e])
      core::KeepName(&names, core::ToLower(update.archive.entries[e].info.name.str()));
  }
  core::SortKeptNames(&names);
  for (const UpdateReplay& replay : update.replays) {
    if (!replay.deferred) names.taken.insert(replay.stored);
  }
  return names;
}

// The kept entries of the long names the deferred replays have: the
// entries are gone through once, and only those asked for are kept.
std::unordered_map<std::string, size_t> EntriesByLongName(const lpk_update& update,
                                                          Status* failure) {
  std::unordered_map<std::string, size_t> entries;
  for (const UpdateReplay& replay : update.replays) {
    if (replay.deferred) entries.emplace(replay.long_name, SIZE_MAX);
  }
  for (size_t e = 0; e < update.archive.entries.size() && !entries.empty(); ++e) {
    const core::EntryExtras extras = core::ExtrasOf(update.archive, e);
    if (extras.unread) {
      *failure = core::ExtrasFailure(update.archive, extras);
      return {};
    }
    if (update.deleted[e] || !extras.named) continue;
    auto wanted = entries.find(extras.long_name);
    if (wanted != entries.end() && wanted->second == SIZE_MAX) wanted->second = e;
  }
  return entries;
}

// Without a block the long-named replays meet the stored-name rules after
// all.
Status CheckDeferredOnce(lpk_update* update) {
  for (size_t r = 0; r < update->replays.size(); ++r) {
    UpdateReplay& replay = update->replays[r];
    if (!replay.deferred) continue;
    Status status = StoredOnce(*update, replay);
    if (!status.ok()) return status;
    update->first_of_stored.emplace(replay.stored, r);
    replay.deferred = false;
  }
  return Status{};
}

bool InRange(int value, int low, int high) { return value >= low && value <= high; }

}  // namespace

bool WritesBlock(const lpk_update& update) {
  if (update.exists && update.archive.block.state == core::BlockState::kCurrent) return true;
  if (update.exists) return (update.flags & LPK_UPDATE_ADD_BLOCK) != 0;
  return (update.flags & LPK_UPDATE_EXTEND) != 0;
}

Status NameDeferredReplays(lpk_update* update) {
  if (!WritesBlock(*update)) return CheckDeferredOnce(update);
  const auto deferred = [](const UpdateReplay& replay) { return replay.deferred; };
  if (std::none_of(update->replays.begin(), update->replays.end(), deferred)) return Status{};
  Status failure;
  const std::unordered_map<std::string, size_t> by_long_name = EntriesByLongName(*update, &failure);
  if (!failure.ok()) return failure;
  core::TakenNames taken = TakenStoredNames(*update);
  for (UpdateReplay& replay : update->replays) {
    if (!replay.deferred) continue;
    replay.deferred = false;
    auto entry = by_long_name.find(replay.long_name);
    if (entry != by_long_name.end() && entry->second != SIZE_MAX) {
      replay.stored = core::ToLower(update->archive.entries[entry->second].info.name.str());
    } else {
      replay.stored = core::TakeFreeName(&taken, replay.stored, replay.fits);
    }
    // Its stored name is its own in the archive now: the cut-name rule has
    // nothing to guard.
    replay.fits = true;
  }
  return Status{};
}

Status CheckCutNames(const std::vector<UpdateReplay>& replays,
                     const std::vector<core::Entry>& entries) {
  // Only the few replays whose names were cut are looked up: the entries
  // are gone through once, and nothing is kept for each of them.
  std::unordered_set<std::string> cut;
  for (const UpdateReplay& replay : replays) {
    if (!replay.fits && !replay.deferred) cut.insert(replay.stored);
  }
  if (cut.empty()) return Status{};
  std::unordered_set<std::string> taken;
  for (const core::Entry& entry : entries) {
    std::string name = core::ToLower(entry.info.name.str());
    if (cut.count(name) != 0) taken.insert(std::move(name));
  }
  for (const UpdateReplay& replay : replays) {
    if (replay.fits || replay.deferred || taken.count(replay.stored) == 0) continue;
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

namespace {

std::string_view StoredNameOf(const lpk_update& update, uint32_t entry) {
  return update.archive.entries[entry].info.name.view();
}

void IndexStoredNames(lpk_update* update) {
  if (!update->by_stored_name.empty() || update->archive.entries.empty()) return;
  update->by_stored_name.resize(update->archive.entries.size());
  for (size_t i = 0; i < update->by_stored_name.size(); ++i) {
    update->by_stored_name[i] = static_cast<uint32_t>(i);
  }
  std::stable_sort(update->by_stored_name.begin(), update->by_stored_name.end(),
                   [update](uint32_t a, uint32_t b) {
                     return StoredNameOf(*update, a) < StoredNameOf(*update, b);
                   });
}

// Marks every old entry the pattern selects; gives their number.
size_t MarkDeleted(lpk_update* update, const std::string& selecting, size_t entry) {
  if (!core::MatchName(update->archive.entries[entry].info.name.str(), selecting)) return 0;
  if (!update->deleted[entry]) ++update->deleted_count;
  update->deleted[entry] = 1;
  return 1;
}

// A pattern without wildcards selects only a stored name of its very bytes,
// or that name without its final "." (a name without an extension): those
// are looked up rather than every entry tried.
size_t DeletePlainName(lpk_update* update, const std::string& selecting) {
  IndexStoredNames(update);
  std::vector<std::string_view> names{selecting};
  if (!selecting.empty() && selecting.back() == '.') {
    names.push_back(std::string_view(selecting).substr(0, selecting.size() - 1));
  }
  auto before = [update](uint32_t entry, std::string_view name) {
    return StoredNameOf(*update, entry) < name;
  };
  size_t matched = 0;
  for (std::string_view name : names) {
    auto at = std::lower_bound(update->by_stored_name.begin(), update->by_stored_name.end(), name,
                               before);
    for (; at != update->by_stored_name.end() && StoredNameOf(*update, *at) == name; ++at) {
      matched += MarkDeleted(update, selecting, *at);
    }
  }
  return matched;
}

}  // namespace

size_t DeleteMatching(lpk_update* update, const std::string& selecting) {
  if (!core::HasWildcard(selecting)) return DeletePlainName(update, selecting);
  size_t matched = 0;
  for (size_t i = 0; i < update->archive.entries.size(); ++i) {
    matched += MarkDeleted(update, selecting, i);
  }
  return matched;
}

}  // namespace lpk::capi

using lpk::capi::Operation;
using lpk::capi::Report;
using lpk::capi::ReportArgument;
using lpk::capi::Status;
using lpk::capi::StatusCode;

namespace lpk::capi {
namespace {

int FillUpdateEntry(const lpk_update* update, size_t index, lpk_entry_info* info,
                    lpk::capi::LongNameRoom room) {
  int result = LPK_OK;
  if (lpk::capi::Refused(update, &result)) return result;
  if (index >= update->archive.entries.size()) {
    return ReportArgument(lpk::capi::RecordOf(update), "an entry out of range");
  }
  lpk::core::Status status = lpk::capi::FillEntryInfo(update->archive, index, info, room);
  if (status.ok()) return LPK_OK;
  return lpk::capi::Report(
      lpk::capi::RecordOf(update),
      lpk::capi::EntryFailure(status, update->archive, index, lpk::core::Operation::kNone));
}

}  // namespace
}  // namespace lpk::capi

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
  return Report(&update->error, lpk::capi::CheckCutNames(update->replays, update->archive.entries));
}

int lpk_update_exists(const lpk_update* update) {
  return update != nullptr && update->exists ? 1 : 0;
}

size_t lpk_update_count(const lpk_update* update) {
  return update != nullptr ? update->archive.entries.size() : 0;
}

int lpk_update_entry(const lpk_update* update, size_t index, lpk_entry_info* info) {
  lpk::capi::LongNameRoom room;
  if (update != nullptr) room.held = &update->held_names;
  return lpk::capi::FillUpdateEntry(update, index, info, room);
}

int lpk_update_entry_copy(const lpk_update* update, size_t index, lpk_entry_info* info,
                          char* long_name, size_t size) {
  if (long_name == nullptr || size == 0) {
    return ReportArgument(lpk::capi::RecordOf(update), "no buffer for the long name");
  }
  return lpk::capi::FillUpdateEntry(update, index, info,
                                    lpk::capi::LongNameRoom{long_name, size, nullptr});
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
  // A plain path names its replay in a block only when the update was asked
  // to keep long names: the classic programs' replays keep their rules.
  if ((update->flags & lpk::capi::kBlockFlags) != 0) {
    added.long_name = lpk::capi::LongNameOfPath(path);
    lpk::capi::TakeFileTime(&added);
  }
  return lpk::capi::AddPathReplay(update, std::move(added), replay);
}

int lpk_update_add_path_as(lpk_update* update, const char* path, const char* long_name,
                           size_t* replay) {
  int result = LPK_OK;
  if (lpk::capi::Refused(update, &result)) return result;
  if (path == nullptr || *path == '\0') return ReportArgument(&update->error, "no replay path");
  if (long_name == nullptr || !lpk::core::IsSafeLongName(long_name)) {
    Status status;
    status.code = StatusCode::kUnsafeName;
    status.operation = Operation::kNames;
    status.path = path;
    status.name = long_name != nullptr ? long_name : "";
    return Report(&update->error, status);
  }
  lpk::capi::UpdateReplay added = lpk::capi::NamedReplay(lpk::capi::ReplayOrigin::kPath, path);
  if ((update->flags & LPK_UPDATE_PATHS_AS_GIVEN) != 0 &&
      lpk::host::HostProbeName(path) != lpk::host::HostNameKind::kNothing) {
    added.path = path;
  }
  const lpk::core::PathParts parts = lpk::core::SplitPath(long_name);
  added.stored = lpk::core::StoredNameFor(parts.name + parts.extension);
  added.fits = lpk::core::FitsStoredName(parts.name + parts.extension);
  added.long_name = long_name;
  lpk::capi::TakeFileTime(&added);
  return lpk::capi::AddPathReplay(update, std::move(added), replay);
}

int lpk_update_add_memory(lpk_update* update, const char* name, const void* data, size_t size,
                          size_t* replay) {
  int result = LPK_OK;
  if (lpk::capi::Refused(update, &result)) return result;
  if (name == nullptr || *name == '\0') return ReportArgument(&update->error, "no replay name");
  if (data == nullptr && size != 0) return ReportArgument(&update->error, "no replay bytes");
  lpk::capi::UpdateReplay added = lpk::capi::NamedReplay(lpk::capi::ReplayOrigin::kMemory, name);
  if (lpk::core::IsSafeLongName(added.path)) added.long_name = added.path;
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
  if (lpk::core::IsSafeLongName(added.path)) added.long_name = added.path;
  added.source = *source;
  added.size = size;
  return lpk::capi::AddChecked(update, std::move(added), replay);
}

int lpk_update_set_replay_time(lpk_update* update, size_t replay, int64_t mtime, int32_t mtime_nsec,
                               uint32_t mode) {
  int result = LPK_OK;
  if (lpk::capi::Refused(update, &result)) return result;
  if (replay >= update->replays.size()) {
    return ReportArgument(&update->error, "a replay out of range");
  }
  if (mtime_nsec < 0 || mtime_nsec >= 1000000000 || (mode & ~07777u) != 0) {
    return ReportArgument(&update->error, "a time or mode out of range");
  }
  lpk::capi::UpdateReplay& added = update->replays[replay];
  added.timed = true;
  added.mtime = mtime;
  added.mtime_nsec = mtime_nsec;
  added.mode = mode;
  return LPK_OK;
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
  size_t matched = lpk::capi::DeleteMatching(update, lpk::core::MatchPattern(pattern));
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
