// The byte streams as the codec uses them inside: the flush of a buffered
// stream into its sink.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lpk/io.h"

namespace lpk::core {

// Hands the first *fill bytes of buffer to the sink unless an earlier write
// failed, and empties the buffer either way. Tells whether every write so far
// went through; a refusal is remembered in *failed.
inline bool FlushToSink(const ByteSink& sink, const uint8_t* buffer, size_t* fill, bool* failed) {
  if (*fill != 0 && !*failed) {
    if (sink.write == nullptr || !sink.write(sink.context, buffer, *fill)) *failed = true;
  }
  *fill = 0;
  return !*failed;
}

}  // namespace lpk::core
