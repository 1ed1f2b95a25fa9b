// The decoder's buffered writer of the replay it restores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/coding.h"
#include "codec/replay.h"
#include "codec/stream.h"

namespace lpk::core {

struct ReplayWriter {
  ByteSink sink{};
  size_t fill = 0;      // bytes waiting in buffer
  bool failed = false;  // the sink refused a write; nothing more is handed to it
  int64_t written = 0;  // bytes of the replay taken so far
  uint8_t buffer[kReplayBufferSize];
};

void ResetReplayWriter(ReplayWriter* writer, ByteSink sink);
// Hands every buffered byte to the sink; false when the sink refused (now or earlier).
bool FlushReplayWriter(ReplayWriter* writer);
// Slow path of WriteReplayBytes.
bool WriteReplayBytesSlow(ReplayWriter* writer, const uint8_t* data, size_t size);
// Appends size bytes; false when a flush this caused (or an earlier one) failed.
inline bool WriteReplayBytes(ReplayWriter* writer, const uint8_t* data, size_t size) {
  if (kReplayBufferSize - writer->fill < size) return WriteReplayBytesSlow(writer, data, size);
  std::memcpy(writer->buffer + writer->fill, data, size);
  writer->fill += size;
  writer->written += int64_t(size);
  return true;
}

// Room for `size` more bytes in the buffer without a flush: the frame
// decoder then writes them in place (ReplayFreeSpace) and commits them.
inline bool ReplayHasRoom(const ReplayWriter* writer, size_t size) {
  return kReplayBufferSize - writer->fill >= size;
}
inline uint8_t* ReplayFreeSpace(ReplayWriter* writer) { return writer->buffer + writer->fill; }
inline void CommitReplayBytes(ReplayWriter* writer, size_t size) {
  writer->fill += size;
  writer->written += int64_t(size);
}

// Writes a 9-byte CarEntry: the id byte and the slot's 8-byte record.
inline bool WriteCarEntry(ReplayWriter* writer, uint8_t id, const uint8_t* record) {
  if (!ReplayHasRoom(writer, kCarEntrySize)) {
    uint8_t entry[kCarEntrySize];
    entry[0] = id;
    std::memcpy(entry + 1, record, kPositionRecordSize);
    return WriteReplayBytesSlow(writer, entry, kCarEntrySize);
  }
  uint8_t* out = ReplayFreeSpace(writer);
  out[0] = id;
  std::memcpy(out + 1, record, kPositionRecordSize);
  CommitReplayBytes(writer, kCarEntrySize);
  return true;
}

}  // namespace lpk::core
