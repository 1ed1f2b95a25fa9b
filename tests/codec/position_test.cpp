// Position record codes at the level of bits, both directions.
#include <gtest/gtest.h>

#include "codec/decode.h"
#include "codec/encode.h"
#include "test_util.h"

using namespace codec_test;

namespace {

// One row serves both directions: the encoder must turn `history` and the field values into
// `bits`, and the decoder must turn `bits` and the same history back into the values. `bits` holds
// '0' and '1' in stream order, FieldA first, then B, C and D. In the rows a `raw_countdown` of 2
// or 1 sends A and B raw, and 3 together with `first_frame` sends all four raw.
struct PositionCase {
  const char* name;
  SlotHistory history;
  uint32_t a;
  int32_t b;
  uint32_t c;
  uint32_t d;
  int raw_countdown;
  int first_frame;
  std::string bits;
};

// The codes of the other fields when they follow their history exactly.
const std::string kBSame = "0";
// FieldC has no one-bit code: a 0 is followed by the difference in 7 bits of two's complement, so
// an unchanged value still costs 8 bits. From 100 to 37 is -63, written 0 1000001. The short form
// covers -63 to 63; -64 already takes the escape, a 1 and 16 bits.
const std::string kCSame = "00000000";
// FieldD codes its difference as 0 for none, 100 for +1, 101 for -1, and otherwise 11 with the low
// 8 bits of the difference. From 255 to 0 is -255, whose low 8 bits are 00000001.
const std::string kDSame = "0";

// Histories run from newest to oldest. FieldA and FieldB need three values for their
// extrapolation, FieldC and FieldD only the last one.
SlotHistory H(int32_t a1, int32_t a2, int32_t a3, int32_t b1 = 0, int32_t b2 = 0, int32_t b3 = 0,
              int32_t c1 = 0, int32_t d1 = 0) {
  return SlotHistory{a1, a2, a3, b1, b2, b3, c1, d1};
}

// FieldA and FieldB are coded as the residual from 3 * newest - 3 * middle + oldest: 3000 - 2970 +
// 981 = 1011 for the first rows. The residual codes are 0 for 0, 100 for +1, 101 for -1, 1100 for
// +2, 1101 for -2 and 11101 for -3. The escape 1111 carries the low bits of the residual, 24 for
// FieldA and 16 for FieldB.
std::vector<PositionCase> Cases() {
  // The prediction is not reduced to the field's width. In A_wraps it is 16777216 and the value is
  // 0, so the residual is -16777216: the encoder must write an escape with 24 zero bits, not the
  // one-bit code for "exact".
  return {
      // FieldA with histories 1000, 990, 981: prediction 1011.
      {"A_plus2", H(1000, 990, 981), 1013, 0, 0, 0, 0, 0, "1100" + kBSame + kCSame + kDSame},
      {"A_minus3", H(1000, 990, 981), 1008, 0, 0, 0, 0, 0, "11101" + kBSame + kCSame + kDSame},
      {"A_exact", H(1000, 990, 981), 1011, 0, 0, 0, 0, 0, "0" + kBSame + kCSame + kDSame},
      {"A_plus1", H(1000, 990, 981), 1012, 0, 0, 0, 0, 0, "100" + kBSame + kCSame + kDSame},
      {"A_minus1", H(1000, 990, 981), 1010, 0, 0, 0, 0, 0, "101" + kBSame + kCSame + kDSame},
      {"A_escape4", H(1000, 990, 981), 1015, 0, 0, 0, 0, 0,
       "1111" + Groups({{4, 24}}) + kBSame + kCSame + kDSame},
      {"A_minus10", H(100, 100, 100), 90, 0, 0, 0, 0, 0,
       "1111" + Groups({{0xFFFFF6, 24}}) + kBSame + kCSame + kDSame},
      {"A_wraps", H(16777215, 16777214, 16777213), 0, 0, 0, 0, 0, 0,
       "1111" + Groups({{0, 24}}) + kBSame + kCSame + kDSame},
      // FieldB extreme: residual -65535.
      {"B_extreme", H(0, 0, 0, 32767, 32767, 32767), 0, -32768, 0, 0, 0, 0,
       "0" + std::string("1111") + "0000000000000001" + kCSame + kDSame},
      {"B_minus2", H(0, 0, 0, -5, -3, -1), 0, -9, 0, 0, 0, 0,
       "0" + std::string("1101") + kCSame + kDSame},
      // FieldC thresholds.
      {"C_100_to_37", H(0, 0, 0, 0, 0, 0, 100), 0, 0, 37, 0, 0, 0,
       "0" + kBSame + "01000001" + kDSame},
      {"C_plus63", H(0, 0, 0, 0, 0, 0, 100), 0, 0, 163, 0, 0, 0,
       "0" + kBSame + "00111111" + kDSame},
      {"C_plus64", H(0, 0, 0, 0, 0, 0, 100), 0, 0, 164, 0, 0, 0,
       "0" + kBSame + "1" + Groups({{64, 16}}) + kDSame},
      {"C_minus64", H(0, 0, 0, 0, 0, 0, 100), 0, 0, 36, 0, 0, 0,
       "0" + kBSame + "1" + Groups({{0xFFC0, 16}}) + kDSame},
      // A plain difference: 0 to 65535 is +65535, not -1.
      {"C_0_to_65535", H(0, 0, 0, 0, 0, 0, 0), 0, 0, 65535, 0, 0, 0,
       "0" + kBSame + "1" + Groups({{0xFFFF, 16}}) + kDSame},
      {"C_65535_to_0", H(0, 0, 0, 0, 0, 0, 65535), 0, 0, 0, 0, 0, 0,
       "0" + kBSame + "1" + Groups({{1, 16}}) + kDSame},
      // FieldD short codes and the escape.
      {"D_plus1", H(0, 0, 0, 0, 0, 0, 0, 7), 0, 0, 0, 8, 0, 0, "0" + kBSame + kCSame + "100"},
      {"D_minus1", H(0, 0, 0, 0, 0, 0, 0, 7), 0, 0, 0, 6, 0, 0, "0" + kBSame + kCSame + "101"},
      {"D_255_to_0", H(0, 0, 0, 0, 0, 0, 0, 255), 0, 0, 0, 0, 0, 0,
       "0" + kBSame + kCSame + "11" + "00000001"},
      {"D_plus2", H(0, 0, 0, 0, 0, 0, 0, 7), 0, 0, 0, 9, 0, 0,
       "0" + kBSame + kCSame + "11" + "00000010"},
      // Raw codes: first frame, then second and third frames.
      {"raw_first_frame", H(0, 0, 0), 0x123456, -2, 0xBEEF, 0x42, 3, 1,
       Groups({{0x123456, 24}, {0xFFFE, 16}, {0xBEEF, 16}, {0x42, 8}})},
      {"raw_second_frame", H(5, 0, 0, 0, 0, 0, 10, 3), 0x000102, 300, 12, 3, 2, 0,
       Groups({{0x000102, 24}, {300, 16}}) + "00000010" + "0"},
      {"raw_third_frame", H(5, 5, 0, 0, 0, 0, 10, 3), 0xFFFFFF, 32767, 10, 4, 1, 0,
       Groups({{0xFFFFFF, 24}, {32767, 16}}) + "00000000" + "100"},
      // Smooth record: 11 bits.
      {"smooth", H(300, 200, 100, 30, 20, 10, 77, 9), 400, 40, 77, 9, 0, 0,
       "0"
       "0"
       "00000000"
       "0"},
  };
}

class PositionCode : public ::testing::TestWithParam<PositionCase> {};

TEST_P(PositionCode, EncodesToTheBits) {
  const PositionCase& t = GetParam();
  PositionRecord record;
  record.SetFieldA(t.a);
  record.SetFieldB(t.b);
  record.SetFieldC(t.c);
  record.SetFieldD(t.d);
  // The encoder updates the history in place, so it works on a copy and `t.history` stays
  // available for the checks below.
  SlotHistory slot = t.history;
  PositionHistory history{&slot, 1};
  Recorder rec;
  ASSERT_TRUE(EncodePositionRecord(rec.w(), record, 0, t.raw_countdown, t.first_frame, &history));
  EXPECT_EQ(rec.Bits(), t.bits);
  EXPECT_EQ(slot.a1, int32_t(t.a));
  // The older values move down one place and the oldest drops out. Both directions must do this
  // alike, or the next record's predictions differ.
  EXPECT_EQ(slot.a2, t.history.a1);
  EXPECT_EQ(slot.a3, t.history.a2);
  EXPECT_EQ(slot.b1, t.b);
  EXPECT_EQ(slot.b2, t.history.b1);
  EXPECT_EQ(slot.c1, int32_t(t.c));
  EXPECT_EQ(slot.d1, int32_t(t.d));
}

TEST_P(PositionCode, DecodesFromTheBits) {
  const PositionCase& t = GetParam();
  SlotHistory slot = t.history;
  PositionHistory history{&slot, 1};
  Player p(t.bits);
  CarEntry entry;
  // The fill makes a stray write visible: the entry is an id byte followed by the 8 record bytes,
  // and the id must still be 0xEE afterwards.
  std::memset(&entry, 0xEE, sizeof entry);
  ASSERT_TRUE(DecodePositionRecord(p.r(), &entry, 0, t.raw_countdown, t.first_frame, &history));
  // Records follow each other without padding, so reading one bit too many or too few would shift
  // every later code.
  EXPECT_EQ(p.Consumed(), t.bits.size());
  EXPECT_EQ(entry.id, 0xEE) << "the id byte is not touched";
  EXPECT_EQ(entry.position.FieldA(), t.a);
  EXPECT_EQ(entry.position.FieldB(), t.b);
  EXPECT_EQ(entry.position.FieldC(), t.c);
  EXPECT_EQ(entry.position.FieldD(), t.d);
  EXPECT_EQ(slot.a1, int32_t(t.a));
  EXPECT_EQ(slot.b1, t.b);
  EXPECT_EQ(slot.c1, int32_t(t.c));
  EXPECT_EQ(slot.d1, int32_t(t.d));
}

INSTANTIATE_TEST_SUITE_P(Examples, PositionCode, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PositionCode, RawRecordCostsSixtyFourBits) {
  SlotHistory slot{};
  PositionHistory history{&slot, 1};
  PositionRecord record;
  std::memset(record.bytes, 0x5A, sizeof record.bytes);
  Recorder rec;
  ASSERT_TRUE(EncodePositionRecord(rec.w(), record, 0, 3, 1, &history));
  // 24 bits for FieldA, 16 for FieldB, 16 for FieldC and 8 for FieldD.
  EXPECT_EQ(rec.BitCount(), 64u);
}

TEST(PositionCode, FieldBRebuiltAsBytes0080) {
  SlotHistory slot = H(0, 0, 0, 32767, 32767, 32767);
  PositionHistory history{&slot, 1};
  // The prediction is 32767 and the escape holds 1, the low 16 bits of the residual -65535. Adding
  // it gives 32768, which must wrap to -32768 both in the entry and in the history.
  Player p(
      "0"
      "1111"
      "0000000000000001"
      "00000000"
      "0");
  CarEntry entry{};
  ASSERT_TRUE(DecodePositionRecord(p.r(), &entry, 0, 0, 0, &history));
  // FieldB is stored little-endian behind the three bytes of FieldA, so 0x8000 appears as 00 80.
  EXPECT_EQ(entry.position.bytes[3], 0x00);
  EXPECT_EQ(entry.position.bytes[4], 0x80);
  EXPECT_EQ(slot.b1, -32768);
}

// The decoder takes the escape's bits zero- or sign-extended alike: a run of
// random records round-trips through the histories of both sides.
TEST(PositionCode, RandomRecordsRoundTrip) {
  uint64_t state = 99;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The high bits are taken because the low bits of a generator with a power-of-two modulus
    // repeat with short periods.
    return uint32_t(state >> 33);
  };
  std::vector<PositionRecord> records;
  SlotHistory enc_slots[3] = {};
  PositionHistory enc{enc_slots, 3};
  Recorder rec;
  for (int i = 0; i < 3000; ++i) {
    PositionRecord r;
    for (auto& b : r.bytes) b = uint8_t(next());
    // `i % 3` is also the slot, so slot 0 gets these values in every frame while slots 1 and 2
    // stay random. Its FieldA grows by 111 a frame, which the extrapolation meets exactly; B and D
    // stay random.
    if (i % 3 == 0) {  // smooth-ish values now and then
      r.SetFieldA((i * 37) & 0xFFFFFF);
      r.SetFieldC(1000 + (i % 50));
    }
    records.push_back(r);
    // Three records make a frame. Frames 0, 1 and 2 have raw countdowns 3, 2 and 1, later ones 0;
    // record 4 is slot 1 of frame 1 with countdown 2.
    const int frame = i / 3;
    ASSERT_TRUE(
        EncodePositionRecord(rec.w(), r, i % 3, frame < 3 ? 3 - frame : 0, frame == 0, &enc));
  }
  const std::string bits = rec.Bits();
  // The decoder starts from zeroed histories of its own and sees nothing but the bits, so a
  // history that drifts from the encoder's shows up as a mismatch in a later record.
  SlotHistory dec_slots[3] = {};
  PositionHistory dec{dec_slots, 3};
  Player p(bits);
  for (int i = 0; i < 3000; ++i) {
    CarEntry entry{};
    const int frame = i / 3;
    ASSERT_TRUE(
        DecodePositionRecord(p.r(), &entry, i % 3, frame < 3 ? 3 - frame : 0, frame == 0, &dec));
    ASSERT_EQ(0, std::memcmp(entry.position.bytes, records[i].bytes, 8)) << i;
  }
  EXPECT_EQ(p.Consumed(), bits.size());
}

// Codes no encoder writes still decode, modulo the field's width.
TEST(PositionCode, DecoderWrapsDifferences) {
  SlotHistory slot = H(0, 0, 0, 0, 0, 0, 0, 0);
  PositionHistory history{&slot, 1};
  Player p(
      "0"
      "0"
      "01111111"
      "101");  // C: -1 from 0; D: -1 from 0
  CarEntry entry{};
  ASSERT_TRUE(DecodePositionRecord(p.r(), &entry, 0, 0, 0, &history));
  // 0 - 1 is taken modulo 65536 here and modulo 256 for FieldD. The encoder would write 0 to 65535
  // as an escape of +65535 instead.
  EXPECT_EQ(entry.position.FieldC(), 65535u);
  EXPECT_EQ(entry.position.FieldD(), 255u);
}

TEST(PositionCode, TruncatedCodeFails) {
  SlotHistory slot{};
  PositionHistory history{&slot, 1};
  // With no bits at all, even the first bit of FieldA's code is lacking, and the decoder must
  // report that through its result.
  Player p(Bytes{}, 0);
  CarEntry entry{};
  EXPECT_FALSE(DecodePositionRecord(p.r(), &entry, 0, 0, 0, &history));
}

}  // namespace
