// The replay codec: a whole replay into its packed stream and back.
//
// Both calls read a source and write a sink, show progress (see
// ProgressSink) and return a Status; neither prints, exits or keeps state
// between calls. On a failure the sink may have taken part of the output.
#pragma once

#include <cstdint>

#include "lpk/io.h"
#include "lpk/status.h"

namespace lpk::core {

// Encodes the replay of raw_size bytes read from replay into packed and sets
// *packed_size (when not null) to the packed stream's length. A replay that
// the stream cannot give back byte for byte is refused (StatusCode::kRefused)
// with the first broken condition; a replay that keeps to every condition is
// never refused.
Status EncodeReplay(ByteSource replay, int64_t raw_size, ByteSink packed, ProgressSink progress,
                    uint32_t* packed_size);

// Decodes the packed entry of packed_size bytes read from packed, whose
// replay is raw_size bytes long, into replay. Reads no byte past
// packed_size. Packed data that does not decode to exactly raw_size bytes
// fails with StatusCode::kSizeMismatch.
Status DecodeEntry(ByteSource packed, uint32_t packed_size, int64_t raw_size, ByteSink replay,
                   ProgressSink progress);

// Decodes only the beginning of the packed entry: the replay's preamble and
// header block (16 + header_length bytes), written to replay, for a caller
// that wants what the header says without the frames. Reads from packed no
// more than the header's code and the bit reader's one buffer (16 KiB).
Status DecodeEntryHeader(ByteSource packed, uint32_t packed_size, int64_t raw_size,
                         ByteSink replay);

}  // namespace lpk::core
