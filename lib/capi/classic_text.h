// The DOS-era programs' texts: the codec's stage messages in the packer's
// and the unpacker's words, and the "ERROR : " line of each failure, as
// lpk_classic_text gives them.
#pragma once

#include <string>

#include "lpk/status.h"

namespace lpk::capi {

// The packer's (LAPPAK's) message for a code; "Unknown error" outside 0..15.
const char* PackerStageMessage(core::StageCode code);
// The unpacker's (LAPUNPAK's) message for a code; "Unknown error" outside 0..15.
const char* UnpackerStageMessage(core::StageCode code);

// A stored name safe to show on any terminal: bytes outside printable
// ASCII become "?" (lpk_printable_name).
std::string PrintableName(const std::string& name);

// The line a command (LPK_CLASSIC_*) prints for the failure, without its
// line end; "" for a success.
std::string ClassicText(const core::Status& status, int command);

}  // namespace lpk::capi
