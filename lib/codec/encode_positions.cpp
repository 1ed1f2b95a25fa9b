/*
 * Codes a single record through the inline PutPositionRecord, giving each call its own FastWriter,
 * whose Done result becomes the return value.
 */
#include "codec/encode_positions.h"

#include "codec/encode.h"

namespace lpk::core {

bool EncodePositionRecord(BitWriter* writer, const PositionRecord& record, int slot,
                          int raw_countdown, int first_frame, PositionHistory* history) {
  FastWriter bits(writer);
  PutPositionRecord(&bits, LoadLe64(record.bytes), &history->slots[slot], raw_countdown,
                    first_frame);
  return bits.Done();
}

}  // namespace lpk::core
