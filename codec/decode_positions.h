// The decoder of the position records after the first frames, inline for
// the frame decoder's loop, and its slow and checked general form.
#pragma once

#include <cstdint>

#include "codec/bitstream.h"
#include "codec/endian.h"
#include "codec/replay.h"

namespace lpk {

// What a FastReader must hold for DecodePredictedRecord: the longest record
// code (75 bits) rounded up to whole words, since the refills always load a
// whole word ahead, whether they take it or not.
constexpr int kPredictedRecordReach = 128;
static_assert(kPredictedRecordReach >= kLongestPositionCode + 32);

namespace position_detail {

// The predicted code by its first 5 bits: length 0 is the escape 1111.
struct ResidualCode {
  int8_t length;
  int8_t residual;
};
constexpr ResidualCode MakeResidualCode(uint32_t top) {
  if ((top & 0x10) == 0) return {1, 0};
  if ((top & 0x18) == 0x10) return {3, int8_t((top & 0x04) ? -1 : 1)};
  if ((top & 0x1C) == 0x18) return {4, int8_t((top & 0x02) ? -2 : 2)};
  if ((top & 0x1E) == 0x1C) return {5, int8_t((top & 0x01) ? -3 : 3)};
  return {0, 0};
}
struct ResidualTable {
  ResidualCode code[32];
  constexpr ResidualTable() : code() {
    for (uint32_t i = 0; i < 32; ++i) code[i] = MakeResidualCode(i);
  }
};
constexpr ResidualTable kResidual;

// FieldA's code by the first 10 bits, and FieldB's with it when both are
// short codes (at most 5 bits each): `length` is the two codes' length, 0
// when either is not short; `length_a` is FieldA's alone, 0 for the escape.
struct ResidualPair {
  int8_t length;
  int8_t residual_a;
  int8_t residual_b;
  int8_t length_a;
};
struct ResidualPairTable {
  ResidualPair code[1024];
  constexpr ResidualPairTable() : code() {
    for (uint32_t i = 0; i < 1024; ++i) {
      const ResidualCode a = MakeResidualCode(i >> 5);
      const ResidualCode b = MakeResidualCode(((i << a.length) & 1023) >> 5);
      if (a.length == 0 || b.length == 0) {
        code[i] = {0, a.residual, 0, a.length};
      } else {
        code[i] = {int8_t(a.length + b.length), a.residual, b.residual, a.length};
      }
    }
  }
};
constexpr ResidualPairTable kResidualPair;

}  // namespace position_detail

// Decodes the predicted record of a slot (raw_countdown and first_frame both
// 0) into out (8 bytes) and shifts the slot's history. The reader must hold
// kPredictedRecordReach bits.
[[gnu::always_inline]] inline void DecodePredictedRecord(FastReader& f, uint8_t* out,
                                                         SlotHistory* slot) {
  uint64_t acc = f.acc;
  int n = f.n;
  size_t pos = f.pos;
  const uint8_t* buf = f.buf;
  // Tops the accumulator up to at least 32 bits. The next word is read
  // whether or not it is taken, and taken by arithmetic rather than a
  // branch: whether a record starts with fewer than 32 bits at hand follows
  // no pattern a branch predictor could learn. The caller has made sure
  // (kPredictedRecordReach) that the word lies in the buffer.
  auto refill = [&]() {
    const uint32_t word = LoadLe32(buf + pos);
    const uint32_t low = uint32_t(n < 32);  // 1 when the word is taken
    const int shift = int(low << 5);
    acc = (acc << shift) | uint64_t(word & (0u - low));
    pos += size_t(low << 2);
    n += shift;
  };
  // The same with a branch, on the paths of the long codes: records of long
  // codes come in runs of much the same length (shuffled data), whose
  // refills a branch predictor follows.
  auto refill_long = [&]() {
    if (n < 32) {
      acc = (acc << 32) | LoadLe32(buf + pos);
      pos += 4;
      n += 32;
    }
  };
  // The only refill of a record whose codes are all short (at most 5 + 5 +
  // 8 + 3 bits): the others are on the paths of the long codes.
  refill();  // FieldA: at most 28 bits
  // The history is read field by field as it is needed, which keeps the
  // loop's values in registers.
  const int32_t a1 = slot->a1, a2 = slot->a2;
  uint32_t a = 3 * uint32_t(a1) - 3 * uint32_t(a2) + uint32_t(slot->a3);
  const int32_t b1 = slot->b1, b2 = slot->b2;
  uint32_t b = 3 * uint32_t(b1) - 3 * uint32_t(b2) + uint32_t(slot->b3);
  const position_detail::ResidualPair pair =
      position_detail::kResidualPair.code[uint32_t(acc >> (n - 10)) & 1023];
  if (pair.length != 0) {
    // Both fields close to their prediction, as in most frames of a race:
    // one look-up for the two codes; at least 22 bits are left.
    n -= pair.length;
    a += uint32_t(int32_t(pair.residual_a));
    b += uint32_t(int32_t(pair.residual_b));
  } else {
    if (pair.length_a != 0) {
      n -= pair.length_a;
      a += uint32_t(int32_t(pair.residual_a));
    } else {
      n -= 28;
      a += uint32_t(acc >> n);
    }
    refill_long();  // FieldB: at most 20 bits
    const position_detail::ResidualCode rc =
        position_detail::kResidual.code[uint32_t(acc >> (n - 5)) & 31];
    if (rc.length != 0) {
      n -= rc.length;
      b += uint32_t(int32_t(rc.residual));
    } else {
      n -= 20;
      b += uint32_t(acc >> n);
    }
    refill_long();  // at least 32 bits for FieldC and FieldD
  }
  a &= 0xFFFFFF;
  slot->a3 = a2;
  slot->a2 = a1;
  slot->a1 = int32_t(a);
  b &= 0xFFFF;
  slot->b3 = b2;
  slot->b2 = b1;
  slot->b1 = int16_t(uint16_t(b));

  // FieldC and FieldD: 8 + 10 bits at most when FieldC is short, which the
  // at least 22 bits at hand cover; a long FieldC (17 + 10 bits) refills.
  uint32_t c = uint32_t(slot->c1);
  if (((acc >> (n - 1)) & 1) == 0) {
    n -= 8;
    c += uint32_t(int32_t(uint32_t(acc >> n) << 25) >> 25);  // 7 bits, sign-extended
  } else {
    refill_long();  // at least 32 bits: 17 for FieldC, then 15 for FieldD's 10
    n -= 17;
    c += uint32_t(acc >> n);
  }
  c &= 0xFFFF;
  slot->c1 = int32_t(c);

  uint32_t d = uint32_t(slot->d1);
  const uint32_t top = uint32_t(acc >> (n - 3)) & 7;
  if (top < 4) {
    n -= 1;
  } else if (top < 6) {
    n -= 3;
    d += (top & 1) ? 0xFFFFFFFFu : 1u;
  } else {
    n -= 10;
    d += uint32_t(acc >> n);
  }
  d &= 0xFF;

  slot->d1 = int32_t(d);

  f.acc = acc;
  f.n = n;
  f.pos = pos;
  // One 8-byte store, so that the later 8-byte copy of the record is served
  // from it directly.
  StoreLe64(out, uint64_t(a) | (uint64_t(b) << 24) | (uint64_t(c) << 40) | (uint64_t(d) << 56));
}

}  // namespace lpk
