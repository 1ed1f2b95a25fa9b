// The byte streams the codec reads and writes. The codec knows nothing of
// files or the console: the programs hand it these callbacks.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads up to size bytes into data and returns how many were read; fewer than
// size only at the end of the stream or on an error.
struct ByteSource {
  void* context = nullptr;
  size_t (*read)(void* context, uint8_t* data, size_t size) = nullptr;
};

// Writes all size bytes; false when the stream did not take them all.
struct ByteSink {
  void* context = nullptr;
  bool (*write)(void* context, const uint8_t* data, size_t size) = nullptr;
};

// Shows the percentage of a replay's frames coded so far; called only when
// the percentage changes.
struct ProgressSink {
  void* context = nullptr;
  void (*show)(void* context, int percent) = nullptr;
};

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
