// Frame codes: the order of the items, the active set, the id bytes, the
// derived order, record sizes and the progress display.
#include <gtest/gtest.h>

#include <algorithm>

#include "codec/encode_events.h"
#include "codec/progress.h"
#include "test_util.h"

using namespace codec_test;

namespace {

std::string Raw(const Entry& e) {
  return Groups({{LoadLe24(&e[1]), 24}, {LoadLe16(&e[4]), 16}, {LoadLe16(&e[6]), 16}, {e[8], 8}});
}

void ExpectRoundTrip(const Bytes& replay, Packed* packed_out = nullptr) {
  const Packed p = Pack(replay);
  ASSERT_EQ(p.code, kStageOk) << p.refusal;
  const Unpacked u = Unpack(p.stream, int64_t(replay.size()));
  ASSERT_EQ(u.code, kStageOk);
  ASSERT_EQ(u.replay, replay);
  if (packed_out) *packed_out = p;
}

TEST(FrameCode, FirstFrameWithAllSlotsPresent) {
  TestReplay t(3, 0);
  const Entry e0 = CarAt(2, 0, 1, 500, -7, 300, 4);
  const Entry e1 = CarAt(0, 0, 0, 900, 12, 301, 5);
  const Entry e2 = CarAt(1, 0, 1, 100, 0, 302, 6);
  t.AddFrame({e0, e1, e2});
  Packed p;
  ExpectRoundTrip(t.Build(), &p);
  // Flag bits in entry order, no change, raw records in slot order, the id
  // bytes in entry order, the three empty counts.
  const std::string expected =
      "101"
      "0" +
      Raw(e1) + Raw(e2) + Raw(e0) + Groups({{e0[0], 7}, {e1[0], 7}, {e2[0], 7}}) +
      "0"
      "0"
      "0";
  EXPECT_EQ(FrameBits(p), expected);
}

TEST(FrameCode, LaterFramesDeriveTheOrder) {
  TestReplay t(3, 1);
  // Frame 0 in any order (ids sent), frames 1.. ascending FieldA, no ties.
  t.AddFrame({CarAt(0, 1, 0, 300), CarAt(1, 1, 0, 100), CarAt(2, 1, 0, 200)});
  t.AddFrame({CarAt(1, 1, 1, 110), CarAt(2, 1, 0, 210), CarAt(0, 1, 1, 310)});
  Packed p;
  ExpectRoundTrip(t.Build(), &p);
  const std::string bits = FrameBits(p);
  const size_t frame0 = 3 + 1 + 3 * 64 + 21 + 3;
  // Frame 1: flags 101, no change, raw FieldA/FieldB (countdown 2), FieldC
  // and FieldD unchanged, no id bytes, empty counts.
  std::string frame1 =
      "101"
      "0";
  for (uint32_t a : {310u, 110u, 210u})
    frame1 += Groups({{a, 24}, {0, 16}}) +
              "00000000"
              "0";
  frame1 += "000";
  EXPECT_EQ(bits.substr(frame0), frame1);
}

TEST(FrameCode, DroppedCarSendsTheActiveSet) {
  TestReplay t(3, 0);
  t.AddFrame({CarAt(0, 0, 0, 100), CarAt(1, 0, 0, 200), CarAt(2, 0, 0, 300)});
  t.AddFrame({CarAt(0, 0, 0, 110), CarAt(2, 0, 0, 310), EmptyEntry()});
  t.AddFrame({CarAt(0, 0, 0, 120), CarAt(2, 0, 0, 320), EmptyEntry()});
  Packed p;
  ExpectRoundTrip(t.Build(), &p);
  const std::string bits = FrameBits(p);
  const size_t frame0 = 3 + 1 + 3 * 64 + 21 + 3;
  // Frame 1: flags 001 (the empty entry's id byte 1), change bit 1, slot bits 010.
  EXPECT_EQ(bits.substr(frame0, 7),
            "001"
            "1"
            "010");
  const size_t frame1 = 7 + 2 * (40 + 8 + 1) + 3;
  // Frame 2: the same set: change bit 0.
  EXPECT_EQ(bits.substr(frame0 + frame1, 4),
            "001"
            "0");
}

TEST(FrameCode, TieSendsTheIdBytesOnce) {
  TestReplay t(2, 0);
  t.AddFrame({CarAt(0, 0, 0, 100), CarAt(1, 0, 0, 200)});
  t.AddFrame({CarAt(1, 0, 1, 150), CarAt(0, 0, 0, 150)});  // tie: any order comes back
  t.AddFrame({CarAt(0, 0, 0, 160), CarAt(1, 0, 1, 170)});  // no tie: no id bytes
  Packed p;
  ExpectRoundTrip(t.Build(), &p);
  const std::string bits = FrameBits(p);
  const size_t frame0 = 2 + 1 + 2 * 64 + 14 + 3;
  const size_t records = 2 * (40 + 8 + 1);
  const std::string frame1 = bits.substr(frame0, 2 + 1 + records + 14 + 3);
  EXPECT_EQ(frame1.substr(3 + records, 14), Groups({{3, 7}, {0, 7}}));
  const std::string frame2 = bits.substr(frame0 + frame1.size());
  EXPECT_EQ(frame2.size(), 2 + 1 + records + 3);
}

TEST(FrameCode, TieWithEmptyEntriesAnywhere) {
  TestReplay t(4, 1);
  t.AddFrame({EmptyEntry(), CarAt(3, 1, 1, 7), EmptyEntry(), CarAt(0, 1, 0, 7)});
  t.AddFrame({CarAt(3, 1, 0, 9), EmptyEntry(), CarAt(0, 1, 1, 9), EmptyEntry()});
  t.AddFrame({CarAt(3, 1, 0, 10), CarAt(0, 1, 1, 11), EmptyEntry(), EmptyEntry()});
  ExpectRoundTrip(t.Build());
}

TEST(FrameCode, FlagBitsComeBackInEveryFrame) {
  // Slot adjustment 1: with 0, slot 0 with its flag bit set would be an empty entry.
  TestReplay t(4, 1);
  for (int f = 0; f < 40; ++f) {
    std::vector<Entry> entries;
    for (int s = 0; s < 4; ++s) {
      const int slot = (s + (f == 0 ? 1 : 0)) % 4;  // the first frame in another order
      entries.push_back(
          CarAt(slot, 1, ((f >> slot) & 1) ^ (f % 3 == 0), uint32_t(1000 * slot + 5 * f)));
    }
    if (f == 0) std::swap(entries[0], entries[3]);
    t.AddFrame(entries);
  }
  ExpectRoundTrip(t.Build());
}

// Frames of shuffled cars whose FieldA come from `values` values: few values
// make ties in most frames, in runs, and frames in any order; many make
// frames without ties, whose cars must be sorted. Every few frames a car
// leaves or comes back.
struct ShuffledCase {
  const char* name;
  int cars;
  uint32_t values;
};

Bytes ShuffledReplay(const ShuffledCase& c) {
  TestReplay t(uint32_t(c.cars), 1);
  uint64_t state = 0x9E3779B97F4A7C15u * uint64_t(c.cars) + c.values;
  auto next = [&state](uint32_t below) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return uint32_t((state >> 33) % below);
  };
  for (int f = 0; f < 300; ++f) {
    const int absent = (f / 7) % 3 == 1 ? int(next(uint32_t(c.cars))) : -1;
    std::vector<Entry> cars;
    std::vector<uint32_t> a_of;
    for (int s = 0; s < c.cars; ++s) {
      if (s == absent) continue;
      const uint32_t a = next(c.values);
      cars.push_back(
          CarAt(s, 1, int(next(2)), a, int32_t(next(200)) - 100, next(60000), next(256)));
      a_of.push_back(a);
    }
    std::vector<uint32_t> sorted = a_of;
    std::sort(sorted.begin(), sorted.end());
    const bool tie = std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
    // A tie frame keeps its shuffled order; any other frame ascends.
    for (size_t i = 0; i + 1 < cars.size(); ++i)
      std::swap(cars[i], cars[i + next(uint32_t(cars.size() - i))]);
    if (!tie) {
      std::sort(cars.begin(), cars.end(),
                [](const Entry& x, const Entry& y) { return LoadLe24(&x[1]) < LoadLe24(&y[1]); });
    }
    if (absent >= 0) cars.push_back(EmptyEntry());
    t.AddFrame(cars);
  }
  return t.Build();
}

TEST(FrameCode, ShuffledFramesWithAndWithoutTies) {
  const ShuffledCase cases[] = {
      {"eight_cars_four_values", 8, 4},
      {"twenty_cars_twenty_values", 20, 20},
      {"thirty_two_cars_all_values", 32, 1u << 24},
      {"sixty_three_cars_sixty_values", 63, 60},
      {"sixty_three_cars_all_values", 63, 1u << 24},
  };
  for (const ShuffledCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRoundTrip(ShuffledReplay(c));
  }
}

// A frame after a tie is searched for a tie before it is sorted, and the
// searches are numbered, 255 of them before the numbers start again. Here the
// first search meets a frame without a tie, then 254 searches meet tie
// frames all of one FieldA, and the first search of the numbers' next round
// meets a frame without a tie that shares a FieldA with the first search's:
// it must not take that for a tie.
TEST(FrameCode, TieSearchesAfterTheirNumbersStartAgain) {
  constexpr int kCars = 8;
  TestReplay t(kCars, 1);
  auto frame = [&t](auto field_a) {
    std::vector<Entry> cars;
    for (int s = 0; s < kCars; ++s) cars.push_back(CarAt(s, 1, 0, field_a(s)));
    std::sort(cars.begin(), cars.end(),
              [](const Entry& x, const Entry& y) { return LoadLe24(&x[1]) < LoadLe24(&y[1]); });
    t.AddFrame(cars);
  };
  frame([](int s) { return uint32_t(100 + 100 * s); });
  // Out of the last order, with a tie (slots 6 and 7).
  frame([](int s) { return uint32_t(900 - 100 * (s == 7 ? 6 : s)); });
  frame([](int s) { return uint32_t(10000 - 100 * s); });              // the first search: no tie
  for (int f = 0; f < 1 + 254; ++f) frame([](int) { return 5000u; });  // a tie, then 254 searches
  frame([](int s) { return uint32_t(10000 + 7 * s); });  // no tie, slot 0 as in the first search
  frame([](int s) { return uint32_t(10001 + 7 * s); });
  ExpectRoundTrip(t.Build());
}

TEST(FrameCode, SlotZeroWithSlotAdjustmentZero) {
  TestReplay t(2, 0);
  t.AddFrame({CarAt(0, 0, 0, 5), CarAt(1, 0, 1, 9)});  // id bytes 0 and 3
  t.AddFrame({CarAt(0, 0, 0, 6), CarAt(1, 0, 0, 10)});
  t.AddFrame({CarAt(1, 0, 0, 11), EmptyEntry()});
  t.AddFrame({CarAt(0, 0, 0, 6), CarAt(1, 0, 0, 12)});  // slot 0 comes back
  ExpectRoundTrip(t.Build());
}

TEST(FrameCode, LateFirstAppearanceStartsFromZeroHistory) {
  TestReplay t(3, 1);
  t.AddFrame({CarAt(0, 1, 0, 10), EmptyEntry(), EmptyEntry()});
  for (int f = 1; f < 8; ++f) {
    if (f < 5) {
      t.AddFrame({CarAt(0, 1, 0, uint32_t(10 + f)), EmptyEntry(), EmptyEntry()});
    } else {
      t.AddFrame({CarAt(0, 1, 0, uint32_t(10 + f)), CarAt(2, 1, 1, uint32_t(5000 + f), -3, 9, 200),
                  EmptyEntry()});
    }
  }
  ExpectRoundTrip(t.Build());
}

Bytes Rec(size_t size, uint8_t fill) { return Bytes(size, fill); }

TEST(FrameCode, EventCounts) {
  TestReplay t(0, 0);
  t.AddFrame({}, {}, {}, {Rec(13, 3)});              // A3 count 1
  t.AddFrame({}, {}, {}, {Rec(13, 3), Rec(13, 4)});  // A3 count 2
  t.AddFrame({}, {Rec(14, 1)}, {Rec(7, 0)}, {});     // A1 and A2 count 1
  Packed p;
  ExpectRoundTrip(t.Build(), &p);
  size_t length = 0;
  {
    Recorder rec;
    A3Record r;
    std::memset(r.bytes, 3, sizeof r.bytes);
    EncodeEventRecord(rec.w(), r);
    length = rec.BitCount();
  }
  const std::string bits = FrameBits(p);
  // car_count 0: every frame is the change bit, the counts and the records.
  EXPECT_EQ(bits.substr(0, 5),
            "0"
            "0"
            "0"
            "10");
  EXPECT_EQ(bits.substr(5 + length, 13),
            "0"
            "0"
            "0"
            "11"
            "00000010");
}

TEST(FrameCode, RecordSizes187And261) {
  TestReplay t(20, 0);
  std::vector<Entry> cars;
  for (int s = 0; s < 20; ++s) cars.push_back(CarAt(s, 0, 0, uint32_t(100 * s)));
  t.AddFrame(cars);
  t.AddFrame(cars, {Rec(14, 1), Rec(14, 2)}, {Rec(7, 3)}, {Rec(13, 4), Rec(13, 5), Rec(13, 250)});
  const Bytes replay = t.Build();
  Packed p;
  ExpectRoundTrip(replay, &p);
  const size_t frames = kPreambleSize + kStandardHeaderLength;
  EXPECT_EQ(LoadLe32(&replay[frames + 183]), 187u);
  EXPECT_EQ(LoadLe32(&replay[frames + 187 + 257]), 261u);
  EXPECT_EQ(replay.size(), frames + 187 + 261);
}

TEST(FrameCode, NoFramesCodeNothing) {
  TestReplay t(5, 0);
  Packed p;
  ExpectRoundTrip(t.Build(), &p);
  EXPECT_EQ(p.bits, p.header_bits);
  EXPECT_TRUE(p.shown.empty());
}

TEST(FrameCode, CarCountZero) {
  TestReplay t(0, 1);
  for (int f = 0; f < 50; ++f)
    t.AddFrame({}, f % 3 ? std::vector<Bytes>{} : std::vector<Bytes>{Rec(14, uint8_t(f))});
  ExpectRoundTrip(t.Build());
}

TEST(FrameCode, SmoothCarsCostElevenBitsEach) {
  TestReplay t(2, 0);
  for (int f = 0; f < 10; ++f)
    t.AddFrame({CarAt(0, 0, 0, uint32_t(100 + 10 * f)), CarAt(1, 0, 0, uint32_t(1000 + 20 * f))});
  Packed p;
  ExpectRoundTrip(t.Build(), &p);
  const std::string bits = FrameBits(p);
  // The last frame: 2 flags, change bit, 2 x 11 bits, 3 counts.
  EXPECT_EQ(bits.substr(bits.size() - 28),
            "00"
            "0"
            "0000000000"
            "0"
            "0000000000"
            "0"
            "000");
}

// ---- Progress ---------------------------------------------------------------------------------

std::vector<int> Shown(int64_t total, const std::vector<int64_t>& counts, bool unpacker) {
  std::vector<int> shown;
  ProgressMeter meter;
  StartProgress(&meter, RecordingProgress(&shown), total, unpacker);
  for (int64_t c : counts) UpdateProgress(&meter, c);
  return shown;
}

std::vector<int64_t> Countdown(int64_t total, int64_t frame) {
  std::vector<int64_t> counts;
  for (int64_t c = total; c > 0; c -= frame) counts.push_back(c);
  return counts;
}

std::vector<int> Range(int first, int last, int step) {
  std::vector<int> v;
  for (int i = first; i <= last; i += step) v.push_back(i);
  return v;
}

TEST(Progress, PackerStepsOfOne) {
  EXPECT_EQ(Shown(250000, Countdown(250000, 20), false), Range(1, 99, 1));
}

TEST(Progress, PackerSkipsWhereAFrameCrossesTwoThresholds) {
  // step 2500; one frame of 6000 bytes crosses two thresholds.
  EXPECT_EQ(Shown(250000, {250000, 247000, 241000, 239000}, false), (std::vector<int>{1, 3, 4}));
}

TEST(Progress, UnpackerMultiplierFour) {
  EXPECT_EQ(Shown(250000, Countdown(250000, 20), true), Range(4, 100, 4));
}

TEST(Progress, UnpackerMultiplier67) {
  EXPECT_EQ(Shown(15000, Countdown(15000, 20), true), (std::vector<int>{67, 134}));
  EXPECT_EQ(Shown(15000, Countdown(15000, 20), false), Range(1, 99, 1));
}

TEST(Progress, UnpackerMultiplierOneFromAMillion) {
  EXPECT_EQ(Shown(1000000, Countdown(1000000, 100), true), Range(1, 99, 1));
}

TEST(Progress, FewerThanHundredBytesShowNothing) {
  EXPECT_TRUE(Shown(99, Countdown(99, 7), false).empty());
  EXPECT_TRUE(Shown(99, Countdown(99, 7), true).empty());
  EXPECT_TRUE(Shown(0, {}, true).empty());
}

TEST(Progress, ZeroIsNeverShown) {
  EXPECT_TRUE(Shown(10000, {10000, 9950, 9901}, false).empty());
  EXPECT_EQ(Shown(10000, {10000, 9899}, false), (std::vector<int>{1}));
}

// The same sequences through the coders: frames of 20 bytes (no cars, one A3 record).
Bytes TwentyByteFrames(int64_t frame_bytes) {
  TestReplay t(0, 0);
  for (int64_t i = 0; i < frame_bytes / 20; ++i) t.AddFrame({}, {}, {}, {Rec(13, uint8_t(i))});
  return t.Build();
}

TEST(Progress, ThroughTheCoders250000) {
  const Bytes replay = TwentyByteFrames(250000);
  const Packed p = Pack(replay);
  ASSERT_EQ(p.code, kStageOk);
  EXPECT_EQ(p.shown, Range(1, 99, 1));
  const Unpacked u = Unpack(p.stream, int64_t(replay.size()));
  ASSERT_EQ(u.code, kStageOk);
  EXPECT_EQ(u.shown, Range(4, 100, 4));
}

TEST(Progress, ThroughTheCoders15000) {
  const Bytes replay = TwentyByteFrames(15000);
  const Packed p = Pack(replay);
  ASSERT_EQ(p.code, kStageOk);
  EXPECT_EQ(p.shown, Range(1, 99, 1));
  const Unpacked u = Unpack(p.stream, int64_t(replay.size()));
  ASSERT_EQ(u.code, kStageOk);
  EXPECT_EQ(u.shown, (std::vector<int>{67, 134}));
}

TEST(Progress, ThroughTheCodersTinyReplay) {
  const Bytes replay = TwentyByteFrames(80);
  const Packed p = Pack(replay);
  ASSERT_EQ(p.code, kStageOk);
  EXPECT_TRUE(p.shown.empty());
  const Unpacked u = Unpack(p.stream, int64_t(replay.size()));
  ASSERT_EQ(u.code, kStageOk);
  EXPECT_EQ(u.replay, replay);
  EXPECT_TRUE(u.shown.empty());
}

}  // namespace
