/*
 * Writes made-up replays, repeatable from a seed, for a choice of driving profiles, and can break
 * one chosen format rule on purpose. GenerateReplay checks the options and fixes the frame data
 * length first, because the preamble that carries it goes out before any frame. Then it writes the
 * header and, for each frame, the car entries, the event records and the record size, all through
 * a buffer that feeds the caller's sink. Generator keeps the state that lasts from frame to frame.
 * It has two random streams: event counts come from one, everything else from the other, so the
 * counts can be drawn ahead on a copy. The order of draws is part of the result: moving or adding
 * one changes the bytes a seed gives.
 */
#include "tools/replaygen.h"

#include <algorithm>
#include <cstring>

#include "codec/replay.h"

using namespace lpk::core;

namespace {

// ---- Random numbers: xoshiro256**, seeded through splitmix64 -------------------------------

class Rng {
 public:
  // The seed steps by a fixed amount and is mixed by a one-to-one function, so the four words all
  // differ. They therefore cannot all be zero, a state that xoshiro would never leave.
  explicit Rng(uint64_t seed) {
    for (auto& word : state_) {
      seed += 0x9E3779B97F4A7C15ull;
      uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      word = z ^ (z >> 31);
    }
  }
  uint64_t Next() {
    const uint64_t result = Rotl(state_[1] * 5, 7) * 9;
    const uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = Rotl(state_[3], 45);
    return result;
  }
  // Below scales this upper half to its range by multiplying and keeping the top 32 bits:
  // 0x80000000 with n = 100 gives 50. It uses one draw whatever n is.
  uint32_t Bits32() { return uint32_t(Next() >> 32); }
  // 0..n-1 (n >= 1).
  uint32_t Below(uint32_t n) { return uint32_t((uint64_t(Bits32()) * n) >> 32); }
  // lo..hi inclusive.
  int32_t Range(int32_t lo, int32_t hi) { return lo + int32_t(Below(uint32_t(hi - lo + 1))); }
  // True with probability 1/n.
  bool OneIn(uint32_t n) { return Below(n) == 0; }
  // True with probability percent/100.
  bool Percent(uint32_t percent) { return Below(100) < percent; }

 private:
  // k must be 1..63, since a shift by 64 would be undefined.
  static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t state_[4];
};

// ---- Buffered output -------------------------------------------------------------------------

class Output {
 public:
  explicit Output(lpk::core::ByteSink sink) : sink_(sink) { buffer_.reserve(kSize); }
  // Cuts the data at block limits: with 65530 bytes held, ten new ones are split into six, a
  // flush, and four that stay. The buffer is never full when the loop begins, so each round takes
  // at least one byte.
  void Put(const uint8_t* data, size_t size) {
    while (size != 0) {
      const size_t n = std::min(size, kSize - buffer_.size());
      buffer_.insert(buffer_.end(), data, data + n);
      data += n;
      size -= n;
      if (buffer_.size() == kSize) Flush();
    }
  }
  void Flush() {
    // The first failure sticks: later data is dropped without calling the sink again, and the
    // caller finds out through ok(). A sink without a write function fails as soon as there is
    // something to write.
    if (!buffer_.empty() && ok_)
      ok_ = sink_.write != nullptr && sink_.write(sink_.context, buffer_.data(), buffer_.size());
    // Cleared after a failure as well, or the loop in Put would find no room and never end.
    buffer_.clear();
  }
  bool ok() const { return ok_; }

 private:
  static constexpr size_t kSize = 1 << 16;
  lpk::core::ByteSink sink_;
  std::vector<uint8_t> buffer_;
  bool ok_ = true;
};

// ---- Event counts ------------------------------------------------------------------------------

struct Counts {
  int a1 = 0, a2 = 0, a3 = 0;
  // One a1, two a2 and one a3 make 14 + 14 + 13 = 41 bytes. The byte that holds each count in the
  // frame is not included.
  int64_t Bytes() const { return 14 * a1 + 7 * a2 + 13 * a3; }
};

// Every profile but still and random is a race of some shape.
bool IsRace(ReplayProfile profile) {
  return profile != ReplayProfile::kStill && profile != ReplayProfile::kRandom;
}

// Draws the number of records of one kind for one frame. none_percent matters only to the race,
// rough and ties profiles. The largest burst is 120, well within the single byte that a frame has
// for each count.
int DrawCount(Rng& rng, ReplayProfile profile, int none_percent) {
  if (profile == ReplayProfile::kStill) return rng.OneIn(500) ? 1 : 0;
  if (profile == ReplayProfile::kEvents) {
    if (rng.OneIn(50)) return rng.Range(20, 120);  // a burst
    return rng.Range(1, 8);
  }
  if (profile == ReplayProfile::kRandom) {
    if (rng.OneIn(200)) return rng.Range(4, 40);
    return rng.Range(0, 3);
  }
  if (rng.Percent(uint32_t(none_percent))) return 0;
  if (rng.OneIn(400)) return rng.Range(4, 30);  // a burst
  return rng.Percent(75) ? 1 : rng.Range(2, 3);
}

// The counts come from a stream of their own, so that the frame data length
// of a replay of a given number of frames can be summed before it is written.
Counts DrawCounts(Rng& rng, ReplayProfile profile) {
  Counts c;
  c.a1 = DrawCount(rng, profile, 88);
  c.a2 = DrawCount(rng, profile, 92);
  c.a3 = DrawCount(rng, profile, 90);
  return c;
}

// Counts whose records fill exactly `bytes` (14 a1 + 7 a2 + 13 a3), each count
// at most 255; false when there are none.
bool FillCounts(int64_t bytes, Counts* out) {
  // Tries each a3 until the rest divides by 7. For 72 bytes that happens at a3 = 5: 65 bytes, and
  // 7 left for one a2. For 71 bytes it would need a3 = 6, which is 78 and too much, so there is no
  // answer. 71 is the largest size that fails for this reason; GenerateReplay relies on that.
  for (int a3 = 0; a3 <= 255 && 13 * a3 <= bytes; ++a3) {
    const int64_t rest = bytes - 13 * a3;
    if (rest % 7 != 0) continue;
    const int64_t k = rest / 7;  // = 2 a1 + a2
    // a1 and a2 at 255 each give 2 * 255 + 255, the most that k can be.
    if (k > 255 * 3) continue;
    // The smallest a1 that brings a2 down to 255 or less: k = 257 gives a1 = 1 and a2 = 255, and k
    // up to 255 needs no a1.
    int a1 = int(std::max<int64_t>(0, (k - 255 + 1) / 2));
    if (a1 > 255) continue;
    out->a1 = a1;
    out->a2 = int(k - 2 * a1);
    out->a3 = a3;
    if (out->a2 >= 0 && out->a2 <= 255) return true;
  }
  return false;
}

// ---- Event records ---------------------------------------------------------------------------

uint32_t Favour(Rng& rng, std::initializer_list<std::pair<uint32_t, uint32_t>> weighted,
                uint32_t bits) {
  // weighted: (value, percent); the rest of the mass gives a random value of `bits` bits.
  uint32_t roll = rng.Below(100);
  // Each miss takes its share off the roll. With {1, 65} and {2, 25}, a roll of 70 becomes 5 and
  // gives 2, while 95 becomes 30, then 5, and falls through to a random value.
  for (const auto& [value, percent] : weighted) {
    if (roll < percent) return value;
    roll -= percent;
  }
  // 32 bits are handled apart because shifting a 32-bit one by 32 is undefined.
  return bits == 32 ? rng.Bits32() : rng.Bits32() & ((1u << bits) - 1);
}

// Fills one record of 14 bytes. The uniform form has no structure at all; the other favours small
// and repeated values but now and then uses the full range of a field, so that rare values occur
// too.
void MakeA1(Rng& rng, bool uniform, uint8_t* r) {
  if (uniform) {
    for (int i = 0; i < kA1RecordSize; ++i) r[i] = uint8_t(rng.Bits32());
    return;
  }
  r[0] = uint8_t(Favour(rng, {{1, 65}, {2, 25}}, 8));
  r[1] = uint8_t(rng.Below(40));
  r[2] = uint8_t(rng.Bits32());
  StoreLe16(r + 3, rng.Percent(85) ? rng.Below(1024) : rng.Bits32() & 0xFFFF);
  r[5] = uint8_t(rng.Below(8));
  r[6] = uint8_t(rng.Bits32());
  uint32_t long7 = 0;
  // The long field is zero in 60 percent of the records, 1..255 in 30 percent and any 32-bit value
  // in the other 10.
  const uint32_t roll = rng.Below(100);
  if (roll >= 60 && roll < 90) long7 = 1 + rng.Below(255);
  else if (roll >= 90) long7 = rng.Bits32();
  StoreLe32(r + 7, long7);
  StoreLe16(r + 11, rng.Percent(85) ? rng.Below(2048) : rng.Bits32() & 0xFFFF);
  r[13] = uint8_t(Favour(rng, {{0, 50}, {255, 30}}, 8));
}

void MakeA2(Rng& rng, bool uniform, uint8_t* r) {
  if (uniform) {
    for (int i = 0; i < kA2RecordSize; ++i) r[i] = uint8_t(rng.Bits32());
    return;
  }
  // The six favoured values cover 90 percent; the last 10 percent may be any byte, one of those
  // six included.
  r[0] = uint8_t(Favour(rng, {{0, 25}, {1, 20}, {2, 15}, {3, 12}, {4, 10}, {5, 8}}, 8));
  r[1] = uint8_t(rng.Below(64));
  r[2] = uint8_t(rng.Bits32());
  r[3] = uint8_t(Favour(rng, {{0, 60}, {1, 25}}, 8));
  StoreLe16(r + 4, rng.Percent(85) ? rng.Below(2048) : rng.Bits32() & 0xFFFF);
  r[6] = uint8_t(Favour(rng, {{127, 80}}, 8));
}

void MakeA3(Rng& rng, bool uniform, uint8_t* r) {
  if (uniform) {
    for (int i = 0; i < kA3RecordSize; ++i) r[i] = uint8_t(rng.Bits32());
    return;
  }
  // The first byte tells the two layouts apart: 0..2 for the short one, 3..255 for the other. They
  // differ in which of the later bytes are mostly zero.
  const bool short_layout = rng.Percent(75);
  if (short_layout) {
    const uint32_t roll = rng.Below(100);
    r[0] = roll < 50 ? 1 : roll < 80 ? 0 : 2;
    for (int i = 1; i <= 3; ++i) r[i] = uint8_t(rng.Percent(80) ? rng.Below(32) : rng.Bits32());
    for (int i = 4; i <= 6; ++i) r[i] = uint8_t(rng.Percent(70) ? 0 : rng.Bits32());
    for (int i = 7; i <= 12; ++i) r[i] = uint8_t(rng.Bits32());
  } else {
    // Below(253) gives 0..252, so the sum stays within a byte and never falls among the values of
    // the short layout.
    r[0] = uint8_t(3 + rng.Below(253));
    for (int i = 1; i <= 6; ++i) r[i] = uint8_t(rng.Bits32());
    r[7] = uint8_t(rng.Percent(70) ? 0 : rng.Bits32());
    for (int i = 8; i <= 11; ++i) r[i] = uint8_t(rng.Bits32());
    r[12] = uint8_t(rng.Percent(70) ? 0 : rng.Bits32());
  }
}

// ---- The cars
// --------------------------------------------------------------------------------------

struct Car {
  int64_t pos = 0;  // FieldA in 1/65536 units
  int64_t vel = 0;  // per frame
  int64_t acc = 0;  // per frame per frame
  // A speed to settle around, not a hard limit: StepRace lets vel pass it and then turns acc
  // negative.
  int64_t vmax = 0;
  int32_t b_pos = 0;  // FieldB in 1/16 units
  int32_t b_vel = 0;
  uint32_t c = 0;
  uint32_t d = 0;
  int flag = 0;
  int absent_for = 0;  // frames still to stay away
  // The values of the current frame.
  uint32_t a_out = 0;
  bool present = false;
};

// All that lasts over one replay. The caller sets cars and adjust after construction, then calls
// BuildHeader, StartCars, and for each frame MakeEntries before MakeEvents. entries and frame keep
// their memory between frames.
struct Generator {
  GeneratorOptions opt;
  Rng rng;
  Rng count_rng;
  int cars = 0;
  int adjust = 0;
  std::vector<Car> car;
  int late_slot = -1;  // a slot that joins only after late_until frames
  int64_t late_until = 0;
  // -1 matches no frame, so nothing is broken unless GenerateReplay sets it.
  int64_t break_frame = -1;
  // Set once the damage is really in the data, so that a replay which ended too early can be
  // reported instead of passing as broken.
  bool break_done = false;
  // Frame assembly, reused.
  std::vector<int> order;
  std::vector<uint8_t> entries;
  std::vector<uint8_t> frame;

  // The streams get different seeds from the same option, so drawing counts never disturbs the
  // other values.
  explicit Generator(const GeneratorOptions& o)
      : opt(o), rng(o.seed * 2 + 1), count_rng(o.seed * 2 + 0x5851F42D4C957F2Dull) {}

  bool Breaks(BreakKind kind) const { return opt.break_kind == kind; }

  void StartCars() {
    car.assign(size_t(cars), Car{});
    // A negative start position asks for a random one. Either way it is held to the 24 bits that
    // an entry stores.
    const uint32_t start =
        opt.start_position >= 0 ? uint32_t(opt.start_position) & 0xFFFFFF : rng.Bits32() & 0xFFFFFF;
    for (int s = 0; s < cars; ++s) {
      Car& c = car[size_t(s)];
      // Slot 0 without adjustment must not have the flag: its id byte would be 1, which is how an
      // empty entry begins. StepRace and StepRandom keep the same exception.
      c.flag = (s == 0 && adjust == 0) ? 0 : int(rng.Below(2));
      c.c = rng.Bits32() & 0xFFFF;
      c.d = rng.Below(256);
      switch (opt.profile) {
        case ReplayProfile::kRace:
        case ReplayProfile::kRough:
        case ReplayProfile::kTies:
        case ReplayProfile::kEvents:
          c.pos = int64_t(start) << 16;  // all cars level at the start
          // In 1/65536 units this is a gain of about 0.3 to 1.2 units per frame, towards a speed
          // of 25 to 45 units per frame.
          c.acc = rng.Range(20000, 80000);
          c.vmax = int64_t(rng.Range(25, 45)) << 16;
          c.b_pos = rng.Range(-4000, 4000) * 16;
          break;
        case ReplayProfile::kStill:
          c.b_pos = rng.Range(-30000, 30000) * 16;
          break;
        case ReplayProfile::kRandom:
          break;
      }
    }
    if (opt.profile == ReplayProfile::kStill) {
      // Distinct standing places, in no particular relation to the slots.
      std::vector<int> places(static_cast<size_t>(cars));
      for (int i = 0; i < cars; ++i) places[size_t(i)] = i;
      for (int i = cars - 1; i > 0; --i)
        std::swap(places[size_t(i)], places[rng.Below(uint32_t(i + 1))]);
      for (int s = 0; s < cars; ++s) {
        // Places are 1000 apart and the random part is at most 899, so two standing cars are never
        // closer than 101 and never tie.
        car[size_t(s)].pos =
            int64_t((start + 1000u * uint32_t(places[size_t(s)]) + rng.Below(900)) & 0xFFFFFF)
            << 16;
      }
    }
    // Half of the races with three cars or more hold one car back at the start.
    if (IsRace(opt.profile) && cars >= 3 && rng.OneIn(2)) {
      late_slot = int(rng.Below(uint32_t(cars)));
      late_until = rng.Range(1, 40);
    }
  }

  // Moves every car one frame and decides who is present; sets a_out.
  void StepRace(int64_t f) {
    for (int s = 0; s < cars; ++s) {
      Car& c = car[size_t(s)];
      // Presence: retirements for a while, and coming back.
      if (c.absent_for > 0) {
        --c.absent_for;
        c.present = false;
      } else if (f > 5 && rng.OneIn(4000)) {
        // The car is away in this frame and in absent_for more: a draw of 3 hides it for four
        // frames in all.
        c.absent_for = rng.Percent(60) ? rng.Range(1, 20) : rng.Range(100, 3000);
        c.present = false;
      } else {
        c.present = true;
      }
      // Hides the late car only. It moves on below like the others, and so do absent cars, so each
      // comes back at a position that fits the time passed.
      if (s == late_slot && f < late_until) c.present = false;

      // FieldA: smoothly changing speed.
      c.acc += rng.Range(-64, 64);
      // Above vmax the car is made to brake, and below half of it, once the start is over, to
      // speed up. Between the two, acc just wanders.
      if (c.vel > c.vmax && c.acc > -2048) c.acc = -2048 - rng.Range(0, 2048);
      if (c.vel < (c.vmax >> 1) && f > 50 && c.acc < 2048) c.acc = 2048 + rng.Range(0, 2048);
      c.vel += c.acc;
      // Cars do not roll backwards; only a knock can put one back.
      if (c.vel < 0) c.vel = 0;
      c.pos += c.vel;
      if (rng.OneIn(500)) c.pos += int64_t(rng.Range(-60, 60)) << 16;  // a knock
      // Drops the 16 fraction bits and wraps at 24 bits, so a position just below zero shows as a
      // value near 0xFFFFFF.
      c.a_out = uint32_t(c.pos >> 16) & 0xFFFFFF;

      // FieldB: a damped swing with noise and rare jumps.
      c.b_vel += rng.Range(-6, 6) - c.b_pos / 4096;
      // The line above pulls towards the middle, by 10 when b_pos is 40960. This one takes off a
      // part of the speed, so the swing does not grow without limit.
      c.b_vel -= c.b_vel / 32;
      c.b_pos += c.b_vel;
      if (rng.OneIn(1500)) c.b_pos += rng.Range(-8000, 8000) * 16;
      // FieldC: small steps, rare jumps.
      c.c = (c.c + uint32_t(rng.Range(-20, 20))) & 0xFFFF;
      if (rng.OneIn(700)) c.c = rng.Bits32() & 0xFFFF;
      // FieldD: mostly constant, occasional steps.
      if (rng.OneIn(150)) c.d = (c.d + (rng.Below(2) ? 1u : 255u)) & 0xFF;
      if (rng.OneIn(4000)) c.d = rng.Below(256);
      // The flag bit now and then.
      if (rng.OneIn(300) && !(s == 0 && adjust == 0)) c.flag ^= 1;
      if (opt.profile == ReplayProfile::kRough) Jitter(c);
    }
  }

  // Noise on top of the smooth motion, wider than the short residual codes
  // reach in most records, as sensors of a shaky recording would give.
  void Jitter(Car& c) {
    // The noise on FieldA touches only the value shown, so it does not build up from frame to
    // frame; the noise on b_pos below does stay.
    c.a_out = (c.a_out + uint32_t(rng.Range(-4, 4))) & 0xFFFFFF;
    c.b_pos += rng.Range(-4, 4) * 16;
    // Keeps b_pos / 16 within a signed 16-bit value.
    if (c.b_pos > 32767 * 16) c.b_pos = 32767 * 16;
    if (c.b_pos < -32768 * 16) c.b_pos = -32768 * 16;
  }

  // Levels several pairs of neighbouring cars in the order, as a pack
  // running nose to tail would be at the resolution of FieldA.
  void MakeTies() {
    // Needs at least two cars in order, since Below must not get 0. Eight cars give one to three
    // pairs.
    const int pairs = 1 + int(rng.Below(uint32_t(order.size() / 4 + 1)));
    for (int k = 0; k < pairs; ++k) {
      const size_t i = 1 + rng.Below(uint32_t(order.size() - 1));
      // The car in front in the list is raised to the value of the next one. It was not above it
      // before, so the list stays ascending and needs no new sort.
      car[size_t(order[i - 1])].a_out = car[size_t(order[i])].a_out;
    }
  }

  void StepStill(int64_t f) {
    (void)f;
    // Only the shown position is worked out; the other fields keep what StartCars gave them for
    // the whole replay.
    for (int s = 0; s < cars; ++s) {
      Car& c = car[size_t(s)];
      c.present = true;
      c.a_out = uint32_t(c.pos >> 16) & 0xFFFFFF;
    }
  }

  void StepRandom(int64_t f) {
    (void)f;
    for (int s = 0; s < cars; ++s) {
      Car& c = car[size_t(s)];
      c.present = rng.Percent(85);
      c.a_out = rng.Bits32() & 0xFFFFFF;
      // Every 16-bit value can occur, and the division by 16 in PutEntry gives it back exactly.
      c.b_pos = int32_t(int16_t(rng.Bits32())) * 16;
      c.c = rng.Bits32() & 0xFFFF;
      c.d = rng.Below(256);
      c.flag = (s == 0 && adjust == 0) ? 0 : int(rng.Below(2));
    }
  }

  // Compares neighbours only, so order must be sorted by a_out when this is called.
  bool HasTie() const {
    for (size_t i = 1; i < order.size(); ++i) {
      if (car[size_t(order[i])].a_out == car[size_t(order[i - 1])].a_out) return true;
    }
    return false;
  }

  // Stable, so that level cars keep the order of their slots as MakeEntries listed them.
  void SortOrder() {
    std::stable_sort(order.begin(), order.end(),
                     [this](int x, int y) { return car[size_t(x)].a_out < car[size_t(y)].a_out; });
  }

  void PutEntry(uint8_t* e, int s) const {
    const Car& c = car[size_t(s)];
    // Slot 3 with adjustment 1 and the flag set gives 2 * 4 + 1 = 9. The fields after it take 3,
    // 2, 2 and 1 bytes, nine with the id.
    e[0] = uint8_t(2 * (s + adjust) + c.flag);
    StoreLe24(e + 1, c.a_out);
    StoreLe16(e + 4, uint32_t(c.b_pos / 16));
    StoreLe16(e + 6, c.c);
    e[8] = uint8_t(c.d);
  }

  // Builds the car entries of frame f into `entries`.
  void MakeEntries(int64_t f) {
    // Frames must be asked for in order from 0, because each step builds on the car state that the
    // last one left.
    switch (opt.profile) {
      case ReplayProfile::kRace:
      case ReplayProfile::kRough:
      case ReplayProfile::kTies:
      case ReplayProfile::kEvents:
        StepRace(f);
        break;
      case ReplayProfile::kStill:
        StepStill(f);
        break;
      case ReplayProfile::kRandom:
        StepRandom(f);
        break;
    }
    const bool is_break_frame = f == break_frame;
    if (is_break_frame) {
      // The frame that breaks a frame condition: at least two cars and one empty entry.
      const bool wants_empty = Breaks(BreakKind::kEmptyEntry) || Breaks(BreakKind::kEmptyNotLast);
      int present = 0;
      for (int s = 0; s < cars; ++s) present += car[size_t(s)].present;
      // Brings absent cars back, lowest slot first, until there are two to work with.
      for (int s = 0; s < cars && present < 2; ++s) {
        if (!car[size_t(s)].present) {
          car[size_t(s)].present = true;
          ++present;
        }
      }
      // If every car is here there is no empty entry to damage or move, so the last slot is taken
      // out. GenerateReplay has asked for three cars, so two are left.
      if (wants_empty && present == cars) car[size_t(cars - 1)].present = false;
    }
    order.clear();
    for (int s = 0; s < cars; ++s) {
      if (car[size_t(s)].present) order.push_back(s);
    }
    SortOrder();

    // Ties: two cars level now and then (the race's start is level anyway).
    if (!is_break_frame && order.size() >= 2 && opt.profile == ReplayProfile::kTies) {
      if (rng.Percent(80)) MakeTies();
    } else if (!is_break_frame && order.size() >= 2) {
      const bool make_tie = (IsRace(opt.profile) && f > 10 && rng.OneIn(250)) ||
                            (opt.profile == ReplayProfile::kRandom && rng.OneIn(40));
      if (make_tie) {
        // Picks a neighbouring pair and levels it as MakeTies does, again without upsetting the
        // sort.
        const size_t i = 1 + rng.Below(uint32_t(order.size() - 1));
        car[size_t(order[i - 1])].a_out = car[size_t(order[i])].a_out;
      }
    }
    if (is_break_frame) {
      // No tie in the break frame: move level cars apart.
      for (int round = 0; round < 8 && HasTie(); ++round) {
        for (size_t i = 1; i < order.size(); ++i) {
          Car& c = car[size_t(order[i])];
          const uint32_t before = car[size_t(order[i - 1])].a_out;
          // Puts each level car one above the car before it: 5, 5, 5 becomes 5, 6, 7. A value that
          // wraps past 0xFFFFFF lands at 0, hence the new sort and the repeated rounds.
          if (c.a_out <= before) c.a_out = (before + 1) & 0xFFFFFF;
        }
        SortOrder();
      }
    }
    // Taken after the changes to a_out, since ties made or removed above decide which orders are
    // allowed below.
    const bool tie = HasTie();

    entries.resize(size_t(kCarEntrySize) * size_t(cars));
    uint8_t* e = entries.data();
    if (tie && f != 0 && rng.Percent(50)) {
      // With a tie any order comes back: shuffle the cars and the empty entries.
      std::vector<int> all(static_cast<size_t>(cars));
      size_t k = 0;
      for (int s : order) all[k++] = s;
      // -1 stands for an empty entry, so the shuffle can also put empty entries between cars.
      for (; k < size_t(cars); ++k) all[k] = -1;
      for (int i = cars - 1; i > 0; --i) std::swap(all[size_t(i)], all[rng.Below(uint32_t(i + 1))]);
      for (int s : all) {
        if (s < 0) std::memcpy(e, kEmptyEntryBytes, kCarEntrySize);
        else PutEntry(e, s);
        e += kCarEntrySize;
      }
    } else if (f == 0 && opt.profile != ReplayProfile::kStill && order.size() >= 2 &&
               rng.Percent(50)) {
      // The first frame sends its id bytes: its order is free too.
      for (size_t i = order.size() - 1; i > 0; --i)
        std::swap(order[i], order[rng.Below(uint32_t(i + 1))]);
      // Only the cars are shuffled in this case; the empty entries still follow them.
      for (int s : order) {
        PutEntry(e, s);
        e += kCarEntrySize;
      }
      for (size_t k = order.size(); k < size_t(cars); ++k, e += kCarEntrySize) {
        std::memcpy(e, kEmptyEntryBytes, kCarEntrySize);
      }
    } else {
      // The regular form: cars in ascending FieldA, then the empty entries.
      for (int s : order) {
        PutEntry(e, s);
        e += kCarEntrySize;
      }
      for (size_t k = order.size(); k < size_t(cars); ++k, e += kCarEntrySize) {
        std::memcpy(e, kEmptyEntryBytes, kCarEntrySize);
      }
    }

    // Damage comes last, on finished bytes. The break frame is not frame 0 and has had its ties
    // moved apart, so it was laid out in the regular form, and BreakEntries counts on that.
    if (is_break_frame) BreakEntries();
  }

  void BreakEntries() {
    uint8_t* e = entries.data();
    const size_t present = order.size();
    switch (opt.break_kind) {
      case BreakKind::kEmptyEntry:
        // Cars come first, so the number present is also the index of the first empty entry.
        e[kCarEntrySize * present + 4] ^= 0x01;  // 39 becomes 38
        break_done = true;
        break;
      case BreakKind::kSlotRange:
        // Slots run from 0 to cars - 1, so this names the one just past the end: with 10 cars and
        // no adjustment the id is 20 or 21. The flag bit stays as it was.
        e[0] = uint8_t(2 * (cars + adjust) + (e[0] & 1));
        break_done = true;
        break;
      case BreakKind::kSlotTwice:
        // Copies the whole id byte, so the second entry names the same slot with the same flag.
        e[kCarEntrySize] = e[0];
        break_done = true;
        break;
      case BreakKind::kOrder: {
        // The first two cars differ in FieldA, so swapping them is enough to make the order
        // descend once.
        uint8_t tmp[kCarEntrySize];
        std::memcpy(tmp, e, kCarEntrySize);
        std::memcpy(e, e + kCarEntrySize, kCarEntrySize);
        std::memcpy(e + kCarEntrySize, tmp, kCarEntrySize);
        break_done = true;
        break;
      }
      case BreakKind::kEmptyNotLast: {
        // The first empty entry moves to the front.
        std::memmove(e + kCarEntrySize, e, kCarEntrySize * present);
        // The cars have just moved back by one entry, over the first empty one, so the number of
        // entries is unchanged. The two ranges overlap, which is why that move uses memmove.
        std::memcpy(e, kEmptyEntryBytes, kCarEntrySize);
        break_done = true;
        break;
      }
      // kRecordSize is dealt with in GenerateReplay, once the whole frame has been put together.
      default:
        break;
    }
  }

  // Appends the events of `counts` and the record size to `frame`.
  void MakeEvents(const Counts& counts) {
    // Each group is one count byte and then its records. With the size at the end, a frame without
    // events has 3 + 4 = 7 bytes after its entries.
    const bool uniform = opt.profile == ReplayProfile::kRandom;
    // Room for the largest record, which has 14 bytes.
    uint8_t rec[16];
    frame.push_back(uint8_t(counts.a1));
    for (int i = 0; i < counts.a1; ++i) {
      MakeA1(rng, uniform, rec);
      frame.insert(frame.end(), rec, rec + kA1RecordSize);
    }
    frame.push_back(uint8_t(counts.a2));
    for (int i = 0; i < counts.a2; ++i) {
      MakeA2(rng, uniform, rec);
      frame.insert(frame.end(), rec, rec + kA2RecordSize);
    }
    frame.push_back(uint8_t(counts.a3));
    for (int i = 0; i < counts.a3; ++i) {
      MakeA3(rng, uniform, rec);
      frame.insert(frame.end(), rec, rec + kA3RecordSize);
    }
    uint32_t size = uint32_t(FrameLength(cars, counts.a1, counts.a2, counts.a3));
    uint8_t b[4];
    StoreLe32(b, size);
    frame.insert(frame.end(), b, b + 4);
  }

  void BuildHeader(uint32_t length, std::vector<uint8_t>* header) {
    // The working buffer reaches at least to the value table even when a shorter header is wanted;
    // otherwise the unsigned subtraction for the tail below could wrap. The final resize cuts it
    // to the length asked for.
    header->assign(std::max<size_t>(length, size_t(kValueTableOffset)), 0);
    uint8_t* h = header->data();
    const bool random = opt.profile == ReplayProfile::kRandom;
    for (int i = 0; i < kHeaderPrefixSize; ++i) h[i] = uint8_t(rng.Bits32());
    // The marker byte has to agree with the adjustment used for the id bytes. A random byte that
    // happens to equal the marker is therefore replaced when the adjustment is 1.
    if (adjust == 0) {
      h[kSlotAdjustByte] = kSlotAdjustMarker;
    } else if (h[kSlotAdjustByte] == kSlotAdjustMarker) {
      h[kSlotAdjustByte] = 4;
    }
    // Drivers: names of many lengths, attributes up to 126.
    int drivers = random ? int(rng.Below(41)) : std::min(kDriverCount, cars + int(rng.Below(4)));
    // These three breaks alter driver 0, so at least one driver must exist.
    if (Breaks(BreakKind::kNameLength) || Breaks(BreakKind::kNameFill) ||
        Breaks(BreakKind::kAttribute)) {
      drivers = std::max(drivers, 1);
    }
    // Leaves the last two entries unused: the first of them can serve as the end entry, and the
    // stray byte goes into the other.
    if (Breaks(BreakKind::kEndEntry)) drivers = std::min(drivers, kDriverCount - 2);
    static const char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ .-'0123456789";
    const uint32_t length_shift = rng.Below(32);
    for (int i = 0; i < drivers; ++i) {
      uint8_t* d = h + kDriverListOffset + kDriverEntrySize * i;
      // 7 and 32 have no common factor, so 32 drivers in a row would show every length from 0 to
      // 31. With a shift of 0 the lengths begin 0, 7, 14, 21, 28, 3.
      const int name_length = int((uint32_t(i) * 7 + length_shift) % 32);
      for (int k = 0; k < name_length; ++k) {
        // Random names leave out the zero byte, since zero marks the end of a name; the other
        // choice leaves out the zero that closes kLetters.
        d[k] = random ? uint8_t(1 + rng.Below(255))
                      : uint8_t(kLetters[rng.Below(sizeof kLetters - 1)]);
      }
      uint8_t attribute = uint8_t(rng.Below(127));
      if (name_length == 0 && attribute == 0) attribute = 1;  // not the end entry
      d[kDriverNameSize] = attribute;
    }
    uint8_t* first = h + kDriverListOffset;
    // Fills the whole name field, so that no zero is left to end the name.
    if (Breaks(BreakKind::kNameLength)) {
      for (int k = 0; k < kDriverNameSize; ++k) first[k] = uint8_t('A' + k % 26);
    }
    if (Breaks(BreakKind::kNameFill)) {
      // "Abc" ends at the fourth byte, and the 'x' further on breaks the run of zeros after it.
      std::memset(first, 0, kDriverNameSize);
      std::memcpy(first, "Abc", 3);
      first[20] = 'x';
    }
    if (Breaks(BreakKind::kAttribute)) first[kDriverNameSize] = 127;
    if (Breaks(BreakKind::kEndEntry))
      h[kDriverListOffset + kDriverEntrySize * (kDriverCount - 1) + 5] = 'x';

    // The value table mixes zeros and other values; then the tail.
    for (size_t at = kValueTableOffset; at + 4 <= header->size(); at += 4) {
      uint32_t v = 0;
      // The non-zero values are half 1..1000 and half full-size. Setting the lowest bit of the
      // latter keeps them from being zero by chance.
      if (!rng.Percent(random ? 50 : 60))
        v = rng.Percent(50) ? rng.Below(1000) + 1 : rng.Bits32() | 1;
      StoreLe32(h + at, v);
    }
    // Starts after the last whole value: a table area of 10 bytes holds two values, and its last
    // two bytes are filled here.
    for (size_t at = kValueTableOffset + (header->size() - kValueTableOffset) / 4 * 4;
         at < header->size(); ++at) {
      h[at] = uint8_t(rng.Bits32());
    }
    header->resize(length);
  }
};

// Returns false so that a caller can report and leave in one statement. A null error just drops
// the message.
bool Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

}  // namespace

// Built on the first call and kept, so the reference stays valid. kNone has no row, which is why
// ParseBreakKind handles "none" itself.
const std::vector<BreakKindInfo>& BreakKinds() {
  static const std::vector<BreakKindInfo> kinds = {
      {BreakKind::kFrameDataLength, "frame-data-length",
       "frame_data_length one less than the frames hold", "file length"},
      {BreakKind::kTrailingBytes, "trailing-bytes", "five bytes after the last frame",
       "file length"},
      {BreakKind::kHeaderLengthSmall, "header-length-small", "header_length 1351",
       "header_length 1351"},
      {BreakKind::kHeaderLengthLarge, "header-length-large", "header_length 32768",
       "header_length 32768"},
      {BreakKind::kCarCount, "car-count", "car_count 64", "car_count 64"},
      {BreakKind::kNameLength, "name-length", "driver 0 has a name of 32 characters",
       "name has 32 characters"},
      {BreakKind::kNameFill, "name-fill", "driver 0's name is not zero-filled after its end",
       "name not zero-filled"},
      {BreakKind::kAttribute, "attribute", "driver 0 has attribute 127",
       "attribute 127 is above 126"},
      {BreakKind::kEndEntry, "end-entry", "a non-zero byte in an entry after the end entry",
       "not zero after the end entry"},
      {BreakKind::kEmptyEntry, "empty-entry",
       "an empty entry other than 01 00 00 00 39 D2 00 00 00", "empty entry at position"},
      {BreakKind::kRecordSize, "record-size", "a record_size one more than its frame's length",
       "record_size"},
      {BreakKind::kSlotRange, "slot-range", "an id byte naming a slot beyond the car count",
       "names no slot"},
      {BreakKind::kSlotTwice, "slot-twice", "one slot named twice in a frame", "appears twice"},
      {BreakKind::kOrder, "order", "a frame without a tie whose cars are not in ascending FieldA",
       "cars not in ascending order of position"},
      {BreakKind::kEmptyNotLast, "empty-not-last",
       "a frame without a tie with an empty entry before a car",
       "empty entry before a present car"},
  };
  return kinds;
}

// An unknown name returns false and leaves *kind as it was.
bool ParseBreakKind(const std::string& name, BreakKind* kind) {
  if (name == "none") {
    *kind = BreakKind::kNone;
    return true;
  }
  for (const BreakKindInfo& info : BreakKinds()) {
    if (name == info.name) {
      *kind = info.kind;
      return true;
    }
  }
  return false;
}

// Compares with ProfileName, so each spelling is written only once. A new profile has to be added
// to the list here as well.
bool ParseProfile(const std::string& name, ReplayProfile* profile) {
  for (ReplayProfile p : {ReplayProfile::kRace, ReplayProfile::kStill, ReplayProfile::kRandom,
                          ReplayProfile::kRough, ReplayProfile::kTies, ReplayProfile::kEvents}) {
    if (name == ProfileName(p)) {
      *profile = p;
      return true;
    }
  }
  return false;
}

const char* ProfileName(ReplayProfile profile) {
  switch (profile) {
    case ReplayProfile::kRace:
      return "race";
    case ReplayProfile::kStill:
      return "still";
    case ReplayProfile::kRandom:
      return "random";
    case ReplayProfile::kRough:
      return "rough";
    case ReplayProfile::kTies:
      return "ties";
    case ReplayProfile::kEvents:
      return "events";
  }
  return "?";
}

// Returns false with a message when an option is out of range, when the size or the break cannot
// be met, or when the sink fails. The option checks come before any output, but a failure during
// the frames can leave part of a replay in the sink. A bytes value of 0 or more takes precedence
// over frames.
bool GenerateReplay(const GeneratorOptions& options, lpk::core::ByteSink sink, std::string* error) {
  Generator g(options);
  if (options.cars < 0 || options.cars > int(kMaxCarCount))
    return Fail(error, "--cars must be 0..63");
  if (options.header_length < kMinHeaderLength || options.header_length > kMaxHeaderLength) {
    return Fail(error, "--header-length must be 1352..32767");
  }
  if (options.slot_adjust != 0 && options.slot_adjust != 1)
    return Fail(error, "--slot-adjust must be 0 or 1");
  if (options.bytes < 0 && options.frames < 0) return Fail(error, "--frames must not be negative");

  g.cars = options.cars;
  g.adjust = options.slot_adjust;
  uint32_t header_length = options.header_length;
  // The option itself has already passed its check, so these lengths just outside the limits can
  // come only from a break, as can the 64 cars below.
  if (g.Breaks(BreakKind::kHeaderLengthSmall)) header_length = 1351;
  if (g.Breaks(BreakKind::kHeaderLengthLarge)) header_length = 32768;
  if (g.Breaks(BreakKind::kCarCount)) g.cars = 64;

  const int64_t entry_bytes = 9 * int64_t(g.cars);
  // The least a frame can take: with 8 cars, 72 bytes of entries and 7 more, so 79.
  const int64_t empty_frame = entry_bytes + 7;
  // The frame data length: from the size asked for, or summed over the counts.
  int64_t frame_bytes = 0;
  int64_t frames = options.frames;
  if (options.bytes >= 0) {
    frame_bytes = options.bytes - kPreambleSize - int64_t(header_length);
    if (frame_bytes < 0) return Fail(error, "--bytes is smaller than the preamble and the header");
    Counts fill;
    // Any 72 bytes or more beyond an empty frame can be filled with events, so only smaller sizes
    // have to be tried with FillCounts. No frame data at all is fine and gives a replay without
    // frames.
    if (frame_bytes != 0 && frame_bytes < empty_frame + 72 &&
        (frame_bytes < empty_frame || !FillCounts(frame_bytes - empty_frame, &fill))) {
      return Fail(error, "no replay of exactly that many bytes can be made with this car count");
    }
    if (frame_bytes > 0x7FFFFFFF) return Fail(error, "--bytes is too large");
    // An estimate of the number of frames, for the break frame.
    const int64_t event_bytes = options.profile == ReplayProfile::kRandom   ? 80
                                : options.profile == ReplayProfile::kEvents ? 250
                                : options.profile == ReplayProfile::kStill  ? 1
                                                                            : 12;
    // With 8 cars in a race a frame is taken as 79 + 12 = 91 bytes, so 91000 bytes count as 1000
    // frames. The true number may differ, which the check of break_done after the loop allows for.
    frames = frame_bytes / (empty_frame + event_bytes);
  } else {
    // A copy of the stream: the loop that writes the frames later draws the same counts again from
    // the original, so this sum is exactly what will be written.
    Rng counts(g.count_rng);
    for (int64_t f = 0; f < frames; ++f)
      frame_bytes += empty_frame + DrawCounts(counts, options.profile).Bytes();
    if (frame_bytes > 0x7FFFFFFF) return Fail(error, "--frames is too large");
  }

  // Frame-level breaks need a frame after the first with two cars.
  const BreakKind k = options.break_kind;
  const bool frame_break = k == BreakKind::kEmptyEntry || k == BreakKind::kRecordSize ||
                           k == BreakKind::kSlotRange || k == BreakKind::kSlotTwice ||
                           k == BreakKind::kOrder || k == BreakKind::kEmptyNotLast;
  if (frame_break) {
    // A wrong record size needs no car, a slot out of range needs one, and the others need two.
    // The breaks around empty entries need one car more, whose place can stay empty.
    const int needed = (k == BreakKind::kRecordSize) ? 0 : (k == BreakKind::kSlotRange) ? 1 : 2;
    const int needed_cars =
        (k == BreakKind::kEmptyEntry || k == BreakKind::kEmptyNotLast) ? needed + 1 : needed;
    if (g.cars < needed_cars) return Fail(error, "this --break kind needs more cars");
    if (frames < 2) return Fail(error, "this --break kind needs at least two frames");
    // The middle frame, but never frame 0, whose order is free and would hide a wrong order. Two
    // frames give frame 1.
    g.break_frame = std::max<int64_t>(1, frames / 2);
  }
  // With no frame data, one byte less would wrap round in the unsigned length field, and there
  // would be no last frame for extra bytes to follow.
  if ((k == BreakKind::kFrameDataLength || k == BreakKind::kTrailingBytes) && frame_bytes == 0) {
    return Fail(error, "this --break kind needs at least one frame");
  }

  Output out(sink);
  ReplayPreamble preamble;
  preamble.header_length = header_length;
  preamble.frame_data_length = uint32_t(frame_bytes - (k == BreakKind::kFrameDataLength ? 1 : 0));
  // Drawn before the header and the cars, from the same stream as both.
  preamble.opaque_value = g.rng.Bits32();
  preamble.car_count = uint32_t(g.cars);
  uint8_t pre[kPreambleSize];
  preamble.Store(pre);
  out.Put(pre, kPreambleSize);
  {
    std::vector<uint8_t> header;
    g.BuildHeader(header_length, &header);
    out.Put(header.data(), header.size());
  }

  g.StartCars();
  // Counts down to exactly 0: either the sizes were summed beforehand or the last frame is made to
  // fit.
  int64_t left = frame_bytes;
  for (int64_t f = 0; left > 0; ++f) {
    g.frame.clear();
    g.MakeEntries(f);
    g.frame.insert(g.frame.end(), g.entries.begin(), g.entries.end());
    Counts counts = DrawCounts(g.count_rng, options.profile);
    int64_t size = empty_frame + counts.Bytes();
    // If what remains after this frame might be too small for a frame of its own, this frame takes
    // all of it. With 8 cars, 200 bytes left and a size of 79, the remaining 121 are fewer than 79
    // + 72. So this frame holds all 200, and FillCounts turns the 121 beyond an empty frame into
    // eight a2 and five a3.
    if (options.bytes >= 0 && size != left && left - size < empty_frame + 72) {
      // The last frame fills the size exactly.
      if (!FillCounts(left - empty_frame, &counts))
        return Fail(error, "internal: cannot fill the last frame");
      size = left;
    }
    g.MakeEvents(counts);
    if (f == g.break_frame && k == BreakKind::kRecordSize) {
      // The record size is the last four bytes of the frame. Only the stored number changes; the
      // frame keeps its length.
      StoreLe32(g.frame.data() + g.frame.size() - 4, uint32_t(size + 1));
      g.break_done = true;
    }
    out.Put(g.frame.data(), g.frame.size());
    left -= size;
    // The sink is called only when a block fills up, so a failure may show some frames late;
    // testing here still ends a long run early.
    if (!out.ok()) return Fail(error, "writing the replay failed");
  }
  // Reached when the estimate put the break frame beyond the real end.
  if (frame_break && !g.break_done)
    return Fail(error, "the replay is too short for this --break kind");
  if (k == BreakKind::kTrailingBytes) {
    const uint8_t extra[5] = {0, 0, 0, 0, 0};
    out.Put(extra, sizeof extra);
  }
  // Sends the last partial block. This can fail as well, so ok() is tested once more.
  out.Flush();
  if (!out.ok()) return Fail(error, "writing the replay failed");
  return true;
}

bool GenerateReplayBytes(const GeneratorOptions& options, std::vector<uint8_t>* out,
                         std::string* error) {
  // Earlier content is dropped before the options are checked, so after a failure out is empty or
  // holds the part written so far.
  out->clear();
  return GenerateReplay(options, SinkOf(out), error);
}
