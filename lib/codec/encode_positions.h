// The encoder of the position records, inline for the frame encoder's loop.
#pragma once

#include <cstdint>

#include "codec/bitstream.h"
#include "codec/endian.h"
#include "codec/replay.h"

namespace lpk::core {

namespace position_detail {

// The predicted code of FieldA (width 24) and FieldB (width 16) for the
// residual r: 0; 10s, 110s, 1110s for |r| 1..3 with s the sign; else the
// escape 1111 and r in `width` bits. Each case is one put.
struct ShortCode {
  uint8_t value;
  uint8_t width;
};
// Residuals -3..3.
constexpr ShortCode kShortResidual[7] = {{29, 5}, {13, 4}, {5, 3}, {0, 1},
                                         {4, 3},  {12, 4}, {28, 5}};
constexpr uint32_t kResidualEscape = 15;
constexpr int kResidualEscapeWidth = 4;

// FieldC after the first frame: 0 and 7 bits for a change of -63..63, else 1
// and 16 bits. FieldD: 0 for no change, 10s for +-1, else 11 and 8 bits.
constexpr int kFieldCShortWidth = 8;
constexpr int kFieldCLongWidth = 17;
constexpr int kFieldDSameWidth = 1;
constexpr int kFieldDStepWidth = 3;
constexpr int kFieldDLongWidth = 10;

constexpr int LongestResidualCode(int width) {
  int longest = kResidualEscapeWidth + width;
  for (const ShortCode& code : kShortResidual)
    longest = code.width > longest ? code.width : longest;
  return longest;
}
static_assert(LongestResidualCode(24) + LongestResidualCode(16) + kFieldCLongWidth +
                  kFieldDLongWidth ==
              kLongestPositionCode);

inline void PutResidual(FastWriter* bits, int32_t r, int width) {
  const uint32_t index = uint32_t(r + 3);
  if (index < 7) {
    bits->Put(kShortResidual[index].value, kShortResidual[index].width);
  } else {
    bits->Put((kResidualEscape << width) | (uint32_t(r) & ((1u << width) - 1)),
              width + kResidualEscapeWidth);
  }
}

// FieldC's and FieldD's codes, put together: at most 27 bits.
inline void PutFieldsCD(FastWriter* bits, int32_t dc, int32_t dd) {
  uint32_t code;
  int width;
  if (dc >= -63 && dc <= 63) {
    code = uint32_t(dc) & 0x7F;
    width = kFieldCShortWidth;
  } else {
    code = (1u << 16) | (uint32_t(dc) & 0xFFFF);
    width = kFieldCLongWidth;
  }
  if (dd == 0) {
    code <<= kFieldDSameWidth;
    width += kFieldDSameWidth;
  } else if (dd == 1 || dd == -1) {
    code = (code << kFieldDStepWidth) | (dd < 0 ? 5u : 4u);
    width += kFieldDStepWidth;
  } else {
    code = (code << kFieldDLongWidth) | (3u << 8) | (uint32_t(dd) & 0xFF);
    width += kFieldDLongWidth;
  }
  bits->Put(code, width);
}

}  // namespace position_detail

// Puts the code of one record (its 8 bytes read little-endian) and shifts
// the slot's history: FieldA and FieldB raw while raw_countdown is not 0,
// FieldC and FieldD raw while first_frame is not 0.
[[gnu::always_inline]] inline void PutPositionRecord(FastWriter* bits, uint64_t record,
                                                     SlotHistory* slot, int raw_countdown,
                                                     int first_frame) {
  SlotHistory& h = *slot;
  const int32_t a = int32_t(record & kFieldAMask);
  const int32_t b = int16_t(uint16_t(record >> 24));
  const int32_t c = int32_t((record >> 40) & kFieldCMask);
  const int32_t d = int32_t(record >> 56);

  if (raw_countdown != 0) {
    bits->Put(uint32_t(a), 24);
    bits->Put(uint32_t(b), 16);
  } else {
    position_detail::PutResidual(bits, a - PredictFromThree(h.a1, h.a2, h.a3), 24);
    position_detail::PutResidual(bits, b - PredictFromThree(h.b1, h.b2, h.b3), 16);
  }
  h.a3 = h.a2;
  h.a2 = h.a1;
  h.a1 = a;
  h.b3 = h.b2;
  h.b2 = h.b1;
  h.b1 = b;

  if (first_frame != 0) {
    bits->Put((uint32_t(c) << 8) | uint32_t(d), 24);
  } else {
    position_detail::PutFieldsCD(bits, c - h.c1, d - h.d1);
  }
  h.c1 = c;
  h.d1 = d;
}

}  // namespace lpk::core
