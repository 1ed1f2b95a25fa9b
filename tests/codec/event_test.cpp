// Event record codes at the level of bits, both directions.
#include <gtest/gtest.h>

#include "codec/decode.h"
#include "codec/decode_events.h"
#include "codec/encode.h"
#include "codec/encode_events.h"
#include "test_util.h"

using namespace codec_test;

namespace {

// Checks the encoder and decoder of three kinds of event record against each other and against
// codes written out by hand. EncodeEvent turns a raw record of fixed size into a string of bits,
// and DecodeEvent turns such a string back into a record and tells how many bits it used. Cases()
// pairs records with the length their code must have; OddCases() pairs unusual bit strings with
// the record they decode to. The remaining tests sweep the lead byte through its 256 values and
// look at the longest codes and at failure.
enum Kind { kA1, kA2, kA3 };

struct EventCase {
  const char* name;
  Kind kind;
  // Exactly as many bytes as the kind has, because DecodesBack compares the whole vector with what
  // DecodeEvent returns.
  Bytes record;
  std::string bits;  // empty: only the length is checked
  size_t length;     // in bits
};

// The overloads of EncodeEventRecord are chosen by record type, so kind is turned into a type
// here. Each branch copies the full record size without looking at bytes.size(), so the caller
// must supply at least that many. A failed encode is recorded as a test failure but does not stop
// the caller.
std::string EncodeEvent(Kind kind, const Bytes& bytes, size_t* length) {
  Recorder rec;
  bool ok = false;
  if (kind == kA1) {
    A1Record r;
    std::memcpy(r.bytes, bytes.data(), kA1RecordSize);
    ok = EncodeEventRecord(rec.w(), r);
  } else if (kind == kA2) {
    A2Record r;
    std::memcpy(r.bytes, bytes.data(), kA2RecordSize);
    ok = EncodeEventRecord(rec.w(), r);
  } else {
    A3Record r;
    std::memcpy(r.bytes, bytes.data(), kA3RecordSize);
    ok = EncodeEventRecord(rec.w(), r);
  }
  EXPECT_TRUE(ok);
  *length = rec.BitCount();
  return rec.Bits();
}

// The returned vector has the kind's full size whatever ok says, so callers must look at ok before
// they rely on the bytes.
Bytes DecodeEvent(Kind kind, const std::string& bits, size_t* consumed, bool* ok) {
  Player p(bits);
  Bytes out;
  if (kind == kA1) {
    A1Record r;
    *ok = DecodeEventRecord(p.r(), &r);
    out.assign(r.bytes, r.bytes + kA1RecordSize);
  } else if (kind == kA2) {
    A2Record r;
    *ok = DecodeEventRecord(p.r(), &r);
    out.assign(r.bytes, r.bytes + kA2RecordSize);
  } else {
    A3Record r;
    *ok = DecodeEventRecord(p.r(), &r);
    out.assign(r.bytes, r.bytes + kA3RecordSize);
  }
  *consumed = p.Consumed();
  return out;
}

// The parameters are the fields whose value changes the length of the code. The other four bytes
// get distinct constants, so that a swapped byte shows up in the comparison. Words are
// little-endian: word3 = 0x400 puts 0x00 in byte 3 and 0x04 in byte 4.
Bytes A1(uint8_t lead, uint32_t word3, uint32_t long7, uint32_t word11, uint8_t last) {
  Bytes r(kA1RecordSize, 0);
  r[0] = lead;
  r[1] = 0x11;
  r[2] = 0x22;
  StoreLe16(&r[3], word3);
  r[5] = 0x55;
  r[6] = 0x66;
  StoreLe32(&r[7], long7);
  StoreLe16(&r[11], word11);
  r[13] = last;
  return r;
}
Bytes A2(uint8_t lead, uint8_t byte3, uint32_t word4, uint8_t last) {
  Bytes r(kA2RecordSize, 0);
  r[0] = lead;
  r[1] = 0x11;
  r[2] = 0x22;
  r[3] = byte3;
  StoreLe16(&r[4], word4);
  r[6] = last;
  return r;
}
// Fills in nothing, unlike A1 and A2: the caller must list all 13 bytes, or EncodeEvent would copy
// past the end.
Bytes A3(std::initializer_list<uint8_t> bytes) { return Bytes(bytes); }

// clang-format off
std::vector<EventCase> Cases() {
  // The 58 bits of the shortest A1 are 1 for the lead, 16 for bytes 1 and 2, 1 + 10 for word3, 16
  // for bytes 5 and 6, 1 for long7, 1 + 11 for word11 and 1 for the last byte. A sum such as 58 +
  // 6 shows what one change costs: 0x400 no longer fits 10 bits and takes 16. A long7 of 255 takes
  // 2 + 8 bits instead of 1, hence + 9. A3 leads 0 to 2 use the short layout and 3 the long one,
  // hence the jump from 72 to 91.
  return {
      // The worked examples with their exact groups.
      {"A1_example", kA1, {0x01, 0x05, 0x0A, 0x2C, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0xFF},
       Groups({{0, 1}, {5, 8}, {10, 8}, {0, 1}, {300, 10}, {0, 8}, {0, 8}, {0, 1}, {0, 1}, {16, 11}, {2, 2}}),
       59},
      {"A2_example", kA2, {0x03, 0x10, 0x20, 0x00, 0x34, 0x02, 0x7F},
       Groups({{5, 3}, {16, 8}, {32, 8}, {0, 1}, {0, 1}, {564, 11}, {0, 1}}), 33},
      {"A3_short_example", kA3, {0x02, 0x03, 0x40, 0x1F, 0x00, 0x07, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66},
       Groups({{0, 1}, {3, 2}, {0, 1}, {3, 5}, {1, 1}, {64, 8}, {0, 1}, {31, 5}, {0, 1}, {1, 1}, {7, 8}, {0, 1},
               {17, 8}, {34, 8}, {51, 8}, {68, 8}, {85, 8}, {102, 8}}),
       83},
      {"A3_long_example", kA3, {0x09, 0x03, 0x40, 0x1F, 0x00, 0x07, 0x00, 0x00, 0x22, 0x33, 0x44, 0x55, 0x80},
       Groups({{1, 1}, {9, 8}, {3, 8}, {64, 8}, {31, 8}, {0, 8}, {7, 8}, {0, 8}, {0, 1}, {34, 8}, {51, 8},
               {68, 8}, {85, 8}, {1, 1}, {128, 8}}),
       99},
      // Shortest and longest codes.
      {"A1_shortest", kA1, A1(1, 0, 0, 0, 0), "", 58},
      {"A1_longest", kA1, A1(0, 0xFFFF, 0xFFFFFFFF, 0xFFFF, 7), "", 120},
      {"A2_shortest", kA2, A2(0, 0, 0, 0x7F), "", 32},
      {"A2_longest", kA2, A2(200, 200, 0xFFFF, 0), "", 64},
      {"A3_short_shortest", kA3, A3({1, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9, 9, 9}), "", 71},
      {"A3_short_longest", kA3, A3({0, 200, 200, 200, 1, 1, 1, 9, 9, 9, 9, 9, 9}), "", 105},
      {"A3_long_shortest", kA3, A3({3, 1, 2, 3, 4, 5, 6, 0, 9, 9, 9, 9, 0}), "", 91},
      {"A3_long_longest", kA3, A3({255, 1, 2, 3, 4, 5, 6, 7, 9, 9, 9, 9, 12}), "", 107},
      // Width thresholds (record lengths relative to the shortest code).
      {"A1_word3_3FF", kA1, A1(1, 0x3FF, 0, 0, 0), "", 58},
      {"A1_word3_400", kA1, A1(1, 0x400, 0, 0, 0), "", 58 + 6},
      {"A1_word11_2047", kA1, A1(1, 0, 0, 2047, 0), "", 58},
      {"A1_word11_2048", kA1, A1(1, 0, 0, 2048, 0), "", 58 + 5},
      {"A1_long7_255", kA1, A1(1, 0, 255, 0, 0), "", 58 + 9},
      {"A1_long7_256", kA1, A1(1, 0, 256, 0, 0), "", 58 + 33},
      {"A2_word4_2047", kA2, A2(0, 0, 2047, 0x7F), "", 32},
      {"A2_word4_2048", kA2, A2(0, 0, 2048, 0x7F), "", 32 + 5},
      {"A3_byte1_31", kA3, A3({1, 31, 0, 0, 0, 0, 0, 9, 9, 9, 9, 9, 9}), "", 71},
      {"A3_byte1_32", kA3, A3({1, 32, 0, 0, 0, 0, 0, 9, 9, 9, 9, 9, 9}), "", 71 + 3},
      // Values next to the shortcuts.
      {"A1_lead_0", kA1, A1(0, 0, 0, 0, 0), "", 58 + 9},
      {"A1_lead_2", kA1, A1(2, 0, 0, 0, 0), "", 58 + 1},
      {"A1_last_255", kA1, A1(1, 0, 0, 0, 255), "", 58 + 1},
      {"A1_last_254", kA1, A1(1, 0, 0, 0, 254), "", 58 + 9},
      {"A2_lead_1", kA2, A2(1, 0, 0, 0x7F), "", 32},
      {"A2_lead_2", kA2, A2(2, 0, 0, 0x7F), "", 33},
      {"A2_lead_4", kA2, A2(4, 0, 0, 0x7F), "", 33},
      {"A2_lead_5", kA2, A2(5, 0, 0, 0x7F), "", 32 + 2},
      {"A2_lead_6", kA2, A2(6, 0, 0, 0x7F), "", 32 + 10},
      {"A2_byte3_1", kA2, A2(0, 1, 0, 0x7F), "", 33},
      {"A2_byte3_2", kA2, A2(0, 2, 0, 0x7F), "", 32 + 9},
      {"A2_byte6_0", kA2, A2(0, 0, 0, 0), "", 32 + 8},
      {"A3_lead_0", kA3, A3({0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9, 9, 9}), "", 72},
      {"A3_lead_2", kA3, A3({2, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9, 9, 9}), "", 72},
      {"A3_lead_3", kA3, A3({3, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9, 0}), "", 91},
  };
}
// clang-format on

class EventCode : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventCode, Encodes) {
  const EventCase& t = GetParam();
  size_t length = 0;
  const std::string bits = EncodeEvent(t.kind, t.record, &length);
  EXPECT_EQ(length, t.length);
  if (!t.bits.empty()) {
    EXPECT_EQ(bits, t.bits);
    // Guards the table itself: the widths given to Groups must add up to the length beside them.
    EXPECT_EQ(t.bits.size(), t.length);
  }
}

TEST_P(EventCode, DecodesBack) {
  const EventCase& t = GetParam();
  size_t length = 0;
  // Bits written by hand are preferred, since they test the decoder independently of the encoder.
  // The other cases prove only that the two agree.
  const std::string bits = t.bits.empty() ? EncodeEvent(t.kind, t.record, &length) : t.bits;
  size_t consumed = 0;
  bool ok = false;
  const Bytes back = DecodeEvent(t.kind, bits, &consumed, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(back, t.record);
  // The decoder must stop exactly at the end of the code: in a frame the next item follows at
  // once, and one bit too many or too few would shift everything after it.
  EXPECT_EQ(consumed, t.length);
}

// GoogleTest takes the returned string as part of the test's name, so names must be unique within
// the table and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Examples, EventCode, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Codes the encoders never write still decode to the value read.
struct OddCase {
  const char* name;
  Kind kind;
  // One complete code with nothing after it, since the bits consumed are compared with its size.
  std::string bits;
  Bytes record;
};

class OddEventCode : public ::testing::TestWithParam<OddCase> {};

TEST_P(OddEventCode, Decodes) {
  const OddCase& t = GetParam();
  size_t consumed = 0;
  bool ok = false;
  EXPECT_EQ(DecodeEvent(t.kind, t.bits, &consumed, &ok), t.record);
  EXPECT_TRUE(ok);
  EXPECT_EQ(consumed, t.bits.size());
}

// clang-format off
std::vector<OddCase> OddCases() {
  // The decoder has to follow the flags it reads and may not insist on the shortest form.
  // A1_escaped_1 spends 2 + 8 bits on a lead of 1 that the encoder writes in one, so it has 67
  // bits instead of 58. In the last case the layout bit alone selects the long layout, although
  // the encoder uses the short one for lead 1.
  return {
      // A1 lead byte as the escape followed by 1.
      {"A1_escaped_1", kA1,
       Groups({{3, 2}, {1, 8}, {0x11, 8}, {0x22, 8}, {0, 1}, {0, 10}, {0x55, 8}, {0x66, 8}, {0, 1}, {0, 1},
               {0, 11}, {0, 1}}),
       A1(1, 0, 0, 0, 0)},
      // A1 word at 3 with flag 1 and a small value in 16 bits; long at 7 of 5 in 32 bits.
      {"A1_wide_small", kA1,
       Groups({{0, 1}, {0x11, 8}, {0x22, 8}, {1, 1}, {7, 16}, {0x55, 8}, {0x66, 8}, {3, 2}, {5, 32}, {1, 1},
               {9, 16}, {3, 2}, {255, 8}}),
       A1(1, 7, 5, 9, 255)},
      // A2 byte 6 escaped with 127.
      {"A2_escaped_127", kA2, Groups({{0, 2}, {0x11, 8}, {0x22, 8}, {0, 1}, {0, 1}, {0, 11}, {1, 1}, {127, 8}}),
       A2(0, 0, 0, 0x7F)},
      // A3 long layout with lead byte 1.
      {"A3_long_lead_1", kA3,
       Groups({{1, 1}, {1, 8}, {2, 8}, {3, 8}, {4, 8}, {5, 8}, {6, 8}, {7, 8}, {1, 1}, {0, 8}, {9, 8}, {9, 8},
               {9, 8}, {9, 8}, {0, 1}}),
       A3({1, 2, 3, 4, 5, 6, 7, 0, 9, 9, 9, 9, 0})},
  };
}
// clang-format on

INSTANTIATE_TEST_SUITE_P(Examples, OddEventCode, ::testing::ValuesIn(OddCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A buffer sized by the raw record would be too small: A1 can take 120 bits against 14 * 8 = 112,
// A2 64 against 56, and this A3 105 against 104.
TEST(EventCode, LongestCodesExceedTheRawRecord) {
  size_t length = 0;
  EncodeEvent(kA1, A1(0, 0xFFFF, 0xFFFFFFFF, 0xFFFF, 7), &length);
  EXPECT_GT(length, size_t(kA1RecordSize * 8));
  EncodeEvent(kA2, A2(200, 200, 0xFFFF, 0), &length);
  EXPECT_GT(length, size_t(kA2RecordSize * 8));
  EncodeEvent(kA3, A3({0, 200, 200, 200, 1, 1, 1, 9, 9, 9, 9, 9, 9}), &length);
  EXPECT_GT(length, size_t(kA3RecordSize * 8));
}

TEST(EventCode, EveryLeadByteRoundTrips) {
  // Counts through the enumerators as numbers, so Kind must keep the values 0 to 2, and a further
  // kind needs a higher bound.
  for (int kind = 0; kind < 3; ++kind) {
    for (int lead = 0; lead < 256; ++lead) {
      // The swept value goes into several bytes at once, so their shortcuts are met too, such as
      // 255 at the end of A1 and 0x7F at the end of A2. The constants add wide forms: 70000 needs
      // the 32-bit long, and 3000 and 4000 are above the 2047 that fits 11 bits.
      Bytes rec = kind == kA1   ? A1(uint8_t(lead), 1000, 70000, 3000, uint8_t(lead))
                  : kind == kA2 ? A2(uint8_t(lead), uint8_t(lead), 4000, uint8_t(lead))
                                : A3({uint8_t(lead), uint8_t(lead), 0, 40, uint8_t(lead), 0, 1, 2,
                                      3, 4, 5, 6, uint8_t(lead)});
      size_t length = 0, consumed = 0;
      bool ok = false;
      const std::string bits = EncodeEvent(Kind(kind), rec, &length);
      EXPECT_EQ(DecodeEvent(Kind(kind), bits, &consumed, &ok), rec) << kind << " " << lead;
      EXPECT_TRUE(ok);
      EXPECT_EQ(consumed, length);
    }
  }
}

TEST(EventCode, TruncatedCodesFail) {
  for (int kind = 0; kind < 3; ++kind) {
    size_t consumed = 0;
    // Starts as true, so the check below passes only if the decoder itself reports the failure.
    bool ok = true;
    DecodeEvent(Kind(kind), "", &consumed, &ok);
    EXPECT_FALSE(ok);
  }
}

}  // namespace
