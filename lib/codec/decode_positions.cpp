#include "codec/decode_positions.h"

#include "codec/decode.h"

namespace lpk::core {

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

// FieldA or FieldB: raw, or the residual added to the prediction (the
// caller reduces the sum to the field's width).
bool GetFieldAB(BitReader* reader, int width, bool raw, int32_t h1, int32_t h2, int32_t h3,
                uint32_t* v) {
  if (raw) return GetBits(reader, v, width);
  if (!GetResidual(reader, v, width)) return false;
  *v += PredictFromThree(uint32_t(h1), uint32_t(h2), uint32_t(h3));
  return true;
}

void ShiftHistory(int32_t* h1, int32_t* h2, int32_t* h3, int32_t latest) {
  *h3 = *h2;
  *h2 = *h1;
  *h1 = latest;
}

// FieldC: raw 16 bits, or its change: 0 and 7 bits (signed), or 1 and 16
// bits (whose sign does not matter modulo 65536).
bool GetFieldC(BitReader* reader, bool raw, uint32_t* v) {
  if (raw) return GetBits(reader, v, 16);
  uint32_t bit = 0;
  if (!GetBits(reader, &bit, 1)) return false;
  if (bit != 0) return GetBits(reader, v, 16);
  if (!GetBits(reader, v, 7)) return false;
  if (*v > 63) *v -= 128;
  return true;
}

// FieldD: raw 8 bits, or its change: 0, 10s for +-1, or 11 and 8 bits.
bool GetFieldD(BitReader* reader, bool raw, uint32_t* v) {
  if (raw) return GetBits(reader, v, 8);
  uint32_t bit = 0;
  if (!GetBits(reader, &bit, 1)) return false;
  if (bit == 0) {
    *v = 0;
    return true;
  }
  if (!GetBits(reader, &bit, 1)) return false;
  if (bit != 0) return GetBits(reader, v, 8);
  if (!GetBits(reader, &bit, 1)) return false;
  *v = bit ? uint32_t(-1) : 1u;
  return true;
}

}  // namespace

bool DecodePositionRecord(BitReader* reader, CarEntry* entry, int slot, int raw_countdown,
                          int first_frame, PositionHistory* history) {
  if (raw_countdown == 0 && first_frame == 0) {
    FastReader f(reader);
    if (f.Holds(kPredictedRecordReach)) {
      LeadingBits r(f);
      DecodePredictedRecord(r, entry->position.bytes, &history->slots[slot]);
      r.Store(&f);
      f.Store(reader);
      return true;
    }
  }
  SlotHistory& h = history->slots[slot];
  uint8_t* out = entry->position.bytes;
  uint32_t v = 0;
  const bool raw_ab = raw_countdown != 0;
  const bool raw_cd = first_frame != 0;

  // FieldA: 24 bits, zero-extended in the history.
  if (!GetFieldAB(reader, 24, raw_ab, h.a1, h.a2, h.a3, &v)) return false;
  v &= kFieldAMask;
  ShiftHistory(&h.a1, &h.a2, &h.a3, int32_t(v));
  StoreLe24(out, v);

  // FieldB: 16 bits, sign-extended in the history.
  if (!GetFieldAB(reader, 16, raw_ab, h.b1, h.b2, h.b3, &v)) return false;
  ShiftHistory(&h.b1, &h.b2, &h.b3, int16_t(uint16_t(v)));
  StoreLe16(out + 3, v);

  if (!GetFieldC(reader, raw_cd, &v)) return false;
  v = (v + uint32_t(raw_cd ? 0 : h.c1)) & kFieldCMask;
  h.c1 = int32_t(v);
  StoreLe16(out + 5, v);

  if (!GetFieldD(reader, raw_cd, &v)) return false;
  v = (v + uint32_t(raw_cd ? 0 : h.d1)) & kFieldDMask;
  h.d1 = int32_t(v);
  out[7] = uint8_t(v);
  return true;
}

}  // namespace lpk::core
