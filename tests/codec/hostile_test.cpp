// The decoder never trusts the stream: truncated, bit-flipped and made-up
// streams end with a stage code, never a crash, a hang or a read outside the
// tables (run these under -DLAPPAK_SANITIZE=ON as well).
#include <gtest/gtest.h>

#include "test_util.h"
#include "tools/replaygen.h"

using namespace codec_test;

namespace {

struct Sample {
  const char* name;
  ReplayProfile profile;
  int cars;
  int adjust;
  int64_t frames;
};

const Sample kSamples[] = {
    {"race20", ReplayProfile::kRace, 20, 0, 300},    {"race63", ReplayProfile::kRace, 63, 1, 60},
    {"random63", ReplayProfile::kRandom, 63, 0, 40}, {"random5", ReplayProfile::kRandom, 5, 1, 400},
    {"still3", ReplayProfile::kStill, 3, 0, 200},    {"cars0", ReplayProfile::kRace, 0, 1, 500},
    {"cars1", ReplayProfile::kRandom, 1, 0, 500},
};

Bytes Generate(const Sample& s, uint64_t seed) {
  GeneratorOptions o;
  o.seed = seed;
  o.profile = s.profile;
  o.cars = s.cars;
  o.slot_adjust = s.adjust;
  o.frames = s.frames;
  Bytes replay;
  std::string error;
  EXPECT_TRUE(GenerateReplayBytes(o, &replay, &error)) << error;
  return replay;
}

bool IsStageCode(StageCode code) { return int(code) >= 1 && int(code) <= 15; }

class Hostile : public ::testing::TestWithParam<Sample> {};

TEST_P(Hostile, TruncatedByPackedSize) {
  const Bytes replay = Generate(GetParam(), 1);
  const Packed p = Pack(replay);
  ASSERT_EQ(p.code, kStageOk);
  const size_t size = p.stream.size();
  for (size_t cut = 0; cut < size; cut += (cut + 64 < size ? 1 + cut / 16 : 1)) {
    const Unpacked u = Unpack(p.stream, int64_t(replay.size()), int64_t(cut));
    ASSERT_TRUE(IsStageCode(u.code)) << cut << " " << u.code;
    ASSERT_LE(u.replay.size(), replay.size());
    // What was written before the failure is the start of the replay.
    ASSERT_TRUE(std::equal(u.replay.begin(), u.replay.end(), replay.begin())) << cut;
  }
}

TEST_P(Hostile, TruncatedSource) {
  const Bytes replay = Generate(GetParam(), 2);
  const Packed p = Pack(replay);
  ASSERT_EQ(p.code, kStageOk);
  for (size_t cut = 0; cut < p.stream.size(); cut += 1 + p.stream.size() / 50) {
    const Bytes stream(p.stream.begin(), p.stream.begin() + cut);
    // The packed size still claims the whole stream.
    const Unpacked u = Unpack(stream, int64_t(replay.size()), int64_t(p.stream.size()));
    ASSERT_TRUE(IsStageCode(u.code)) << cut;
  }
}

TEST_P(Hostile, BitFlips) {
  const Bytes replay = Generate(GetParam(), 3);
  const Packed p = Pack(replay);
  ASSERT_EQ(p.code, kStageOk);
  uint64_t state = 12345;
  const size_t bits = p.stream.size() * 8;
  for (int trial = 0; trial < 300; ++trial) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    Bytes stream = p.stream;
    const size_t at =
        trial < 100 ? size_t(trial) : size_t((state >> 20) % bits);  // the header first
    stream[at / 8] ^= uint8_t(1u << (at % 8));
    if (trial % 3 == 0) {
      const size_t second = size_t((state >> 40) % bits);
      stream[second / 8] ^= uint8_t(1u << (second % 8));
    }
    const Unpacked u = Unpack(stream, int64_t(replay.size()));
    if (u.code == kStageOk) {
      ASSERT_EQ(u.replay.size(), replay.size()) << "a decoded entry has exactly its raw size";
    } else {
      ASSERT_TRUE(IsStageCode(u.code));
    }
  }
}

TEST_P(Hostile, WrongRawSize) {
  const Bytes replay = Generate(GetParam(), 4);
  const Packed p = Pack(replay);
  ASSERT_EQ(p.code, kStageOk);
  for (int64_t delta : {-1000, -9, -1, 1, 7, 9, 1000}) {
    // With no cars, a frame of 7 bytes costs 4 bits: the zero fill of the
    // last word can hold one, and a raw size 7 too large is not noticed.
    if (GetParam().cars == 0 && delta == 7) continue;
    const Unpacked u = Unpack(p.stream, int64_t(replay.size()) + delta);
    EXPECT_NE(u.code, kStageOk) << delta;
    EXPECT_TRUE(IsStageCode(u.code)) << delta;
  }
  EXPECT_EQ(Unpack(p.stream, int64_t(replay.size()) - 1).code, kStageLengthMismatch);
}

TEST_P(Hostile, DataLeftAfterTheLastFrame) {
  const Bytes replay = Generate(GetParam(), 5);
  const Packed p = Pack(replay);
  ASSERT_EQ(p.code, kStageOk);
  // Extra words after the packed data.
  Bytes longer = p.stream;
  longer.insert(longer.end(), {0, 0, 0, 0});
  EXPECT_EQ(Unpack(longer, int64_t(replay.size())).code, kStageLengthMismatch);
  // A raw size that ends before the last frame.
  const size_t last = LoadLe32(&replay[replay.size() - 4]);
  if (replay.size() - last > 16 + 2954) {
    EXPECT_EQ(Unpack(p.stream, int64_t(replay.size() - last)).code, kStageLengthMismatch);
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, Hostile, ::testing::ValuesIn(kSamples),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostileStreams, RandomGarbage) {
  uint64_t state = 777;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(state >> 32);
  };
  for (int trial = 0; trial < 400; ++trial) {
    Bytes stream(4 * (1 + next() % 600));
    for (auto& b : stream) b = uint8_t(next());
    if (trial % 2 == 0) stream[0] &= 0x7F;  // the standard header length: get further in
    const int64_t raw = trial % 5 == 0 ? int64_t(0x7FFFFFFF) : int64_t(next() % 200000);
    const Unpacked u = Unpack(stream, raw);
    if (u.code == kStageOk) {
      ASSERT_EQ(int64_t(u.replay.size()), raw);
    } else {
      ASSERT_TRUE(IsStageCode(u.code)) << u.code;
    }
  }
}

TEST(HostileStreams, AllZeroAndAllOneStreams) {
  for (uint8_t fill : {uint8_t(0x00), uint8_t(0xFF)}) {
    const Bytes stream(4096, fill);
    for (int64_t raw :
         {int64_t(0), int64_t(16), int64_t(2970), int64_t(5000), int64_t(0x7FFFFFFF)}) {
      const Unpacked u = Unpack(stream, raw);
      EXPECT_TRUE(u.code == kStageOk || IsStageCode(u.code));
    }
  }
}

// A hand-made stream: the valid stream of a small replay with its first
// frame's id bytes replaced.
struct IdCase {
  const char* name;
  std::vector<int> ids;  // the 7-bit id bytes of frame 0
  StageCode code;
};

void CheckIdBytes(const Bytes& replay) {
  const Packed p = Pack(replay);
  ASSERT_EQ(p.code, kStageOk);
  const std::string bits = StreamBits(p.stream, p.bits);
  // Flags (2), change bit and slot bits (3), one raw record (64), then the ids.
  const size_t ids_at = p.header_bits + 2 + 3 + 64;
  ASSERT_EQ(bits.substr(ids_at, 14), Groups({{2, 7}, {1, 7}}));
  const std::vector<IdCase> cases = {
      {"as_packed", {2, 1}, kStageOk},
      {"swapped", {1, 2}, kStageOk},
      {"no_slot", {2 * (5 + 1), 1}, kStageReadingPosition},
      {"slot_minus_one", {0, 1}, kStageReadingPosition},
      {"twice", {2, 3}, kStageReadingPosition},
      {"inactive_slot", {2, 4}, kStageReadingPosition},
      {"active_left_out", {1, 1}, kStageReadingPosition},
  };
  for (const IdCase& c : cases) {
    std::string changed = bits;
    changed.replace(ids_at, 14, Groups({{uint64_t(c.ids[0]), 7}, {uint64_t(c.ids[1]), 7}}));
    const Unpacked u = Unpack(PackBits(changed), int64_t(replay.size()));
    EXPECT_EQ(u.code, c.code) << c.name;
  }
}

TEST(HostileStreams, IdBytesAreChecked) {
  // Two slots, slot adjustment 1, frame 0: car in slot 0, an empty entry.
  // With a second frame after it the id bytes are read with the stream's
  // next bits at hand, which the decoder reads another way.
  for (int frames : {1, 2}) {
    SCOPED_TRACE(frames);
    TestReplay t(2, 1);
    for (int f = 0; f < frames; ++f) t.AddFrame({CarAt(0, 1, 0, 500 + uint32_t(f)), EmptyEntry()});
    CheckIdBytes(t.Build());
  }
}

// Six slots, slot adjustment 1, frame 0: cars in slots 0 to 3 and two
// empty entries; its six id bytes replaced, among the first four (which the
// decoder reads together) and the last two.
TEST(HostileStreams, IdBytesAreCheckedInEveryPosition) {
  TestReplay t(6, 1);
  for (uint32_t f = 0; f < 10; ++f) {  // enough frames for the ids to be read with bits to spare
    t.AddFrame({CarAt(0, 1, 0, 100 + f), CarAt(1, 1, 0, 200 + f), CarAt(2, 1, 0, 300 + f),
                CarAt(3, 1, 0, 400 + f), EmptyEntry(), EmptyEntry()});
  }
  const Bytes replay = t.Build();
  const Packed p = Pack(replay);
  ASSERT_EQ(p.code, kStageOk);
  const std::string bits = StreamBits(p.stream, p.bits);
  // Flags (6), change bit and slot bits (7), four raw records, then the ids.
  const size_t ids_at = p.header_bits + 6 + 7 + 4 * 64;
  auto ids_bits = [](const std::vector<int>& ids) {
    std::string out;
    for (int id : ids) out += Groups({{uint64_t(id), 7}});
    return out;
  };
  ASSERT_EQ(bits.substr(ids_at, 42), ids_bits({2, 4, 6, 8, 1, 1}));
  const std::vector<IdCase> cases = {
      {"as_packed", {2, 4, 6, 8, 1, 1}, kStageOk},
      {"shuffled", {8, 1, 4, 2, 1, 6}, kStageOk},
      {"empty_entries_first", {1, 1, 2, 4, 6, 8}, kStageOk},
      {"twice_among_the_first_four", {2, 4, 4, 8, 1, 1}, kStageReadingPosition},
      {"twice_across", {2, 4, 6, 8, 1, 6}, kStageReadingPosition},
      {"three_times", {2, 4, 4, 4, 6, 8}, kStageReadingPosition},
      {"no_slot_among_the_first_four", {2, 4, 14, 8, 1, 1}, kStageReadingPosition},
      {"largest_id_byte", {2, 4, 6, 127, 1, 1}, kStageReadingPosition},
      {"inactive_slot_at_the_end", {2, 4, 6, 8, 1, 10}, kStageReadingPosition},
      {"active_left_out", {2, 4, 6, 1, 1, 1}, kStageReadingPosition},
  };
  for (const IdCase& c : cases) {
    std::string changed = bits;
    changed.replace(ids_at, 42, ids_bits(c.ids));
    const Unpacked u = Unpack(PackBits(changed), int64_t(replay.size()));
    EXPECT_EQ(u.code, c.code) << c.name;
  }
}

TEST(HostileStreams, HeaderLengthOutOfRangeAllocatesNothing) {
  // header_length 0xFFFFFFFF: refused before any buffer is taken.
  const std::string bits = "1" + Groups({{0xFFFFFFFF, 32}}) + std::string(200, '0');
  const Unpacked u = Unpack(PackBits(bits), 100);
  EXPECT_EQ(u.code, kStageReadingHeader);
  EXPECT_TRUE(u.replay.empty());
}

TEST(HostileStreams, RefusingReplaySinkIsAStageCode) {
  GeneratorOptions o;
  o.frames = 3000;
  Bytes replay;
  std::string error;
  ASSERT_TRUE(GenerateReplayBytes(o, &replay, &error));
  const Packed p = Pack(replay);
  ASSERT_EQ(p.code, kStageOk);
  for (size_t limit : {size_t(0), size_t(100), size_t(70000), size_t(140000)}) {
    LimitedSink sink;
    sink.limit = limit;
    MemorySource source{p.stream.data(), p.stream.size()};
    const Status status =
        DecodeEntry(SourceOf(&source), uint32_t(p.stream.size()), int64_t(replay.size()),
                    LimitedByteSink(&sink), ProgressSink{});
    EXPECT_EQ(status.code, StatusCode::kWriteFailed) << limit;
    const StageCode code = status.stage;
    EXPECT_TRUE(code == kStageWritingHeader || code == kStageWritingPosition ||
                code == kStageWritingA1 || code == kStageWritingA2 || code == kStageWritingA3 ||
                code == kStageRecordSize)
        << limit << " " << code;
  }
}

}  // namespace
