// The encoders of the event records and of a frame's event sections.
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/bitstream.h"
#include "codec/replay.h"
#include "codec/replay_reader.h"

namespace lpk::core {

// Each puts one record's code; false when a PutBits failed.
bool EncodeEventRecord(BitWriter* writer, const A1Record& record);
bool EncodeEventRecord(BitWriter* writer, const A2Record& record);
bool EncodeEventRecord(BitWriter* writer, const A3Record& record);

// A section's count: A1 and A2 0, or 1 and 8 bits; A3 0, 10 for one
// record, or 11 and 8 bits.
bool PutSectionCount(BitWriter* writer, uint32_t count, bool short_single);

// One event section: the count byte, then that many records.
template <typename Record>
StageCode EncodeSection(ReplayReader* replay, BitWriter* writer, const SectionCount& codes,
                        uint32_t* section_count) {
  const uint8_t* p = ReadReplayUnit(replay, 1);
  if (p == nullptr) return codes.reading;
  *section_count = *p;
  if (!PutSectionCount(writer, *section_count, codes.short_single)) return codes.writing;
  for (uint32_t k = 0; k < *section_count; ++k) {
    const uint8_t* bytes = ReadReplayUnit(replay, sizeof(Record));
    if (bytes == nullptr) return codes.reading;
    Record record;
    std::memcpy(record.bytes, bytes, sizeof(Record));
    if (!EncodeEventRecord(writer, record)) return codes.writing;
  }
  return kStageOk;
}

// Reads and codes the three event sections of a frame (count byte, then its
// records, for A1, A2 and A3) and sets *counts to their record counts.
// Returns kStageOk or the stage code of the section that failed.
struct SectionCounts {
  uint32_t a1 = 0;
  uint32_t a2 = 0;
  uint32_t a3 = 0;
};
[[gnu::always_inline]] inline StageCode EncodeEventSections(ReplayReader* replay, BitWriter* writer,
                                                            SectionCounts* counts) {
  StageCode stage = EncodeSection<A1Record>(replay, writer, kCountA1, &counts->a1);
  if (stage == kStageOk) stage = EncodeSection<A2Record>(replay, writer, kCountA2, &counts->a2);
  if (stage == kStageOk) stage = EncodeSection<A3Record>(replay, writer, kCountA3, &counts->a3);
  return stage;
}

}  // namespace lpk::core
