// The byte streams of the codec: a source it reads from, a sink it writes
// to, and a progress display. The codec knows nothing of files or the
// console; the caller hands it these callbacks. In-memory streams are
// shipped for callers that hold the bytes themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lpk::core {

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
// the percentage changes. A sink without a show function shows nothing.
struct ProgressSink {
  void* context = nullptr;
  void (*show)(void* context, int percent) = nullptr;
};

// Reads the bytes [data, data + size) in order; pos is the next unread one.
// The bytes must outlive the source.
struct MemorySource {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
};
ByteSource SourceOf(MemorySource* memory);

// Appends everything written to *bytes and never refuses.
ByteSink SinkOf(std::vector<uint8_t>* bytes);

}  // namespace lpk::core
