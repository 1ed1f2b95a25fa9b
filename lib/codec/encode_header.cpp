/*
 * Turns a replay's preamble and HeaderBlock into bits, refusing values that the code cannot hold.
 * EncodeHeader drives the work: it reads, checks and puts the preamble, then loads the whole
 * HeaderBlock into memory and codes it front to back. Checks and puts alternate, so a refused
 * driver list leaves the preamble and header_prefix already in the writer, and that output is of
 * no use. CheckDriverList has to pass before EncodeDriverList runs, because the encoder relies on
 * its limits without testing them again.
 */
#include <cinttypes>
#include <memory>
#include <new>

#include "codec/encode.h"
#include "codec/refusal.h"

namespace lpk::core {

bool CheckDriverList(const uint8_t* driver_list, Refusal* refusal) {
  bool ended = false;
  for (int i = 0; i < kDriverCount; ++i) {
    const uint8_t* entry = driver_list + kDriverEntrySize * i;
    if (ended) {
      for (int k = 0; k < kDriverEntrySize; ++k) {
        if (entry[k] != 0) {
          Refuse(refusal, "driver entry %d: not zero after the end entry", i);
          return false;
        }
      }
      continue;
    }
    // EncodeDriverList finds the end with this same test, so the two must stay alike. An empty
    // name with attribute 5 is an ordinary entry, not the end.
    if (entry[0] == 0 && entry[kDriverNameSize] == 0) {
      ended = true;  // the end entry
      // The end code is seven zero bits and carries nothing of the name, so a nonzero byte here
      // would be lost.
      for (int k = 1; k < kDriverNameSize; ++k) {
        if (entry[k] != 0) {
          Refuse(refusal, "driver entry %d: end entry not all zero", i);
          return false;
        }
      }
      continue;
    }
    int length = 0;
    while (length < kDriverNameSize && entry[length] != 0) ++length;
    // The length goes out in 5 bits, which hold 0..31.
    if (length == kDriverNameSize) {
      Refuse(refusal, "driver entry %d: name has 32 characters (at most 31 come back)", i);
      return false;
    }
    // Only the bytes before the first zero are coded: of 'A', 'B', 0, 'C' the stream keeps the
    // length 2 and AB, and the C would be lost.
    for (int k = length + 1; k < kDriverNameSize; ++k) {
      if (entry[k] != 0) {
        Refuse(refusal, "driver entry %d: name not zero-filled", i);
        return false;
      }
    }
    if (entry[kDriverNameSize] > 126) {
      Refuse(refusal, "driver entry %d: attribute %d is above 126", i, int(entry[kDriverNameSize]));
      return false;
    }
  }
  return true;
}

bool EncodeDriverList(BitWriter* writer, const uint8_t* driver_list) {
  for (int i = 0; i < kDriverCount; ++i) {
    const uint8_t* entry = driver_list + kDriverEntrySize * i;
    const uint8_t attribute = entry[kDriverNameSize];
    if (entry[0] == 0 && attribute == 0) return PutBits(writer, 0, 7);  // the end entry
    int length = 0;
    while (length < kDriverNameSize && entry[length] != 0) ++length;
    // Adding 1 keeps 0 free for the end code: attribute 0 goes out as 1, and 126 as 127, the
    // largest value 7 bits hold.
    if (!PutBits(writer, attribute + 1u, 7)) return false;
    if (!PutBits(writer, uint32_t(length), 5)) return false;
    if (!PutByteString(writer, entry, size_t(length))) return false;
  }
  // When all 40 entries are in use, no end code is put.
  return true;
}

namespace {

// The conditions on the preamble. A file shorter than the preamble announces
// is left to fail where its bytes run out, with the code of that section.
StageCode CheckPreamble(const ReplayPreamble& preamble, int64_t raw_size, Refusal* refusal) {
  // This range also bounds the buffer that EncodeHeader allocates from header_length.
  if (preamble.header_length < kMinHeaderLength || preamble.header_length > kMaxHeaderLength) {
    return Refuse(refusal, "header_length %" PRIu32 " is outside 1352..32767",
                  preamble.header_length);
  }
  if (preamble.car_count > kMaxCarCount) {
    return Refuse(refusal, "car_count %" PRIu32 " is above 63", preamble.car_count);
  }
  if (preamble.frame_data_length > 0x7FFFFFFFu) {
    return Refuse(refusal, "frame_data_length %" PRIu32 " is above 2147483647",
                  preamble.frame_data_length);
  }
  // Summed in 64 bits, since a frame_data_length of 2147483647 plus the header would overflow a
  // 32-bit int.
  const int64_t expected =
      int64_t(kPreambleSize) + preamble.header_length + preamble.frame_data_length;
  if (raw_size > expected) {
    return Refuse(
        refusal, "file length %" PRId64 " is not 16 + header_length + frame_data_length = %" PRId64,
        raw_size, expected);
  }
  return kStageOk;
}

// The standard header_length in one bit, any other as 1 and 32 bits; then
// frame_data_length, opaque_value and the car count in 6 bits.
bool PutPreamble(BitWriter* writer, const ReplayPreamble& preamble) {
  const bool standard = preamble.header_length == kStandardHeaderLength;
  if (!PutBits(writer, standard ? 0 : 1, 1)) return false;
  if (!standard && !PutBits(writer, preamble.header_length, 32)) return false;
  return PutBits(writer, preamble.frame_data_length, 32) &&
         PutBits(writer, preamble.opaque_value, 32) && PutBits(writer, preamble.car_count, 6);
}

// The HeaderBlock: header_prefix, the driver list, the value table (a zero
// value as 0, any other as 1 and 32 bits) and header_tail.
StageCode EncodeHeaderBlock(BitWriter* writer, const HeaderBlock& block, Refusal* refusal) {
  if (!PutByteString(writer, block.header_prefix(), kHeaderPrefixSize)) return kStageWritingHeader;
  if (!CheckDriverList(block.driver_list(), refusal)) return kStageRefused;
  if (!EncodeDriverList(writer, block.driver_list())) return kStageDriverList;
  const uint32_t values = block.value_count();
  // A zero costs 1 bit and any other value 33, so 100 values with 90 zeros take 90 + 330 = 420
  // bits instead of 3200.
  for (uint32_t i = 0; i < values; ++i) {
    const uint32_t v = block.value(i);
    const bool ok =
        v == 0 ? PutBits(writer, 0, 1) : (PutBits(writer, 1, 1) && PutBits(writer, v, 32));
    if (!ok) return kStageWritingHeader;
  }
  if (!PutByteString(writer, block.header_tail(), block.tail_length())) return kStageWritingHeader;
  return kStageOk;
}

}  // namespace

StageCode EncodeHeader(ReplayReader* replay, int64_t raw_size, BitWriter* writer, FrameSetup* setup,
                       Refusal* refusal) {
  const uint8_t* bytes = ReadReplayUnit(replay, kPreambleSize);
  if (bytes == nullptr) return kStageReadingHeader;
  const ReplayPreamble preamble = ReplayPreamble::Load(bytes);
  StageCode stage = CheckPreamble(preamble, raw_size, refusal);
  if (stage != kStageOk) return stage;
  if (!PutPreamble(writer, preamble)) return kStageWritingHeader;

  const uint32_t length = preamble.header_length;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[length]);
  if (!buffer) return kStageMemory;
  if (!ReadReplayBytes(replay, buffer.get(), length)) return kStageReadingHeader;
  const HeaderBlock block{buffer.get(), length};
  stage = EncodeHeaderBlock(writer, block, refusal);
  if (stage != kStageOk) return stage;

  // CheckPreamble has already held car_count to 63, so the mask drops nothing.
  setup->car_count = int(preamble.car_count & 0xFFFF);
  setup->slot_adjustment = block.SlotAdjustment();
  setup->frame_bytes = preamble.frame_data_length;
  return kStageOk;
}

}  // namespace lpk::core
