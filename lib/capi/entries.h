// An archive's entries on the C face: their records in the caller's
// lpk_entry_info, and the failures of the calls on one entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "lpk.h"
#include "lpk/archive.h"
#include "lpk/status.h"

namespace lpk::capi {

// The long names lpk_reader_entry and lpk_update_entry hand out, which
// their callers may keep while the handle lives: read from the block at
// the first call that asks for one, and kept from then on. The calls that
// copy the name into the caller's buffer keep nothing.
struct HeldLongNames {
  std::mutex mutex;
  bool loaded = false;
  std::vector<char> bytes;   // each name ends in a zero byte
  std::vector<uint32_t> at;  // where entry i's name begins in bytes; none for an archive without
};

// Where FillEntryInfo puts the entry's long name: the caller's buffer of
// size bytes when buffer is set, else names the handle keeps.
struct LongNameRoom {
  char* buffer = nullptr;
  size_t size = 0;
  HeldLongNames* held = nullptr;
};

// Fills *info with entry number index's record and extras as far as
// info->size allows; the stored name points into archive, valid while it
// is, and the long name into room. kArgument when the long name does not
// fit the caller's buffer, ExtrasFailure's status when the block's part
// cannot be read back.
core::Status FillEntryInfo(const core::ArchiveReader& archive, size_t index, lpk_entry_info* info,
                           LongNameRoom room);

// A failure of a call on entry number index of archive, marked with the
// step (UNPACK, PLACE), the entry's number and stored name, and the archive
// as the file concerned when no other file is (a failed sink is the
// caller's, not the archive's).
core::Status EntryFailure(core::Status status, const core::ArchiveReader& archive, size_t index,
                          core::Operation operation);

}  // namespace lpk::capi
