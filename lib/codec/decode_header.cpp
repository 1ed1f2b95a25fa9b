#include <cstring>
#include <memory>
#include <new>

#include "codec/decode.h"

namespace lpk::core {

bool DecodeDriverList(BitReader* reader, uint8_t* driver_list) {
  bool ended = false;
  for (int i = 0; i < kDriverCount; ++i) {
    uint8_t* entry = driver_list + kDriverEntrySize * i;
    if (ended) {
      std::memset(entry, 0, kDriverEntrySize);
      continue;
    }
    uint32_t v = 0;
    if (!GetBits(reader, &v, 7)) return false;
    std::memset(entry, 0, kDriverEntrySize);
    if (v == 0) {
      ended = true;
      continue;
    }
    entry[kDriverNameSize] = uint8_t(v - 1);
    uint32_t length = 0;
    if (!GetBits(reader, &length, 5)) return false;
    if (!GetByteString(reader, entry, length)) return false;
  }
  return true;
}

namespace {

// The preamble's code: the standard header_length in one bit, any other as
// 1 and 32 bits; then frame_data_length, opaque_value and the car count in
// 6 bits. A header_length outside 1352..32767 is refused here, before
// anything is allocated: no encoder writes such a length.
bool DecodePreamble(BitReader* reader, ReplayPreamble* preamble) {
  uint32_t bit = 0;
  if (!GetBits(reader, &bit, 1)) return false;
  preamble->header_length = kStandardHeaderLength;
  if (bit != 0 && !GetBits(reader, &preamble->header_length, 32)) return false;
  if (preamble->header_length < kMinHeaderLength || preamble->header_length > kMaxHeaderLength)
    return false;
  return GetBits(reader, &preamble->frame_data_length, 32) &&
         GetBits(reader, &preamble->opaque_value, 32) && GetBits(reader, &preamble->car_count, 6);
}

// The HeaderBlock: header_prefix, the driver list, the value table (0 for a
// zero value, else 1 and 32 bits) and header_tail.
StageCode DecodeHeaderBlock(BitReader* reader, const HeaderBlock& block) {
  if (!GetByteString(reader, block.header_prefix(), kHeaderPrefixSize)) return kStageReadingHeader;
  if (!DecodeDriverList(reader, block.driver_list())) return kStageDriverList;
  const uint32_t values = block.value_count();
  uint8_t* table = block.value_table();
  for (uint32_t i = 0; i < values; ++i) {
    uint32_t bit = 0;
    if (!GetBits(reader, &bit, 1)) return kStageReadingHeader;
    uint32_t v = 0;
    if (bit != 0 && !GetBits(reader, &v, 32)) return kStageReadingHeader;
    StoreLe32(table + 4 * i, v);
  }
  if (!GetByteString(reader, block.header_tail(), block.tail_length())) return kStageReadingHeader;
  return kStageOk;
}

}  // namespace

StageCode DecodeHeader(BitReader* reader, ReplayWriter* replay, FrameSetup* setup) {
  ReplayPreamble preamble;
  if (!DecodePreamble(reader, &preamble)) return kStageReadingHeader;
  setup->car_count = int(preamble.car_count);
  uint8_t bytes[kPreambleSize];
  preamble.Store(bytes);
  if (!WriteReplayBytes(replay, bytes, kPreambleSize)) return kStageWritingHeader;
  setup->frame_bytes -= kPreambleSize;

  const uint32_t length = preamble.header_length;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[length]());
  if (!buffer) return kStageMemory;
  const HeaderBlock block{buffer.get(), length};
  const StageCode stage = DecodeHeaderBlock(reader, block);
  if (stage != kStageOk) return stage;
  setup->slot_adjustment = block.SlotAdjustment();
  if (!WriteReplayBytes(replay, block.bytes, length)) return kStageWritingHeader;
  setup->frame_bytes -= length;
  return kStageOk;
}

}  // namespace lpk::core
