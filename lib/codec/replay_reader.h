// The encoder's buffered reader of the replay it packs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/coding.h"
#include "codec/stream.h"

namespace lpk::core {

constexpr size_t kMaxReplayUnit = 64;  // ReadReplayUnit serves units up to this size

struct ReplayReader {
  ByteSource source{};
  size_t pos = 0;             // next unread byte in buffer
  size_t end = 0;             // bytes in buffer
  int64_t consumed = 0;       // bytes of the replay handed out so far (the file offset)
  bool source_ended = false;  // the source gave fewer bytes than asked
  uint8_t buffer[kReplayBufferSize];
};

void ResetReplayReader(ReplayReader* reader, ByteSource source);
// Slow path of ReadReplayUnit.
const uint8_t* FillReplayReader(ReplayReader* reader, size_t size);

// The next `size` (<= kMaxReplayUnit) bytes of the replay, valid until the next
// call; null when the replay does not hold them all (end of file or error).
inline const uint8_t* ReadReplayUnit(ReplayReader* reader, size_t size) {
  if (reader->end - reader->pos < size) return FillReplayReader(reader, size);
  const uint8_t* p = reader->buffer + reader->pos;
  reader->pos += size;
  reader->consumed += int64_t(size);
  return p;
}
// Reads exactly `size` bytes of any length into data; false when the replay
// does not hold them all.
bool ReadReplayBytes(ReplayReader* reader, uint8_t* data, size_t size);
// True when the replay has no byte left.
bool ReplayAtEnd(ReplayReader* reader);

}  // namespace lpk::core
