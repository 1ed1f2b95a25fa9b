// How the coders' stage codes become a Status.
#pragma once

#include "lpk/status.h"

namespace lpk::core {

enum class Direction { kEncode, kDecode };

// The status of a run that stopped at `stage` (kStageOk for success).
Status StatusOf(StageCode stage, Direction direction);

}  // namespace lpk::core
