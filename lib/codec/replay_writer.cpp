/*
 * Collects restored bytes in a fixed buffer and passes them to the sink when it fills; the last
 * ones reach it only through a final FlushReplayWriter.
 */
#include "codec/replay_writer.h"

namespace lpk::core {

void ResetReplayWriter(ReplayWriter* writer, ByteSink sink) {
  writer->sink = sink;
  writer->fill = 0;
  writer->failed = false;
  writer->written = 0;
}

bool FlushReplayWriter(ReplayWriter* writer) {
  return FlushToSink(writer->sink, writer->buffer, &writer->fill, &writer->failed);
}

bool WriteReplayBytesSlow(ReplayWriter* writer, const uint8_t* data, size_t size) {
  while (size != 0) {
    // Flushes only when more bytes must follow, so a buffer filled exactly stays pending.
    if (writer->fill == kReplayBufferSize && !FlushReplayWriter(writer)) return false;
    size_t n = kReplayBufferSize - writer->fill;
    if (n > size) n = size;
    std::memcpy(writer->buffer + writer->fill, data, n);
    CommitReplayBytes(writer, n);
    data += n;
    size -= n;
  }
  return !writer->failed;
}

}  // namespace lpk::core
