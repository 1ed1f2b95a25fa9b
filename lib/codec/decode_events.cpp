/*
 * Turns the event part of one frame from packed bits back into replay bytes, in three sections
 * that share one reader, one writer and one running byte total. Each section's count is read and
 * written first, then its records are decoded and written one at a time. The first failed read or
 * write ends the work with that section's own stage code.
 */
#include "codec/decode_events.h"

namespace lpk::core {

namespace {

// 1 bit: 0 gives zero_value; otherwise `width` bits.
inline bool GetFlagged(BitReader* reader, uint32_t* out, uint32_t zero_value, int width) {
  uint32_t bit = 0;
  if (!GetBits(reader, &bit, 1)) return false;
  if (bit == 0) {
    *out = zero_value;
    return true;
  }
  return GetBits(reader, out, width);
}

// 0 -> first, 10 -> second, 11 -> 8 bits.
inline bool GetTwoShortcuts(BitReader* reader, uint32_t* out, uint32_t first, uint32_t second) {
  uint32_t bit = 0;
  if (!GetBits(reader, &bit, 1)) return false;
  if (bit == 0) {
    *out = first;
    return true;
  }
  if (!GetBits(reader, &bit, 1)) return false;
  if (bit == 0) {
    *out = second;
    return true;
  }
  return GetBits(reader, out, 8);
}

// One event section: the count, then that many records, each written to the
// replay. Adds the section's bytes to *bytes.
template <typename Record>
StageCode DecodeSection(BitReader* reader, ReplayWriter* replay, const SectionCount& codes,
                        int64_t* bytes) {
  uint32_t count = 0;
  // With short_single, a count of 1 takes 2 bits (10) instead of 9; a count of 5 takes 10.
  bool read =
      codes.short_single ? GetTwoShortcuts(reader, &count, 0, 1) : GetFlagged(reader, &count, 0, 8);
  if (!read) return codes.reading;
  // Neither code yields more than 8 bits, so count is at most 255 and the cast loses nothing.
  uint8_t count_byte = uint8_t(count);
  if (!WriteReplayBytes(replay, &count_byte, 1)) return codes.writing;
  for (uint32_t k = 0; k < count; ++k) {
    Record record;
    // A failure here leaves the count and earlier records written, but *bytes unchanged.
    if (!DecodeEventRecord(reader, &record)) return codes.reading;
    if (!WriteReplayBytes(replay, record.bytes, sizeof(Record))) return codes.writing;
  }
  *bytes += int64_t(sizeof(Record)) * count + 1;
  return kStageOk;
}

}  // namespace

StageCode DecodeEventSections(BitReader* reader, ReplayWriter* replay, int64_t* section_bytes) {
  // Sections have no markers between them: each starts at the bit where the last one ended, so
  // this order is fixed.
  StageCode stage = DecodeSection<A1Record>(reader, replay, kCountA1, section_bytes);
  if (stage == kStageOk) stage = DecodeSection<A2Record>(reader, replay, kCountA2, section_bytes);
  if (stage == kStageOk) stage = DecodeSection<A3Record>(reader, replay, kCountA3, section_bytes);
  return stage;
}

}  // namespace lpk::core
