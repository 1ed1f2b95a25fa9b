// What an lpk_update holds, and the steps its calls share: the name rules,
// opening the archive, reading a replay's bytes, and the commit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "capi/entries.h"
#include "capi/errors.h"
#include "capi/streams.h"
#include "lpk.h"
#include "lpk/archive.h"
#include "lpk/io.h"
#include "platform/host.h"

namespace lpk::capi {

// Where a replay's bytes come from at the commit.
enum class ReplayOrigin { kPath, kMemory, kSource };

struct UpdateReplay {
  ReplayOrigin origin = ReplayOrigin::kPath;
  // The path with ".rpl" added when it has none; for a replay of the
  // caller's, its name so completed. Failures name the replay by it.
  std::string path;
  std::string stored;             // its stored name, lower case
  bool fits = true;               // stored without a cut
  const uint8_t* data = nullptr;  // kMemory
  lpk_source source{};            // kSource
  int64_t size = 0;               // kMemory, kSource
  // What an extension block keeps of it: its long name, when it has one,
  // and the file's time and mode.
  std::string long_name;
  bool timed = false;
  int64_t mtime = 0;
  int32_t mtime_nsec = 0;
  uint32_t mode = 0;
  // Held back from the stored-name rules when added: in an archive with a
  // block it is known by its long name, its stored name given at the commit.
  bool deferred = false;
};

// A file under the stored name it was reached by: one file reached by
// names that give one stored name is one replay, but a link under another
// name is an entry of its own, as a user who made it expects.
struct FileKey {
  uint64_t volume = 0;
  uint64_t file = 0;
  std::string stored;
  bool operator==(const FileKey& other) const {
    return volume == other.volume && file == other.file && stored == other.stored;
  }
};

struct FileKeyHash {
  size_t operator()(const FileKey& key) const {
    return std::hash<uint64_t>{}(key.file * 0x9E3779B97F4A7C15ull ^ key.volume) ^
           std::hash<std::string>{}(key.stored);
  }
};

// How far an update has come. Every call after the commit but the freeing
// and the failure's is out of turn.
enum class UpdateStage { kCollecting, kBegun, kCommitted };

}  // namespace lpk::capi

struct lpk_update {
  lpk::capi::ErrorRecord error;
  std::string path;  // the archive's; for one in memory, what messages call it
  unsigned flags = 0;
  // A failure of lpk_update_new, given back by every later call.
  lpk::core::Status unusable;

  // lpk_update_new_memory: the caller's bytes of the old archive (none for a
  // new one), read through the archive's source.
  bool in_memory = false;
  const uint8_t* memory = nullptr;
  size_t memory_size = 0;

  lpk::capi::UpdateStage stage = lpk::capi::UpdateStage::kCollecting;
  // The outcome of opening, the version and the directory, once tried: a
  // failure is given again by every call that needs the old entries.
  bool begin_tried = false;
  lpk::core::Status opened;
  bool exists = false;
  lpk::core::ArchiveReader archive;  // open and locked from lpk_update_begin to the commit
  std::vector<char> deleted;         // by old entry
  // The old entries' numbers in the order of their stored names' bytes,
  // made at the first plain name deleted, so that thousands of names are
  // each one search (4 bytes an entry).
  std::vector<uint32_t> by_stored_name;
  size_t deleted_count = 0;

  std::vector<lpk::capi::UpdateReplay> replays;
  // The first replay of each stored name, for the stored-twice rule, and of
  // each file, so that a file added by another name is packed once.
  std::unordered_map<std::string, size_t> first_of_stored;
  std::unordered_map<lpk::capi::FileKey, size_t, lpk::capi::FileKeyHash> first_of_file;
  // The replay of each long name, for replays known by it.
  std::unordered_map<std::string, size_t> first_of_long;

  // lpk_update_set_date: the time every new entry is stamped with.
  bool dated = false;
  lpk::core::EntryInfo date;
  mutable lpk::capi::HeldLongNames held_names;  // see lpk_update_entry
};

namespace lpk::capi {

// Opens the archive for the update when that was not tried yet (the calls
// that need the old entries begin the update themselves); the failure of
// the try is given again by every later call.
int EnsureBegun(lpk_update* update);
// The cut-name rule for every replay against the old entries' names.
Status CheckCutNames(const std::vector<UpdateReplay>& replays,
                     const std::vector<core::Entry>& entries);

// Whether the next state has an extension block: the archive has a
// current one, or gets one (LPK_UPDATE_EXTEND creating it, _ADD_BLOCK).
bool WritesBlock(const lpk_update& update);
// Gives the replays known by their long names their stored names, once the
// archive's entries are known: the entry of the same long name's, the 8.3
// form when it is free, else a generated short name. Without a block they
// meet the stored-name rules instead (STORED_TWICE).
Status NameDeferredReplays(lpk_update* update);

// The replay's record before it is packed: its stored name and the update's
// time, or now.
core::EntryInfo StampFor(const lpk_update& update, const UpdateReplay& replay);

// A replay's bytes as the codec reads them, counted to the caller's
// written callback as they are read. It stays in place while it is read.
struct ReplayInput {
  const UpdateReplay* replay = nullptr;
  host::HostFile file;  // kPath
  bool failed = false;  // kPath: a read failed rather than the file ending
  int os_error = 0;
  core::MemorySource memory;  // kMemory
  SourceAdapter caller;       // kSource
  int64_t size = 0;
  const lpk_commit_options* options = nullptr;
};

// Opens the replay's bytes; kOpenFailed (with the system's error) when its
// file cannot be opened.
Status OpenReplayInput(const UpdateReplay& replay, const lpk_commit_options* options,
                       ReplayInput* input);
core::ByteSource SourceOf(ReplayInput* input);
// A failure of the codec whose cause was a failed read said as that read's.
Status WithReadFailure(const ReplayInput& input, Status status);
void CloseReplayInput(ReplayInput* input);

// A failure while the replay was packed: the step, the replay's path and
// number. The path stays what the status names (the archive, when the
// archive refused the bytes).
Status PackFailure(Status status, const UpdateReplay& replay, size_t number);

// lpk_update_commit and lpk_update_commit_memory: *data and *size only for
// an update in memory.
int CommitUpdate(lpk_update* update, const lpk_commit_options* options, int* committed, void** data,
                 size_t* size);

}  // namespace lpk::capi
