// The decoder of the position records after the first frames, inline for
// the frame decoder's loop, and its slow and checked general form.
#pragma once

#include <cstdint>

#include "codec/bitstream.h"
#include "codec/endian.h"
#include "codec/replay.h"

namespace lpk::core {

// What a LeadingBits must hold at a record's start for
// DecodePredictedRecord: every bit it may load. A record takes at most the
// longest code (75 bits) and leaves at most 63 bits loaded and unread; the
// refills read a whole word ahead whether they take it or not.
constexpr int kPredictedRecordReach = 160;
static_assert(kPredictedRecordReach >= kLongestPositionCode + 63);

// The unread bits of a FastReader at the top of a register, the next bit
// highest, for the decode of the predicted records. Its point is the chain
// from one record to the next: the first code of a record is looked up from
// the top bits of `peek`, which are at hand before the last refill has been
// merged in, so the refill's arithmetic is off that chain.
//
// Between records: at least 32 bits are loaded (n >= 32), and the top 10
// bits of peek are the next 10 bits of the stream.
struct LeadingBits {
  // The n unread bits, the next one at bit 63; below them zeros, or the
  // stream's bits that follow them (see TopUpWithoutBranch).
  uint64_t bits;
  uint64_t peek;  // at least its top 10 bits equal those of bits
  uint64_t n;     // as wide as the register: no widening on the way to a shift
  size_t pos;
  const uint8_t* buf;

  // Needs a word at pos (the caller's Holds).
  explicit LeadingBits(const FastReader& f)
      : bits(f.n == 0 ? 0 : f.acc << (64 - f.n)),
        peek(0),
        n(uint64_t(f.n)),
        pos(f.pos),
        buf(f.buf) {
    TopUp();
    peek = bits;
  }
  void Store(FastReader* f) const {
    f->acc = bits >> (64 - n);  // n >= 32 here
    f->n = int(n);
    f->pos = pos;
  }
  // The next word below the unread bits when fewer than 32 are loaded, by a
  // branch: for the paths of the long codes, whose runs a predictor follows.
  void TopUp() {
    if (n < 32) {
      bits |= uint64_t(LoadLe32(buf + pos)) << (32 - n);
      pos += 4;
      n += 32;
    }
  }
  // The same without a branch: whether a record ends with fewer than 32
  // bits loaded follows no pattern a predictor could learn. The word at
  // pos, the one after the loaded bits, goes in below them either way: with
  // 32 or more loaded, its bits that fit are the stream's next ones, and
  // the next top-up puts the same bits in the same place again. Only with
  // fewer than 32 does it count as loaded (n < 64, so that n | 32 is n + 32
  // then and n otherwise).
  void TopUpWithoutBranch() {
    bits |= (uint64_t(LoadLe32(buf + pos)) << 32) >> n;
    pos += ((n >> 5) ^ 1) << 2;
    n |= 32;
  }
  // After a record: peek takes the next record's first bits, which the
  // top-up below them does not change.
  void EndRecord() {
    peek = bits;
    TopUpWithoutBranch();
  }
  // The next width (1..32) bits, left unread; Skip reads them.
  uint32_t Top(int width) const { return uint32_t(bits >> (64 - width)); }
  void Skip(int width) {
    bits <<= width;
    n -= uint64_t(width);
  }
};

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

// A record's FieldC and FieldD in their commonest codes, 9 bits: FieldC's
// short code (0 and 7 bits) and FieldD's 0. Its two 0 bits, at the top of
// the bits after FieldB's code.
constexpr int kShortCZeroDLength = 9;
constexpr uint64_t kShortCZeroDFlags = (uint64_t(1) << 63) | (uint64_t(1) << (63 - 8));

// FieldA's code by the first 10 bits, and FieldB's with it when both are
// short codes (at most 5 bits each): `length` is the two codes' length, 0
// when either is not short; `length_a` is FieldA's alone, 0 for the escape;
// `length_cd` is `length` and kShortCZeroDLength, so that the record's
// commonest form is skipped with one shift. 8 bytes, so that an entry's
// address is the index scaled by the load itself.
struct ResidualPair {
  int8_t length;
  int8_t residual_a;
  int8_t residual_b;
  int8_t length_a;
  int8_t length_cd;
  int8_t unused[3];
};
struct ResidualPairTable {
  ResidualPair code[1024];
  constexpr ResidualPairTable() : code() {
    for (uint32_t i = 0; i < 1024; ++i) {
      const ResidualCode a = MakeResidualCode(i >> 5);
      const ResidualCode b = MakeResidualCode(((i << a.length) & 1023) >> 5);
      if (a.length == 0 || b.length == 0) {
        code[i] = {0, a.residual, 0, a.length, 0, {}};
      } else {
        const int length = a.length + b.length;
        code[i] = {int8_t(length),
                   a.residual,
                   b.residual,
                   a.length,
                   int8_t(length + kShortCZeroDLength),
                   {}};
      }
    }
  }
};
constexpr ResidualPairTable kResidualPair;

}  // namespace position_detail

// What the codes of one predicted record add to each field's prediction,
// before the sum is cut to the field's width: a short code's residual, or
// an escape's bits with its prefix above them, which the cut takes away.
struct PredictedCodes {
  uint32_t a, b, c, d;
};

// Reads the codes of one predicted record (raw_countdown and first_frame
// both 0). The reader must hold kPredictedRecordReach bits, and holds them
// again after it. With kRaceFirst, a record whose four fields are all close
// to their last values (almost every record of a race) is read on a path of
// its own, the others as without it; where records are seldom like that,
// the extra test only costs.
template <bool kRaceFirst>
[[gnu::always_inline]] inline PredictedCodes ReadPredictedCodes(LeadingBits& r) {
  PredictedCodes codes;
  const position_detail::ResidualPair pair = position_detail::kResidualPair.code[r.peek >> 54];
  if (pair.length != 0) {
    // Both fields close to their prediction, as in most frames of a race:
    // one look-up for the two codes; at least 22 bits are left.
    codes.a = uint32_t(int32_t(pair.residual_a));
    codes.b = uint32_t(int32_t(pair.residual_b));
    const uint64_t after_pair = r.bits << pair.length;
    if (kRaceFirst && (after_pair & position_detail::kShortCZeroDFlags) == 0) {
      // And FieldC close to its last value, FieldD unchanged: the record of
      // almost every car in a race. The next record's first look-up waits
      // only for the one shift past all of it.
      codes.c = uint32_t(int32_t(int64_t(after_pair << 1) >> 57));  // 7 bits, sign-extended
      codes.d = 0;
      r.Skip(pair.length_cd);
      r.EndRecord();
      return codes;
    }
    r.Skip(pair.length);
  } else {
    if (pair.length_a != 0) {
      r.Skip(pair.length_a);
      codes.a = uint32_t(int32_t(pair.residual_a));
    } else {
      codes.a = r.Top(28);  // the escape and 24 bits
      r.Skip(28);
    }
    r.TopUp();  // FieldB: at most 20 bits
    const position_detail::ResidualCode rc = position_detail::kResidual.code[r.Top(5)];
    if (rc.length != 0) {
      r.Skip(rc.length);
      codes.b = uint32_t(int32_t(rc.residual));
    } else {
      codes.b = r.Top(20);  // the escape and 16 bits
      r.Skip(20);
    }
    r.TopUp();  // at least 32 bits for FieldC and FieldD
  }

  // FieldC and FieldD: 8 + 10 bits at most when FieldC is short, which the
  // at least 22 bits at hand cover; a long FieldC (17 + 10 bits) tops up.
  if ((r.bits >> 63) == 0) {
    codes.c = uint32_t(int32_t(r.Top(8) << 25) >> 25);  // 7 bits, sign-extended
    r.Skip(8);
  } else {
    r.TopUp();  // at least 32 bits: 17 for FieldC, then 15 for FieldD's 10
    codes.c = r.Top(17);
    r.Skip(17);
  }

  // FieldD. A short one leaves at least 10 bits loaded; after a long one
  // the reader tops up, so that the next record's first look-up never
  // waits for the refill below.
  const uint32_t top = r.Top(3);
  if (top < 4) {
    codes.d = 0;
    r.Skip(1);
  } else if (top < 6) {
    codes.d = (top & 1) ? 0xFFFFFFFFu : 1u;
    r.Skip(3);
  } else {
    codes.d = r.Top(10);
    r.Skip(10);
    r.TopUp();
  }

  r.EndRecord();
  return codes;
}

// Decodes the predicted record of a slot (raw_countdown and first_frame both
// 0) into out (8 bytes) and shifts the slot's history. The reader must hold
// kPredictedRecordReach bits.
[[gnu::always_inline]] inline void DecodePredictedRecord(LeadingBits& r, uint8_t* out,
                                                         SlotHistory* slot) {
  const PredictedCodes codes = ReadPredictedCodes<false>(r);
  const int32_t a1 = slot->a1, a2 = slot->a2;
  const uint32_t a =
      (PredictFromThree(uint32_t(a1), uint32_t(a2), uint32_t(slot->a3)) + codes.a) & kFieldAMask;
  slot->a3 = a2;
  slot->a2 = a1;
  slot->a1 = int32_t(a);
  const int32_t b1 = slot->b1, b2 = slot->b2;
  const uint32_t b =
      (PredictFromThree(uint32_t(b1), uint32_t(b2), uint32_t(slot->b3)) + codes.b) & kFieldBMask;
  slot->b3 = b2;
  slot->b2 = b1;
  slot->b1 = int16_t(uint16_t(b));
  const uint32_t c = (uint32_t(slot->c1) + codes.c) & kFieldCMask;
  slot->c1 = int32_t(c);
  const uint32_t d = (uint32_t(slot->d1) + codes.d) & kFieldDMask;
  slot->d1 = int32_t(d);
  // Field by field, each store's bytes beyond its field written over by the
  // next one: cheaper than putting the 8 bytes together first.
  StoreLe32(out, a);
  StoreLe16(out + 3, b);
  StoreLe16(out + 5, c);
  out[7] = uint8_t(d);
}

}  // namespace lpk::core
