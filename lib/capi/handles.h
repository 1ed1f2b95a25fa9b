// The C face's handles: what an lpk_reader and an lpk_update hold. Only
// lib/capi/ sees inside them.
#pragma once

#include "capi/entries.h"
#include "capi/errors.h"
#include "lpk.h"
#include "lpk/archive.h"

struct lpk_reader {
  lpk::capi::ErrorRecord error;
  lpk::core::ArchiveReader archive;
  bool opened = false;  // the directory was read
  int32_t version = 0;  // the header's, once it was read
  // The caller's bytes of lpk_reader_open_memory, which the archive's
  // source reads.
  const uint8_t* memory = nullptr;
  size_t memory_size = 0;
  mutable lpk::capi::HeldLongNames held_names;  // see lpk_reader_entry
};
