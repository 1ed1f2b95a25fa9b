// The C face's handles: what an lpk_reader and an lpk_update hold. Only
// lib/capi/ sees inside them.
#pragma once

#include "capi/errors.h"
#include "lpk.h"
#include "lpk/archive.h"

struct lpk_reader {
  lpk::capi::ErrorRecord error;
  lpk::core::ArchiveReader archive;
  bool opened = false;  // the directory was read
};
