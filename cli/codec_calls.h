// The two codec calls lpk makes, with outcomes in its own words: a packed
// replay or the reason it was not packed, a decoded entry or the reason it is
// damaged. Nothing here prints.
#pragma once

#include <cstdint>
#include <string>

#include "cli/io_sinks.h"

namespace cli {

enum class CodecResult { kOk, kRefused, kDamaged, kSinkFailed, kSourceFailed, kNoMemory };

struct CodecOutcome {
  CodecResult result = CodecResult::kOk;
  std::string cause;  // refusal: the first broken condition; damage: what was found
  bool ok() const { return result == CodecResult::kOk; }
};

// Packs the replay of raw_size bytes into packed; *packed_size is the length
// written on success.
CodecOutcome PackReplay(ByteSource replay, int64_t raw_size, ByteSink packed,
                        uint32_t* packed_size);
// Decodes an entry's packed_size bytes into the replay of raw_size bytes.
CodecOutcome UnpackEntry(ByteSource packed, uint32_t packed_size, int64_t raw_size,
                         ByteSink replay);

}  // namespace cli
