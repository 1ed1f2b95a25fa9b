// Header and driver-list codes at the level of bits, both directions.
#include <gtest/gtest.h>

#include "codec/decode.h"
#include "codec/encode.h"
#include "test_util.h"

using namespace codec_test;

namespace {

// Tests the code of the header that precedes the frames, and of the driver list inside it.
// EncodeHeaderOf runs a replay in memory through the encoder and keeps the stage code, the bits
// and the setup meant for the frames; DecodeHeaderOf turns such bits back into bytes. EncodeList
// and DecodeList do the same for a driver list alone, and CheckDriverList is tried on lists with a
// single byte changed. Expected sizes are summed in stream order: length code, preamble, prefix,
// driver list, values, tail. The last tests shorten or falsify the input and check which stage
// reports it.
struct HeaderResult {
  StageCode code;
  FrameSetup setup;
  std::string bits;
  Refusal refusal;
};

// A negative raw_size stands for the real size of the replay.
HeaderResult EncodeHeaderOf(const Bytes& replay, int64_t raw_size = -1) {
  // Points into replay without copying it, and the reader works through it, so both must outlive
  // the call of EncodeHeader.
  MemorySource source{replay.data(), replay.size()};
  auto reader = std::make_unique<ReplayReader>();
  ResetReplayReader(reader.get(), SourceOf(&source));
  Recorder rec;
  HeaderResult r;
  r.code = EncodeHeader(reader.get(), raw_size < 0 ? int64_t(replay.size()) : raw_size, rec.w(),
                        &r.setup, &r.refusal);
  r.bits = rec.Bits();
  return r;
}

// Decodes a header stream; returns the bytes written.
Bytes DecodeHeaderOf(const std::string& bits, int64_t raw_size, StageCode* code,
                     FrameSetup* setup) {
  Player p(bits);
  Bytes out;
  auto writer = std::make_unique<ReplayWriter>();
  ResetReplayWriter(writer.get(), SinkOf(&out));
  // Goes in as the size of the whole replay; after a successful decode it holds only the bytes
  // left for the frames.
  setup->frame_bytes = raw_size;
  *code = DecodeHeader(p.r(), writer.get(), setup);
  // Also done after a failed decode, so an empty result means that nothing was written, not that
  // bytes are still waiting in the writer.
  FlushReplayWriter(writer.get());
  return out;
}

// The frame data length, another 32-bit value and the car count, in this order. After a one-bit
// length code they fill bits 1 to 70.
const size_t kPreambleBits = 32 + 32 + 6;  // after the header_length code
// 32 header bytes at 8 bits each, ahead of the driver list.
const size_t kPrefixBits = 256;

// Numbers are written with the highest bit first: three cars give 000011. Without frames the frame
// data length is 0.
TEST(HeaderCode, StandardLengthIsOneZeroBit) {
  TestReplay t(3, 0);
  const HeaderResult r = EncodeHeaderOf(t.Build());
  ASSERT_EQ(r.code, kStageOk);
  EXPECT_EQ(r.bits.substr(0, 1), "0");
  EXPECT_EQ(r.bits.substr(1, 32), Groups({{0, 32}}));  // frame_data_length 0
  EXPECT_EQ(r.bits.substr(33, 32), Groups({{0x12345678, 32}}));
  EXPECT_EQ(r.bits.substr(65, 6), "000011");
}

TEST(HeaderCode, OtherLengthIsOneAndThirtyTwoBits) {
  TestReplay t(3, 0, 2955);
  const HeaderResult r = EncodeHeaderOf(t.Build());
  ASSERT_EQ(r.code, kStageOk);
  EXPECT_EQ(r.bits.substr(0, 33), "1" + Groups({{2955, 32}}));
}

// 63 is the largest count that six bits can hold.
TEST(HeaderCode, CarCount63IsSixOnes) {
  TestReplay t(63, 0);
  const HeaderResult r = EncodeHeaderOf(t.Build());
  ASSERT_EQ(r.code, kStageOk);
  EXPECT_EQ(r.bits.substr(65, 6), "111111");
  EXPECT_EQ(r.setup.car_count, 63);
  StageCode code;
  FrameSetup setup;
  const Bytes back = DecodeHeaderOf(r.bits, int64_t(t.Build().size()), &code, &setup);
  ASSERT_EQ(code, kStageOk);
  EXPECT_EQ(setup.car_count, 63);
  EXPECT_EQ(back, t.Build());
}

TEST(HeaderCode, SlotAdjustmentFromByteFour) {
  // Only 5 gives adjustment 0; its neighbours 4 and 6 give 1, as does 0. The stream has no
  // separate item for the adjustment, so the decoder must derive it from the same header byte.
  for (const auto& [byte4, adjust] :
       std::vector<std::pair<int, int>>{{5, 0}, {4, 1}, {6, 1}, {0, 1}}) {
    TestReplay t(2, 0);
    t.header[kSlotAdjustByte] = uint8_t(byte4);
    const HeaderResult r = EncodeHeaderOf(t.Build());
    ASSERT_EQ(r.code, kStageOk);
    EXPECT_EQ(r.setup.slot_adjustment, adjust) << byte4;
    StageCode code;
    FrameSetup setup;
    DecodeHeaderOf(r.bits, int64_t(t.Build().size()), &code, &setup);
    ASSERT_EQ(code, kStageOk);
    EXPECT_EQ(setup.slot_adjustment, adjust) << byte4;
  }
}

// The cost of each part of a standard header: 1 + 70 + 256 + driver list + values + tail.
TEST(HeaderCode, ValueTableZeroFlags) {
  TestReplay t(0, 0);
  StoreLe32(&t.header[kValueTableOffset], 0);
  StoreLe32(&t.header[kValueTableOffset + 4], 0xCAFEBABE);
  const HeaderResult r = EncodeHeaderOf(t.Build());
  ASSERT_EQ(r.code, kStageOk);
  // A driver costs 7 bits for the attribute, 5 for the name length and 8 per letter. With names of
  // 6 and 5 letters that makes 24 + 88 + 7 = 119 bits.
  const size_t drivers = 2 * (7 + 5) + 8 * (6 + 5) + 7;  // Ayrton, Alain, end entry
  // A zero value is a single 0 bit, any other a 1 bit and the value in 32 bits, which gives 432
  // bits here.
  const size_t values = 1 + 33 + 398;                    // 400 values, one non-zero
  const size_t tail = 16;                                // 2 bytes
  EXPECT_EQ(r.bits.size(), 1 + kPreambleBits + kPrefixBits + drivers + values + tail);
  // 1 + 70 + 256 + 119 = 446, the position of the first value's flag.
  const size_t at = 1 + kPreambleBits + kPrefixBits + drivers;
  EXPECT_EQ(r.bits.substr(at, 1 + 33),
            "0"
            "1" +
                Groups({{0xCAFEBABE, 32}}));
}

TEST(HeaderCode, ShortestHeaderHasNoValuesAndNoTail) {
  // 1352 bytes end exactly where the driver list ends, so the stream is 33 + 70 + 256 + 119 = 478
  // bits.
  TestReplay t(1, 0, 1352);
  const HeaderResult r = EncodeHeaderOf(t.Build());
  ASSERT_EQ(r.code, kStageOk);
  const size_t drivers = 2 * (7 + 5) + 8 * (6 + 5) + 7;
  EXPECT_EQ(r.bits.size(), 33 + kPreambleBits + kPrefixBits + drivers);
}

TEST(HeaderCode, HeaderOf1355HasThreeTailBytes) {
  // The 3 bytes beyond 1352 are too few for a four-byte value, so they are sent as they are, 8
  // bits each.
  TestReplay t(1, 0, 1355);
  t.header[1352] = 0xAA;
  t.header[1353] = 0xBB;
  t.header[1354] = 0xCC;
  const Bytes bytes = t.Build();
  const HeaderResult r = EncodeHeaderOf(bytes);
  ASSERT_EQ(r.code, kStageOk);
  const size_t drivers = 2 * (7 + 5) + 8 * (6 + 5) + 7;
  EXPECT_EQ(r.bits.size(), 33 + kPreambleBits + kPrefixBits + drivers + 24);
  EXPECT_EQ(r.bits.substr(r.bits.size() - 24), Groups({{0xAA, 8}, {0xBB, 8}, {0xCC, 8}}));
  StageCode code;
  FrameSetup setup;
  // No frame was added, so the header is the entire replay and can be compared with all of bytes.
  EXPECT_EQ(DecodeHeaderOf(r.bits, int64_t(bytes.size()), &code, &setup), bytes);
  EXPECT_EQ(code, kStageOk);
}

TEST(HeaderCode, HeaderRoundTripsAndLeavesTheFrameBytes) {
  TestReplay t(7, 1, 3001);
  // Any four neighbouring bytes include a multiple of 3 and so a zero byte, yet never four zeros.
  // A test for zero that looked at one byte of a value would fail here.
  for (size_t i = kValueTableOffset; i < t.header.size(); ++i)
    t.header[i] = uint8_t(i % 3 == 0 ? 0 : i);
  t.AddFrame(std::vector<Entry>(7, EmptyEntry()));
  const Bytes bytes = t.Build();
  const HeaderResult r = EncodeHeaderOf(bytes);
  ASSERT_EQ(r.code, kStageOk);
  EXPECT_EQ(r.setup.frame_bytes, int64_t(t.frames.size()));
  StageCode code;
  FrameSetup setup;
  const Bytes back = DecodeHeaderOf(r.bits, int64_t(bytes.size()), &code, &setup);
  ASSERT_EQ(code, kStageOk);
  // The decoder must stop after the header: the bytes of the one frame are counted in frame_bytes
  // but not written.
  EXPECT_EQ(back, Bytes(bytes.begin(), bytes.begin() + kPreambleSize + 3001));
  EXPECT_EQ(setup.frame_bytes, int64_t(t.frames.size()));
  EXPECT_EQ(setup.car_count, 7);
  EXPECT_EQ(setup.slot_adjustment, 1);
}

// ---- Driver list ------------------------------------------------------------------

Bytes DriverList() { return Bytes(kDriverListSize, 0); }
// Clears the entry first, so the rest of the name field is zero as CheckDriverList demands. The
// name is copied unchecked and must not exceed kDriverNameSize.
void SetDriver(Bytes* list, int i, const std::string& name, uint8_t attribute) {
  uint8_t* e = list->data() + kDriverEntrySize * i;
  std::memset(e, 0, kDriverEntrySize);
  std::memcpy(e, name.data(), name.size());
  e[kDriverNameSize] = attribute;
}

std::string EncodeList(const Bytes& list) {
  Recorder rec;
  EXPECT_TRUE(EncodeDriverList(rec.w(), list.data()));
  return rec.Bits();
}

Bytes DecodeList(const std::string& bits, size_t* consumed) {
  Player p(bits);
  // The filler makes entries that the decoder leaves untouched visible: those after the end code
  // must come back as zeros, not 0xEE.
  Bytes list(kDriverListSize, 0xEE);
  EXPECT_TRUE(DecodeDriverList(p.r(), list.data()));
  *consumed = p.Consumed();
  return list;
}

TEST(DriverListCode, EndEntryFirstIsSevenZeroBits) {
  const Bytes list = DriverList();
  const std::string bits = EncodeList(list);
  EXPECT_EQ(bits, "0000000");
  size_t consumed = 0;
  EXPECT_EQ(DecodeList(bits, &consumed), Bytes(kDriverListSize, 0));
  EXPECT_EQ(consumed, 7u);
}

// The attribute is sent plus one, which leaves 0 free to mark the end: 3 becomes 4, and the second
// driver's 0 becomes 1. Only an entry with both an empty name and attribute 0 ends the list.
TEST(DriverListCode, EmptyNameWithAttributeIsNotTheEnd) {
  Bytes list = DriverList();
  SetDriver(&list, 0, "", 3);
  SetDriver(&list, 1, "Jo", 0);
  const std::string bits = EncodeList(list);
  EXPECT_EQ(bits, Groups({{4, 7}, {0, 5}, {1, 7}, {2, 5}, {'J', 8}, {'o', 8}, {0, 7}}));
  size_t consumed = 0;
  EXPECT_EQ(DecodeList(bits, &consumed), list);
}

TEST(DriverListCode, FullListHasNoEndCode) {
  Bytes list = DriverList();
  // The attributes i + 1 are never 0, so entries whose name length i % 32 is 0 do not end the list
  // early.
  for (int i = 0; i < kDriverCount; ++i)
    SetDriver(&list, i, std::string(size_t(i % 32), char('a' + i % 26)), uint8_t(i + 1));
  const std::string bits = EncodeList(list);
  size_t expected = 0;
  for (int i = 0; i < kDriverCount; ++i) expected += 7 + 5 + 8 * size_t(i % 32);
  EXPECT_EQ(bits.size(), expected);
  size_t consumed = 0;
  EXPECT_EQ(DecodeList(bits, &consumed), list);
  EXPECT_EQ(consumed, expected);
}

// Both fields at their limit: 31 is the most that 5 bits hold, and 126 plus one is the most that 7
// bits hold.
TEST(DriverListCode, NameOf31Characters) {
  Bytes list = DriverList();
  SetDriver(&list, 0, std::string(31, 'x'), 126);
  const std::string bits = EncodeList(list);
  EXPECT_EQ(bits.size(), 7u + 5 + 248 + 7);
  EXPECT_EQ(bits.substr(0, 12), Groups({{127, 7}, {31, 5}}));
  size_t consumed = 0;
  EXPECT_EQ(DecodeList(bits, &consumed), list);
}

// The checks of the packer: each broken condition names its entry.
struct DriverCheckCase {
  const char* name;
  int entry;
  int offset;  // byte of the entry to set
  uint8_t value;
  const char* message;  // empty: accepted
};

class DriverListCheck : public ::testing::TestWithParam<DriverCheckCase> {};

TEST_P(DriverListCheck, ChecksTheList) {
  const DriverCheckCase& t = GetParam();
  Bytes list = DriverList();
  SetDriver(&list, 0, "Nigel", 5);
  SetDriver(&list, 1, "", 9);
  SetDriver(&list, 2, "Gerhard", 0);
  // Changes one byte of a valid list whose entry 3 is the end. With entry 2 and offset 12, for
  // example, a letter lands behind the zeros that follow a seven-letter name, so the name is no
  // longer zero-filled.
  list[size_t(kDriverEntrySize) * t.entry + size_t(t.offset)] = t.value;
  Refusal refusal;
  const bool ok = CheckDriverList(list.data(), &refusal);
  if (std::string(t.message).empty()) {
    EXPECT_TRUE(ok) << refusal.condition;
  } else {
    EXPECT_FALSE(ok);
    EXPECT_EQ(refusal.condition, t.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, DriverListCheck,
    ::testing::Values(
        DriverCheckCase{"sound", 0, 0, 'N', ""}, DriverCheckCase{"attribute_126", 0, 32, 126, ""},
        DriverCheckCase{"attribute_127", 0, 32, 127, "driver entry 0: attribute 127 is above 126"},
        DriverCheckCase{"not_zero_filled", 2, 12, 'z', "driver entry 2: name not zero-filled"},
        DriverCheckCase{"end_entry_dirty", 3, 5, 1, "driver entry 3: end entry not all zero"},
        DriverCheckCase{"after_end", 7, 32, 1, "driver entry 7: not zero after the end entry"},
        DriverCheckCase{"after_end_name", 39, 0, 'q',
                        "driver entry 39: not zero after the end entry"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DriverListCheck, NameOf32CharactersIsRefused) {
  Bytes list = DriverList();
  std::memset(list.data() + kDriverEntrySize, 'w', kDriverNameSize);
  list[kDriverEntrySize + kDriverNameSize] = 1;
  // Entry 0 must be in use: if it were all zero, the list would end there and entry 1 would be
  // refused for a different reason.
  SetDriver(&list, 0, "A", 1);
  Refusal refusal;
  EXPECT_FALSE(CheckDriverList(list.data(), &refusal));
  EXPECT_EQ(refusal.condition, "driver entry 1: name has 32 characters (at most 31 come back)");
}

// ---- Failures --------------------------------------------------------------------------

TEST(HeaderCode, TruncatedPreambleIsReadingHeader) {
  const Bytes bytes(10, 0);
  EXPECT_EQ(EncodeHeaderOf(bytes).code, kStageReadingHeader);
  EXPECT_EQ(EncodeHeaderOf(Bytes{}).code, kStageReadingHeader);
}

TEST(HeaderCode, TruncatedHeaderBlockIsReadingHeader) {
  TestReplay t(1, 0);
  Bytes bytes = t.Build();
  // Less than the shortest header of 1352 bytes, so the input ends inside the header block.
  bytes.resize(1000);
  EXPECT_EQ(EncodeHeaderOf(bytes).code, kStageReadingHeader);
}

TEST(HeaderCode, DecoderRefusesHeaderLengthOutOfRange) {
  // 1351 is one below the shortest header that the tests above accept; 32768 and the largest
  // 32-bit number lie beyond the upper end.
  for (uint32_t length : {0u, 1351u, 32768u, 0xFFFFFFFFu}) {
    const std::string bits = "1" + Groups({{length, 32}, {0, 32}, {0, 32}, {1, 6}});
    StageCode code;
    FrameSetup setup;
    const Bytes out = DecodeHeaderOf(bits, 100000, &code, &setup);
    EXPECT_EQ(code, kStageReadingHeader) << length;
    // The length has to be checked before the first byte goes to the writer.
    EXPECT_TRUE(out.empty()) << "nothing written";
  }
}

TEST(HeaderCode, DecoderTruncatedStreams) {
  TestReplay t(4, 0);
  const Bytes bytes = t.Build();
  const HeaderResult r = EncodeHeaderOf(bytes);
  ASSERT_EQ(r.code, kStageOk);
  // 1 + 70 + 256 = 327, the first bit of the driver list.
  const size_t list_start = 1 + kPreambleBits + kPrefixBits;
  // A cut is always shorter than the stream, so each round must fail. Steps of 7 visit every
  // multiple of 32 below the end, some more than once.
  for (size_t cut = 0; cut < r.bits.size(); cut += 7) {
    // Cut at a word boundary: the reader sees only whole words.
    const std::string bits = r.bits.substr(0, cut / 32 * 32);
    StageCode code;
    FrameSetup setup;
    DecodeHeaderOf(bits, int64_t(bytes.size()), &code, &setup);
    // The list takes 119 bits, from 327 up to 446, so streams of 352, 384 and 416 bits break off
    // inside it and report kStageDriverList. At 320 bits the prefix is incomplete and at 448 the
    // values are, and both count as reading the header.
    const StageCode expected =
        (bits.size() >= list_start && bits.size() < list_start + 2 * 12 + 88 + 7)
            ? kStageDriverList
            : kStageReadingHeader;
    EXPECT_EQ(code, expected) << cut;
  }
}

}  // namespace
