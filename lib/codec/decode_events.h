// The decoders of the event records and of a frame's event sections.
#pragma once

#include <cstdint>

#include "codec/bitstream.h"
#include "codec/endian.h"
#include "codec/replay.h"
#include "codec/replay_writer.h"

namespace lpk::core {

namespace event_detail {

// The short codes below are read with one look at their longest form and
// one skip of the bits they take: one refill check each, not one a part.
// Their longest forms lie within the record's longest code, so a
// FastReader holding that has them at hand; near the end a CheckedReader
// reads missing bits as zeros and fails the skip.

// 0 -> first, 10 -> second, 11 -> 8 bits.
template <typename Reader>
inline uint32_t TakeTwoShortcuts(Reader& f, uint32_t first, uint32_t second) {
  const uint32_t p = f.Peek(10);
  if ((p >> 9) == 0) {
    f.Skip(1);
    return first;
  }
  if (((p >> 8) & 1) == 0) {
    f.Skip(2);
    return second;
  }
  f.Skip(10);
  return p & 0xFF;
}

// 1 bit, then narrow bits after 0 or wide bits after 1 (wide at most 31).
template <typename Reader>
inline uint32_t TakeWidthFlagged(Reader& f, int narrow, int wide) {
  const uint32_t p = f.Peek(1 + wide);
  if ((p >> wide) != 0) {
    f.Skip(1 + wide);
    return p & ((1u << wide) - 1);
  }
  f.Skip(1 + narrow);
  return (p >> (wide - narrow)) & ((1u << narrow) - 1);
}

// 0 -> zero_value, else 1 and 8 bits.
template <typename Reader>
inline uint32_t TakeFlagged(Reader& f, uint32_t zero_value) {
  const uint32_t p = f.Peek(9);
  if ((p >> 8) == 0) {
    f.Skip(1);
    return zero_value;
  }
  f.Skip(9);
  return p & 0xFF;
}

// The event records' decoders, over a FastReader when the longest code is at
// hand and over a CheckedReader otherwise.
template <typename Reader>
void TakeRecord(Reader& f, A1Record* record) {
  uint8_t* r = record->bytes;
  r[0] = uint8_t(TakeTwoShortcuts(f, 1, 2));
  uint32_t v = f.Take(16);
  r[1] = uint8_t(v >> 8);
  r[2] = uint8_t(v);
  StoreLe16(r + 3, TakeWidthFlagged(f, 10, 16));
  v = f.Take(16);
  r[5] = uint8_t(v >> 8);
  r[6] = uint8_t(v);
  const uint32_t p = f.Peek(2);
  if (p < 2) {
    f.Skip(1);
    v = 0;
  } else {
    f.Skip(2);
    v = f.Take(p == 2 ? 8 : 32);
  }
  StoreLe32(r + 7, v);
  StoreLe16(r + 11, TakeWidthFlagged(f, 11, 16));
  r[13] = uint8_t(TakeTwoShortcuts(f, 0, 0xFF));
}

template <typename Reader>
void TakeRecord(Reader& f, A2Record* record) {
  uint8_t* r = record->bytes;
  uint32_t v = f.Take(2);
  if (v == 2) {
    v = 2 + f.Take(1);
  } else if (v == 3) {
    v = TakeTwoShortcuts(f, 4, 5);
  }
  r[0] = uint8_t(v);
  v = f.Take(16);
  r[1] = uint8_t(v >> 8);
  r[2] = uint8_t(v);
  r[3] = uint8_t(TakeTwoShortcuts(f, 0, 1));
  StoreLe16(r + 4, TakeWidthFlagged(f, 11, 16));
  r[6] = uint8_t(TakeFlagged(f, 0x7F));
}

template <typename Reader>
void TakeRecord(Reader& f, A3Record* record) {
  uint8_t* r = record->bytes;
  uint32_t v;
  if (f.Take(1) == 0) {
    const uint32_t p = f.Peek(2);
    if (p < 2) {
      f.Skip(1);
      r[0] = 1;
    } else {
      f.Skip(2);
      r[0] = p == 2 ? 0 : 2;
    }
    for (int i = 1; i <= 3; ++i) r[i] = uint8_t(TakeWidthFlagged(f, 5, 8));
    for (int i = 4; i <= 6; ++i) r[i] = uint8_t(TakeFlagged(f, 0));
    StoreBe32(r + 7, f.Take(32));
    v = f.Take(16);
    r[11] = uint8_t(v >> 8);
    r[12] = uint8_t(v);
    return;
  }
  StoreBe32(r, f.Take(32));
  v = f.Take(24);
  r[4] = uint8_t(v >> 16);
  r[5] = uint8_t(v >> 8);
  r[6] = uint8_t(v);
  r[7] = uint8_t(TakeFlagged(f, 0));
  StoreBe32(r + 8, f.Take(32));
  r[12] = uint8_t(TakeFlagged(f, 0));
}

}  // namespace event_detail

// Decodes one event record (A1Record, A2Record or A3Record); false when the
// stream ended inside it.
template <typename Record>
bool DecodeEventRecord(BitReader* reader, Record* record) {
  FastReader f(reader);
  if (!f.Holds(Record::kLongestCode)) {
    CheckedReader checked{reader};
    event_detail::TakeRecord(checked, record);
    return !checked.failed;
  }
  event_detail::TakeRecord(f, record);
  f.Store(reader);
  return true;
}

// Decodes the three event sections of a frame (count, records, for A1, A2
// and A3) and writes them; adds their bytes to *section_bytes. Returns
// kStageOk or the stage code of the section that failed.
StageCode DecodeEventSections(BitReader* reader, ReplayWriter* replay, int64_t* section_bytes);

}  // namespace lpk::core
