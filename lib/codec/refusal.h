// The encoder's refusals: the text of the first broken condition.
#pragma once

#include <cinttypes>
#include <cstdio>

#include "codec/encode.h"

namespace lpk::core {

// Formats a refusal message (only ever done once, when a replay is refused).
template <typename... Args>
StageCode Refuse(Refusal* refusal, const char* format, Args... args) {
  char text[256];
  if constexpr (sizeof...(Args) == 0) {
    std::snprintf(text, sizeof text, "%s", format);  // a text without conversions
  } else {
    std::snprintf(text, sizeof text, format, args...);
  }
  if (refusal != nullptr) refusal->condition = text;
  return kStageRefused;
}

// The same for a condition of a frame, whose number and offset lead the text.
template <typename... Args>
StageCode RefuseFrame(Refusal* refusal, int64_t frame, int64_t offset, const char* format,
                      Args... args) {
  Refuse(refusal, format, args...);
  if (refusal != nullptr) {
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "frame %" PRId64 " at offset %" PRId64 ": ", frame,
                  offset);
    refusal->condition.insert(0, prefix);
    refusal->frame = frame;
    refusal->offset = offset;
  }
  return kStageRefused;
}

}  // namespace lpk::core
