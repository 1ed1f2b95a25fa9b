// The progress display of the frame coders.
//
// At the start of a replay: total = the frame byte count, step = total / 100,
// threshold = total - step, percent = 0. The unpacker also fixes the step
// multiplier k, the smallest k >= 1 with k * step >= 10000 (the packer uses
// k = 1). Before each frame, when the frame byte count is below the
// threshold, the threshold is lowered by k * step and the percent raised by k
// until the threshold is no longer above the count; then the percent is shown.
// So 0 is never shown, the packer's percent may skip numbers, and the
// unpacker's moves in steps of k (and can pass 100 for small replays).
//
// Our rule for fewer than 100 frame bytes (step 0, where the rules above
// would never lower the threshold): nothing is shown at all for such a
// replay, and coding goes on as usual.
#pragma once

#include <cstdint>

#include "codec/stream.h"

namespace lpk::core {

struct ProgressMeter {
  ProgressSink sink{};
  int64_t step = 0;  // k * (total / 100); 0 = show nothing
  int64_t threshold = 0;
  int percent_step = 1;  // k
  int percent = 0;
};

// unpacker_multiplier: false for the packer (k = 1), true for the unpacker.
inline void StartProgress(ProgressMeter* meter, ProgressSink sink, int64_t total,
                          bool unpacker_multiplier) {
  meter->sink = sink;
  meter->percent = 0;
  const int64_t step = total / 100;
  int64_t k = 1;
  if (unpacker_multiplier && step > 0) {
    k = (10000 + step - 1) / step;
    if (k < 1) k = 1;
  }
  meter->percent_step = int(k);
  meter->step = step * k;
  meter->threshold = total - step;
  if (step <= 0 || sink.show == nullptr) meter->step = 0;
}

// Called before each frame with the frame byte count still to code.
inline void UpdateProgress(ProgressMeter* meter, int64_t count) {
  if (meter->step == 0 || count >= meter->threshold) return;
  do {
    meter->threshold -= meter->step;
    meter->percent += meter->percent_step;
  } while (meter->threshold > count);
  meter->sink.show(meter->sink.context, meter->percent);
}

}  // namespace lpk::core
