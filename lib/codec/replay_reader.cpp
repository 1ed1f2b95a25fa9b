/*
 * Serves the replay from one buffer, refilled from the source when the unread bytes run short.
 * Small units are returned as pointers into the buffer, longer reads are copied out piecewise, and
 * both advance pos and consumed together.
 */
#include "codec/replay_reader.h"

#include <algorithm>
#include <cstring>

namespace lpk::core {

void ResetReplayReader(ReplayReader* reader, ByteSource source) {
  reader->source = source;
  reader->pos = 0;
  reader->end = 0;
  reader->consumed = 0;
  reader->source_ended = false;
}

namespace {

// Moves the unread bytes to the front and reads more after them.
void RefillReplayReader(ReplayReader* reader) {
  const size_t left = reader->end - reader->pos;
  // The two ranges can overlap, hence memmove; the move also invalidates unit pointers returned
  // earlier.
  if (left != 0 && reader->pos != 0)
    std::memmove(reader->buffer, reader->buffer + reader->pos, left);
  reader->pos = 0;
  reader->end = left;
  if (reader->source_ended || reader->source.read == nullptr) {
    reader->source_ended = true;
    return;
  }
  const size_t want = kReplayBufferSize - reader->end;
  size_t got = reader->source.read(reader->source.context, reader->buffer + reader->end, want);
  if (got > want) got = want;
  // A short read is final: the source is not asked again.
  if (got < want) reader->source_ended = true;
  reader->end += got;
}

}  // namespace

const uint8_t* FillReplayReader(ReplayReader* reader, size_t size) {
  if (reader->end - reader->pos < size) RefillReplayReader(reader);
  // On failure the leftover bytes stay unread and uncounted.
  if (reader->end - reader->pos < size) return nullptr;
  const uint8_t* p = reader->buffer + reader->pos;
  reader->pos += size;
  reader->consumed += int64_t(size);
  return p;
}

bool ReadReplayBytes(ReplayReader* reader, uint8_t* data, size_t size) {
  while (size != 0) {
    if (reader->pos == reader->end) {
      RefillReplayReader(reader);
      // Bytes copied before an early end stay in data and remain counted in consumed.
      if (reader->pos == reader->end) return false;
    }
    const size_t n = std::min(size, reader->end - reader->pos);
    std::memcpy(data, reader->buffer + reader->pos, n);
    reader->pos += n;
    reader->consumed += int64_t(n);
    data += n;
    size -= n;
  }
  return true;
}

bool ReplayAtEnd(ReplayReader* reader) {
  if (reader->pos != reader->end) return false;
  // An empty buffer proves nothing until the source has been asked for more.
  RefillReplayReader(reader);
  return reader->pos == reader->end;
}

}  // namespace lpk::core
