// An archive's entries on the C face: their records in the caller's
// lpk_entry_info, and the failures of the calls on one entry.
#pragma once

#include <cstddef>

#include "lpk.h"
#include "lpk/archive.h"
#include "lpk/status.h"

namespace lpk::capi {

// Fills *info with entry number index's record and extras as far as
// info->size allows; the names point into archive, valid while it is.
void FillEntryInfo(const core::ArchiveReader& archive, size_t index, lpk_entry_info* info);

// A failure of a call on entry number index of archive, marked with the
// step (UNPACK, PLACE), the entry's number and stored name, and the archive
// as the file concerned when no other file is (a failed sink is the
// caller's, not the archive's).
core::Status EntryFailure(core::Status status, const core::ArchiveReader& archive, size_t index,
                          core::Operation operation);

}  // namespace lpk::capi
