// What the two directions of the coder share beyond the format.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lpk::core {

// What header coding hands the frame coder.
struct FrameSetup {
  int car_count = 0;        // C: packer: the low 16 bits of car_count; unpacker: the 6-bit value
  int slot_adjustment = 0;  // b: 0 when header_prefix byte 4 is 5, otherwise 1
  int64_t frame_bytes = 0;  // packer: frame_data_length; unpacker: remaining frame bytes
};

// The buffer of the replay reader (encoding) and of the replay writer
// (decoding).
constexpr size_t kReplayBufferSize = 65536;

}  // namespace lpk::core
