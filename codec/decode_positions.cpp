#include "codec/decode_positions.h"

#include "codec/decode.h"

namespace lpk {

namespace {

// The residual of the predicted code: 0; 10s, 110s, 1110s for 1..3 with the
// sign bit s; 1111 and `width` bits (returned as they are: the caller reduces
// the sum modulo 2^width).
inline bool GetResidual(BitReader* reader, uint32_t* residual, int width) {
  // Fast path: every code of this field is at most width + 4 bits long.
  if (EnsureBits(reader, width + 4) >= width + 4) {
    const uint32_t top = PeekBits(reader, 5);
    if ((top & 0x10) == 0) {
      SkipBits(reader, 1);
      *residual = 0;
    } else if ((top & 0x1E) == 0x1E) {
      SkipBits(reader, 4);
      *residual = PeekBits(reader, width);
      SkipBits(reader, width);
    } else {
      // 10s, 110s or 1110s: m ones, a zero, the sign.
      int m = 1;
      while (top & (0x10 >> m)) ++m;
      const uint32_t sign = (top >> (3 - m)) & 1;
      SkipBits(reader, m + 2);
      *residual = sign ? uint32_t(-m) : uint32_t(m);
    }
    return true;
  }
  uint32_t bit = 0;
  if (!GetBits(reader, &bit, 1)) return false;
  if (bit == 0) {
    *residual = 0;
    return true;
  }
  int ones = 1;
  while (ones < 4) {
    if (!GetBits(reader, &bit, 1)) return false;
    if (bit == 0) break;
    ++ones;
  }
  if (ones == 4) return GetBits(reader, residual, width);
  if (!GetBits(reader, &bit, 1)) return false;
  *residual = bit ? uint32_t(-ones) : uint32_t(ones);
  return true;
}

}  // namespace

bool DecodePositionRecord(BitReader* reader, CarEntry* entry, int slot, int raw_countdown,
                          int first_frame, PositionHistory* history) {
  if (raw_countdown == 0 && first_frame == 0) {
    FastReader f(reader);
    if (f.Holds(kPredictedRecordReach)) {
      DecodePredictedRecord(f, entry->position.bytes, &history->slots[slot]);
      f.Store(reader);
      return true;
    }
  }
  SlotHistory& h = history->slots[slot];
  uint8_t* out = entry->position.bytes;
  uint32_t v = 0;

  // FieldA: 24 bits, zero-extended in the history.
  if (raw_countdown != 0) {
    if (!GetBits(reader, &v, 24)) return false;
  } else {
    if (!GetResidual(reader, &v, 24)) return false;
    v += 3 * uint32_t(h.a1) - 3 * uint32_t(h.a2) + uint32_t(h.a3);
  }
  v &= 0xFFFFFF;
  h.a3 = h.a2;
  h.a2 = h.a1;
  h.a1 = int32_t(v);
  StoreLe24(out, v);

  // FieldB: 16 bits, sign-extended in the history.
  if (raw_countdown != 0) {
    if (!GetBits(reader, &v, 16)) return false;
  } else {
    if (!GetResidual(reader, &v, 16)) return false;
    v += 3 * uint32_t(h.b1) - 3 * uint32_t(h.b2) + uint32_t(h.b3);
  }
  h.b3 = h.b2;
  h.b2 = h.b1;
  h.b1 = int16_t(uint16_t(v));
  StoreLe16(out + 3, v);

  // FieldC: 0 and 7 bits, or 1 and 16 bits.
  if (first_frame != 0) {
    if (!GetBits(reader, &v, 16)) return false;
  } else {
    uint32_t bit = 0;
    if (!GetBits(reader, &bit, 1)) return false;
    if (bit == 0) {
      if (!GetBits(reader, &v, 7)) return false;
      if (v > 63) v -= 128;
    } else {
      if (!GetBits(reader, &v, 16)) return false;  // sign-extension does not matter modulo 65536
    }
    v += uint32_t(h.c1);
  }
  v &= 0xFFFF;
  h.c1 = int32_t(v);
  StoreLe16(out + 5, v);

  // FieldD: 0, 10s, or 11 and 8 bits.
  if (first_frame != 0) {
    if (!GetBits(reader, &v, 8)) return false;
  } else {
    uint32_t bit = 0;
    if (!GetBits(reader, &bit, 1)) return false;
    if (bit == 0) {
      v = 0;
    } else {
      if (!GetBits(reader, &bit, 1)) return false;
      if (bit == 0) {
        if (!GetBits(reader, &bit, 1)) return false;
        v = bit ? uint32_t(-1) : 1u;
      } else {
        if (!GetBits(reader, &v, 8)) return false;
      }
    }
    v += uint32_t(h.d1);
  }
  v &= 0xFF;
  h.d1 = int32_t(v);
  out[7] = uint8_t(v);
  return true;
}

}  // namespace lpk
