// The programs' texts for the codec's stage codes.
#pragma once

#include "lpk/status.h"

// The packer's (LAPPAK's) message for a code; "Unknown error" outside 0..15.
const char* PackerStageMessage(lpk::StageCode code);
// The unpacker's (LAPUNPAK's) message for a code; "Unknown error" outside 0..15.
const char* UnpackerStageMessage(lpk::StageCode code);
