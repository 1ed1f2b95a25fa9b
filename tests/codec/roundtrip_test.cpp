// Whole replays from the generator: encode, decode, compare every byte; the
// generator's replays are never refused and each break kind is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <vector>

#include "codec/hot_loops.h"
#include "generated.h"
#include "test_util.h"
#include "tools/replaygen.h"

using namespace codec_test;

namespace {

// The ASSERT macros return only from this helper, so a caller's loop goes on to its next replay
// after a failure. `what` should therefore name the replay well enough to build it again.
void ExpectRoundTrip(const Bytes& replay, const std::string& what) {
  const Packed p = Pack(replay);
  ASSERT_EQ(p.code, kStageOk) << what << ": stage " << p.code << " " << p.refusal;
  // The packed stream is made of whole 32-bit words.
  EXPECT_EQ(p.stream.size() % 4, 0u);
  const Unpacked u = Unpack(p.stream, int64_t(replay.size()));
  ASSERT_EQ(u.code, kStageOk) << what << ": stage " << u.code;
  ASSERT_EQ(u.replay.size(), replay.size()) << what;
  ASSERT_TRUE(u.replay == replay) << what;
}

// The two builds of the decoder's hot loops give the same bytes (where the
// processor runs only the portable one, both decodes run it).
TEST(HotLoops, BothBuildsGiveTheSameBytes) {
  for (ReplayProfile profile : {ReplayProfile::kRace, ReplayProfile::kRandom, ReplayProfile::kRough,
                                ReplayProfile::kTies, ReplayProfile::kEvents}) {
    GeneratorOptions o;
    o.seed = 17;
    o.cars = 32;
    o.profile = profile;
    o.frames = 600;
    const Bytes replay = Generate(o);
    const Packed p = Pack(replay);
    ASSERT_EQ(p.code, kStageOk) << ProfileName(profile);
    // The choice of loops is shared by all decodes in the process, and LAPPAK_PORTABLE_LOOPS may
    // have set it before the tests began, so it is saved here rather than assumed to be the fast
    // one.
    const HotLoops chosen = HotLoopsInUse();
    UseHotLoops(HotLoops::kPortable);
    EXPECT_EQ(HotLoopsInUse(), HotLoops::kPortable);
    const Unpacked portable = Unpack(p.stream, int64_t(replay.size()));
    UseHotLoops(HotLoops::kFast);
    const Unpacked fast = Unpack(p.stream, int64_t(replay.size()));
    // The choice is restored before the assertions on the results: a failing ASSERT leaves the
    // test at once and would otherwise hand the fast loops to all later tests.
    UseHotLoops(chosen);
    ASSERT_EQ(portable.code, kStageOk) << ProfileName(profile);
    ASSERT_EQ(fast.code, kStageOk) << ProfileName(profile);
    EXPECT_TRUE(portable.replay == replay) << ProfileName(profile);
    EXPECT_TRUE(fast.replay == replay) << ProfileName(profile);
  }
}

using Combo = std::tuple<ReplayProfile, int, int>;  // profile, cars, slot adjustment

// The suite crosses 6 profiles, 5 car counts and 2 slot adjustments into 60 cases, each of which
// runs six seeds. Car counts 0 and 63 are the two ends of what the packer accepts.
class GeneratedRoundTrip : public ::testing::TestWithParam<Combo> {};

TEST_P(GeneratedRoundTrip, ManySeeds) {
  const auto [profile, cars, adjust] = GetParam();
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    GeneratorOptions o;
    // The car count is mixed in so that cases with different counts do not share a seed: seed 2
    // with 20 cars gives 15858.
    o.seed = seed * 7919 + uint64_t(cars);
    o.cars = cars;
    o.slot_adjust = adjust;
    o.profile = profile;
    o.frames = cars >= 20 ? 400 : 1500;
    const Bytes replay = Generate(o);
    ExpectRoundTrip(replay, std::string(ProfileName(profile)) + " seed " + std::to_string(o.seed));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, GeneratedRoundTrip,
    ::testing::Combine(::testing::Values(ReplayProfile::kRace, ReplayProfile::kStill,
                                         ReplayProfile::kRandom, ReplayProfile::kRough,
                                         ReplayProfile::kTies, ReplayProfile::kEvents),
                       ::testing::Values(0, 1, 2, 20, 63), ::testing::Values(0, 1)),
    [](const auto& info) {
      // gtest needs a unique name for each case, so all three parameters go into it, as in the
      // ending "_cars20_adjust1".
      return std::string(ProfileName(std::get<0>(info.param))) + "_cars" +
             std::to_string(std::get<1>(info.param)) + "_adjust" +
             std::to_string(std::get<2>(info.param));
    });

// What a replay's frames hold, for telling the shapes apart.
struct FrameStats {
  int64_t frames = 0;
  int64_t tie_frames = 0;  // frames in which two cars share FieldA
  int64_t events = 0;      // event records in all
  int64_t records = 0;     // position records after the raw frames
  int64_t missed = 0;      // of those, FieldA further than 3 from its extrapolation
};

// Walks the frames without the codec. A frame is one 9-byte entry per car, three event blocks that
// each start with a count byte, and a 4-byte record size, so one car without events takes 9 + 3 +
// 4 = 16 bytes. The walk does no bounds checks of its own and needs a well-formed replay.
FrameStats Survey(const Bytes& replay) {
  FrameStats st;
  const ReplayPreamble pre = ReplayPreamble::Load(replay.data());
  const int cars = int(pre.car_count);
  std::vector<std::vector<uint32_t>> history(static_cast<size_t>(cars));
  size_t at = kPreambleSize + pre.header_length;
  while (at < replay.size()) {
    std::vector<uint32_t> a;
    for (int i = 0; i < cars; ++i, at += kCarEntrySize) {
      // Skipping an empty entry still advances `at`, because the step is in the loop header.
      if (std::memcmp(&replay[at], kEmptyEntryBytes, kCarEntrySize) == 0) continue;
      const uint32_t value = LoadLe24(&replay[at + 1]);
      // Halving the id byte drops the flag in its low bit. The result is the slot only with slot
      // adjustment 0, which this function needs: with adjustment 1 slot 0 has id 2 or 3, and the
      // index would be one too high.
      std::vector<uint32_t>& h = history[size_t(replay[at] / 2)];
      // The extrapolation needs three earlier values, so the first three appearances of each slot
      // count towards neither total.
      if (h.size() >= 3) {
        const int64_t predicted =
            3 * int64_t(h[h.size() - 1]) - 3 * int64_t(h[h.size() - 2]) + h[h.size() - 3];
        ++st.records;
        // A residual beyond 3 either way is what costs FieldA its escape code, 28 bits instead of
        // at most 5. The arithmetic is signed and does not wrap, so a car passing the 24-bit limit
        // counts as missed too.
        if (std::abs(int64_t(value) - predicted) > 3) ++st.missed;
      }
      h.push_back(value);
      a.push_back(value);
    }
    std::sort(a.begin(), a.end());
    // Sorting puts equal values side by side. The comparison adds 0 or 1, so a frame with several
    // ties still counts once.
    st.tie_frames += std::adjacent_find(a.begin(), a.end()) != a.end();
    for (int size : {kA1RecordSize, kA2RecordSize, kA3RecordSize}) {
      // `at` stands on the count byte here. The count must be read before `at` moves past it and
      // its records.
      st.events += replay[at];
      at += 1 + size_t(size) * replay[at];
    }
    at += 4;
    ++st.frames;
  }
  return st;
}

TEST(GeneratedReplays, EachShapeStressesWhatItIsNamedFor) {
  // Only the profile differs between the surveys, so a difference in the figures comes from the
  // shape.
  auto survey = [](ReplayProfile profile) {
    GeneratorOptions o;
    o.seed = 77;
    o.cars = 24;
    o.frames = 3000;
    o.profile = profile;
    return Survey(Generate(o));
  };
  const FrameStats race = survey(ReplayProfile::kRace);
  const FrameStats rough = survey(ReplayProfile::kRough);
  const FrameStats ties = survey(ReplayProfile::kTies);
  const FrameStats events = survey(ReplayProfile::kEvents);
  // The shares are compared by multiplying, which needs no division. Race misses fewer than 1 in
  // 10 extrapolations and rough more than 6 in 10; race has ties in under a tenth of its frames
  // and the ties shape in over seven tenths. Race averages less than one event a frame, the events
  // shape more than ten.
  EXPECT_LT(race.missed * 10, race.records);
  EXPECT_GT(rough.missed * 10, rough.records * 6);
  EXPECT_LT(race.tie_frames * 10, race.frames);
  EXPECT_GT(ties.tie_frames * 10, ties.frames * 7);
  EXPECT_LT(race.events, race.frames);
  EXPECT_GT(events.events, 10 * events.frames);
}

TEST(GeneratedReplays, LongRaceWithRetirementsTiesAndEvents) {
  GeneratorOptions o;
  o.seed = 2024;
  o.frames = 30000;
  const Bytes replay = Generate(o);
  ExpectRoundTrip(replay, "long race");
}

TEST(GeneratedReplays, FieldAWrapsAround) {
  GeneratorOptions o;
  o.seed = 5;
  o.frames = 3000;
  // This is 20000 below the largest 24-bit value, so a car that advances further than that
  // continues from near 0. The extrapolation does not follow this jump, and the escape has to
  // carry it.
  o.start_position = 0xFFFFFF - 20000;
  ExpectRoundTrip(Generate(o), "wrap");
}

TEST(GeneratedReplays, HeaderLengths) {
  // 1352 and 32767 are the smallest and largest lengths the packer accepts, and 2954 is the
  // generator's default. The lengths cover all four remainders modulo 4, so the header ends at
  // every place within a 32-bit word.
  for (uint32_t length : {1352u, 1353u, 1355u, 1356u, 2954u, 2955u, 4000u, 32767u}) {
    for (ReplayProfile profile : {ReplayProfile::kRace, ReplayProfile::kRandom}) {
      GeneratorOptions o;
      o.seed = length;
      o.header_length = length;
      o.profile = profile;
      o.frames = 50;
      const Bytes replay = Generate(o);
      // The replay starts with the header length, little-endian. This makes sure the generator
      // used the length asked for before the round trip is judged.
      ASSERT_EQ(LoadLe32(replay.data()), length);
      ExpectRoundTrip(replay, "header length " + std::to_string(length));
    }
  }
}

TEST(GeneratedReplays, ExactByteSizes) {
  for (int cars : {0, 1, 20, 63}) {
    for (int64_t bytes :
         {int64_t(2970), int64_t(3100), int64_t(10000), int64_t(65537), int64_t(250000)}) {
      GeneratorOptions o;
      o.seed = uint64_t(bytes) + uint64_t(cars);
      o.cars = cars;
      o.bytes = bytes;
      Bytes replay;
      std::string error;
      // 2970 bytes go to the preamble and header, and a frame takes at least 9 * cars + 7. With
      // 3100 bytes there are 130 left: 63 cars may be refused, since 130 is below 567 + 7 + 72,
      // but 1 car may not, since 130 is above 88.
      if (!GenerateReplayBytes(o, &replay, &error)) {
        // Only sizes too small for one frame of this car count may be refused.
        EXPECT_LT(bytes - 16 - 2954, 9 * cars + 7 + 72) << error;
        continue;
      }
      ASSERT_EQ(int64_t(replay.size()), bytes);
      ExpectRoundTrip(replay, "bytes " + std::to_string(bytes));
    }
  }
}

TEST(GeneratedReplays, NoFrames) {
  GeneratorOptions o;
  o.frames = 0;
  const Bytes replay = Generate(o);
  // The smallest replay is the 16-byte preamble and the header alone. It must survive the round
  // trip although there is no car entry or record size to code.
  EXPECT_EQ(replay.size(), 16u + 2954u);
  ExpectRoundTrip(replay, "no frames");
}

TEST(GeneratedReplays, SameSeedSameBytes) {
  GeneratorOptions o;
  o.seed = 77;
  o.frames = 500;
  // Other tests report only the seed and options of a failing replay, which is enough to rebuild
  // it only while equal options give equal bytes.
  EXPECT_EQ(Generate(o), Generate(o));
  GeneratorOptions other = o;
  other.seed = 78;
  EXPECT_NE(Generate(o), Generate(other));
}

TEST(GeneratedReplays, SlotAdjustmentByte) {
  GeneratorOptions o;
  o.frames = 1;
  o.slot_adjust = 0;
  // Byte 4 of the header, behind the 16-byte preamble, tells the slot adjustment: 5 means 0 and
  // other values mean 1.
  EXPECT_EQ(Generate(o)[16 + 4], 5);
  o.slot_adjust = 1;
  EXPECT_NE(Generate(o)[16 + 4], 5);
}

TEST(GeneratedReplays, RaceHasTheFeaturesItClaims) {
  GeneratorOptions o;
  o.seed = 3;
  o.frames = 20000;
  const Bytes replay = Generate(o);
  const size_t start = 16 + 2954;
  int tie_frames = 0, frames_with_empty = 0, frames_with_events = 0, flag_changes = 0;
  size_t at = start;
  // -1 marks a slot not seen yet, so its first flag is not counted as a change.
  std::vector<int> last_flag(20, -1);
  for (int f = 0; at < replay.size(); ++f) {
    std::vector<uint32_t> keys;
    bool empty = false;
    for (int i = 0; i < 20; ++i, at += 9) {
      // The id alone is enough here. With slot adjustment 0, id 1 would also be slot 0 with its
      // flag set, but the packer refuses that entry, so 1 can only mean empty.
      if (replay[at] == 1) {
        empty = true;
        continue;
      }
      keys.push_back(LoadLe24(&replay[at + 1]));
      const int slot = replay[at] >> 1;
      const int flag = replay[at] & 1;
      if (last_flag[slot] >= 0 && last_flag[slot] != flag) ++flag_changes;
      last_flag[slot] = flag;
    }
    std::sort(keys.begin(), keys.end());
    if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) ++tie_frames;
    frames_with_empty += empty;
    const int a1 = replay[at];
    // The records of the three blocks are 14, 7 and 13 bytes long. Each count has to be read
    // before the step over its records, and the last step also passes the 4-byte record size.
    at += 1 + 14 * a1;
    const int a2 = replay[at];
    at += 1 + 7 * a2;
    const int a3 = replay[at];
    at += 1 + 13 * a3 + 4;
    frames_with_events += (a1 + a2 + a3) > 0;
  }
  // One miscounted length would put all later frames out of step, so landing exactly on the end
  // also vouches for the counts below.
  EXPECT_EQ(at, replay.size());
  EXPECT_GT(tie_frames, 10);
  EXPECT_GT(frames_with_empty, 100);
  EXPECT_GT(frames_with_events, 1000);
  EXPECT_GT(flag_changes, 100);
}

// ---- Refusals
// ------------------------------------------------------------------------------------

class BreakRefused : public ::testing::TestWithParam<BreakKindInfo> {};

// Each kind is tried on 3 profiles, 2 slot adjustments and 3 seeds, 18 replays in all, because a
// break has to be possible in each of these shapes, even one whose cars stand still.
TEST_P(BreakRefused, IsRefusedWithItsMessage) {
  const BreakKindInfo& info = GetParam();
  for (ReplayProfile profile :
       {ReplayProfile::kRace, ReplayProfile::kStill, ReplayProfile::kRandom}) {
    for (int adjust : {0, 1}) {
      for (uint64_t seed : {1u, 2u, 3u}) {
        GeneratorOptions o;
        o.seed = seed;
        o.profile = profile;
        o.slot_adjust = adjust;
        o.frames = 300;
        o.break_kind = info.kind;
        const Bytes replay = Generate(o);
        const Packed p = Pack(replay);
        ASSERT_EQ(p.code, kStageRefused) << info.name << " " << ProfileName(profile) << " " << seed;
        // Only a part of the message is compared, since the rest can name a frame and offset that
        // vary with the replay.
        EXPECT_NE(p.refusal.find(info.refusal), std::string::npos)
            << info.name << ": " << p.refusal;

        // The same options without the break are accepted.
        o.break_kind = BreakKind::kNone;
        // This shows that the break caused the refusal above and not something else in the
        // generated replay.
        const Packed sound = Pack(Generate(o));
        EXPECT_EQ(sound.code, kStageOk) << sound.refusal;
      }
    }
  }
}

TEST_P(BreakRefused, WithByteSize) {
  const BreakKindInfo& info = GetParam();
  GeneratorOptions o;
  o.seed = 11;
  // Here the generator must meet an exact size rather than a frame count, and the break has to
  // survive that.
  o.bytes = 200000;
  o.break_kind = info.kind;
  const Packed p = Pack(Generate(o));
  ASSERT_EQ(p.code, kStageRefused) << info.name;
  EXPECT_NE(p.refusal.find(info.refusal), std::string::npos) << p.refusal;
}

INSTANTIATE_TEST_SUITE_P(Kinds, BreakRefused, ::testing::ValuesIn(BreakKinds()),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           // gtest accepts only letters, digits and underscores in test names,
                           // while the kinds are spelled with hyphens.
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

TEST(Refusal, MessagesNameTheFrameOrEntry) {
  GeneratorOptions o;
  o.frames = 100;
  o.break_kind = BreakKind::kOrder;
  const Packed p = Pack(Generate(o));
  ASSERT_EQ(p.code, kStageRefused);
  // `rfind` with position 0 can match only at the start, so this is a prefix test. The offset
  // itself depends on the generated events and is left out.
  EXPECT_EQ(p.refusal.rfind("frame 50 at offset ", 0), 0u) << p.refusal;

  o.break_kind = BreakKind::kNameFill;
  const Packed q = Pack(Generate(o));
  EXPECT_EQ(q.refusal, "driver entry 0: name not zero-filled");
}

TEST(Refusal, HandMadeFrames) {
  struct Case {
    const char* name;
    std::vector<std::vector<Entry>> frames;
    int adjust;
    const char* message;
  };
  // Frames start at 16 + 2954 = 2970, and a frame of two cars without events is 2 * 9 + 3 + 4 = 25
  // bytes, so frame 1 is at 2995. An id byte is 2 * (slot + adjustment) + flag: id 0 with
  // adjustment 1 means slot -1, id 4 with adjustment 0 means slot 2 of only 0 and 1, and ids 2 and
  // 3 with adjustment 0 both mean slot 1.
  const std::vector<Case> cases = {
      {"descending",
       {{CarAt(0, 1, 0, 5), CarAt(1, 1, 0, 9)}, {CarAt(1, 1, 0, 20), CarAt(0, 1, 0, 10)}},
       1,
       "frame 1 at offset 2995: cars not in ascending order of position"},
      {"empty_first",
       {{CarAt(0, 1, 0, 5), CarAt(1, 1, 0, 9)}, {EmptyEntry(), CarAt(0, 1, 0, 10)}},
       1,
       "frame 1 at offset 2995: empty entry before a present car"},
      {"slot_minus_one",
       {{CarAt(0, 1, 0, 5), Entry{0, 0, 0, 0, 0, 0, 0, 0, 0}}},
       1,
       "frame 0 at offset 2970: id byte 0 at position 1 names no slot (car_count 2, slot "
       "adjustment 1)"},
      {"slot_too_big",
       {{CarAt(0, 0, 0, 5), CarAt(2, 0, 0, 9)}},
       0,
       "frame 0 at offset 2970: id byte 4 at position 1 names no slot (car_count 2, slot "
       "adjustment 0)"},
      {"slot0_flag_with_adjust0",
       {{CarAt(0, 0, 1, 5), CarAt(1, 0, 0, 9)}},
       0,
       "frame 0 at offset 2970: empty entry at position 0 is not 01 00 00 00 39 D2 00 00 00"},
      {"twice",
       {{CarAt(1, 0, 0, 5), CarAt(1, 0, 1, 9)}},
       0,
       "frame 0 at offset 2970: slot 1 appears twice"},
  };
  for (const Case& c : cases) {
    // The adjustment given here must agree with the one in the case's `CarAt` calls, or the ids
    // would name other slots than intended.
    TestReplay t(2, c.adjust);
    for (const auto& f : c.frames) t.AddFrame(f);
    const Packed p = Pack(t.Build());
    EXPECT_EQ(p.code, kStageRefused) << c.name;
    EXPECT_EQ(p.refusal, c.message) << c.name;
  }
}

TEST(Refusal, FileLength) {
  TestReplay t(1, 0);
  t.AddFrame({CarAt(0, 0, 0, 5)});
  Bytes replay = t.Build();
  // Longer than the preamble says.
  Bytes longer = replay;
  longer.push_back(0);
  Packed p = Pack(longer);
  EXPECT_EQ(p.code, kStageRefused);
  // One car and one frame without events make 16 + 2954 + 16 = 2986 bytes.
  EXPECT_EQ(p.refusal, "file length 2987 is not 16 + header_length + frame_data_length = 2986");
  // A frame that runs past frame_data_length.
  TestReplay u(1, 0);
  u.AddFrame({CarAt(0, 0, 0, 5)});
  u.AddFrame({CarAt(0, 0, 0, 6)});
  u.frame_data_length_delta = -3;
  p = Pack(u.Build());
  EXPECT_EQ(p.code, kStageRefused);
  // A source longer than the size given.
  p = Pack(longer, int64_t(replay.size()));
  // The size given matches the preamble, so the length check passes and the extra byte is noticed
  // only when the source is read on after the last frame.
  EXPECT_EQ(p.code, kStageRefused);
  EXPECT_NE(p.refusal.find("bytes after the last frame"), std::string::npos) << p.refusal;
  // A size given smaller than the file.
  p = Pack(replay, int64_t(replay.size()) - 1);
  EXPECT_EQ(p.code, kStageRefused);
  EXPECT_EQ(p.refusal, "file length 2985 is not 16 + header_length + frame_data_length = 2986");
  // A file that ends inside a frame fails with the section being read.
  Bytes cut = replay;
  // This leaves two of the four bytes of the record size. The next cuts end 5 bytes into the
  // 9-byte car entry, and then right behind it, where the first event count is due.
  cut.resize(cut.size() - 2);
  EXPECT_EQ(Pack(cut).code, kStageRecordSize);
  cut.resize(16 + 2954 + 5);
  EXPECT_EQ(Pack(cut).code, kStageReadingPosition);
  cut.resize(16 + 2954 + 9);
  EXPECT_EQ(Pack(cut).code, kStageReadingA1);
}

TEST(Refusal, RecordSize) {
  TestReplay t(1, 0);
  t.AddFrame({CarAt(0, 0, 0, 5)});
  // The last argument lowers the stored record size by one. The frame is 16 bytes long and begins
  // at 2970 + 16 = 2986, as the message says.
  t.AddFrame({CarAt(0, 0, 0, 6)}, {}, {}, {}, -1);
  const Packed p = Pack(t.Build());
  EXPECT_EQ(p.code, kStageRefused);
  EXPECT_EQ(p.refusal, "frame 1 at offset 2986: record_size 15 is not the frame's length 16");
}

TEST(Refusal, PreambleConditions) {
  TestReplay t(64, 0);
  // 64 is one above the limit, as 1351 below is one under the smallest header length.
  EXPECT_EQ(Pack(t.Build()).refusal, "car_count 64 is above 63");
  TestReplay big(1, 0);
  big.car_count = 0x10001;  // the low 16 bits would be 1
  EXPECT_EQ(Pack(big.Build()).code, kStageRefused);
  TestReplay small(1, 0, 1351);
  EXPECT_EQ(Pack(small.Build()).refusal, "header_length 1351 is outside 1352..32767");
}

TEST(Refusal, WritingFailureIsAStageCode) {
  GeneratorOptions o;
  o.frames = 2000;
  const Bytes replay = Generate(o);
  LimitedSink sink;
  // The sink takes no byte at all, so the first write fails. The status must tell this apart from
  // a refused replay, and its stage must be one of the writing stages.
  sink.limit = 0;
  MemorySource source{replay.data(), replay.size()};
  const Status status = EncodeReplay(SourceOf(&source), int64_t(replay.size()),
                                     LimitedByteSink(&sink), ProgressSink{}, nullptr);
  EXPECT_EQ(status.code, StatusCode::kWriteFailed);
  const StageCode code = status.stage;
  EXPECT_TRUE(code == kStageWritingPosition || code == kStageWritingA1 || code == kStageWritingA2 ||
              code == kStageWritingA3 || code == kStageWritingHeader)
      << code;
}

}  // namespace

namespace {

// Any replay the packer accepts comes back byte for byte: replays with random
// bytes changed are either refused (or fail to read) or restored exactly.
TEST(Refusal, AcceptedMeansRestored) {
  uint64_t state = 4242;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(state >> 33);
  };
  // Both outcomes are counted so that the end of the test can show that each was really reached.
  int accepted = 0, refused = 0;
  for (int cars : {2, 5, 20}) {
    for (int adjust : {0, 1}) {
      for (ReplayProfile profile :
           {ReplayProfile::kRace, ReplayProfile::kRandom, ReplayProfile::kStill}) {
        GeneratorOptions o;
        o.seed = uint64_t(cars * 10 + adjust);
        o.cars = cars;
        o.slot_adjust = adjust;
        o.profile = profile;
        o.frames = 40;
        const Bytes replay = Generate(o);
        const size_t frames_at = 16 + 2954;
        for (int trial = 0; trial < 150; ++trial) {
          Bytes changed = replay;
          const int edits = 1 + int(next() % 3);
          for (int e = 0; e < edits; ++e) {
            // One edit in eight goes to offsets 48 to 1367, which end where the shortest accepted
            // header would end; the others fall anywhere in the frames.
            size_t at;
            if (next() % 8 == 0) {
              at = 16 + 32 + next() % 1320;  // the driver list
            } else {
              at = frames_at + next() % (changed.size() - frames_at);
            }
            // A quarter of the edits each store a random byte, flip the low bit (the flag, in an
            // id byte), store 1, or copy the byte 9 places back. Since 9 is the size of a car
            // entry, such a copy can repeat the previous car's slot or make a tie. An edit may
            // also leave the byte as it was.
            const uint32_t kind = next() % 4;
            if (kind == 0) changed[at] = uint8_t(next());
            else if (kind == 1) changed[at] ^= 1;
            else if (kind == 2) changed[at] = 1;  // an id byte becomes empty, or a byte becomes 1
            else changed[at] = changed[at - 9 < changed.size() ? at - 9 : at];
          }
          const Packed p = Pack(changed);
          // Failures to read count as refused too, since an edited count byte can make a frame run
          // past the end.
          if (p.code != kStageOk) {
            ++refused;
            continue;
          }
          ++accepted;
          // The result is held against `changed`, not the generated replay: a packer that quietly
          // dropped or normalized an edited byte would fail here.
          const Unpacked u = Unpack(p.stream, int64_t(changed.size()));
          ASSERT_EQ(u.code, kStageOk);
          ASSERT_TRUE(u.replay == changed)
              << "accepted but not restored: cars " << cars << " trial " << trial;
        }
      }
    }
  }
  // Out of 2700 trials, more than 100 must go each way. Without this, a packer that refused every
  // edited replay would pass without restoring anything.
  EXPECT_GT(accepted, 100);
  EXPECT_GT(refused, 100);
}

}  // namespace
