// A small, seeded maker of replays that keep every condition under which a
// replay comes back byte for byte: cars written in strictly ascending FieldA
// with the empty entries after them, fixed empty-entry bytes, exact record
// sizes, a zero-filled driver list. Used for seed corpora and for the tests
// that need replays of a given size without depending on the generator tool.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace synthetic {

using Bytes = std::vector<uint8_t>;

struct ReplayShape {
  uint32_t seed = 1;
  int cars = 6;                 // 0..63
  int64_t frame_bytes = 20000;  // at least this many bytes of frames
  uint32_t header_length = 2954;
  bool slot_adjust_marker = true;  // header byte 4 is 5 (slot adjustment 0)
  int max_events = 2;              // per section and frame, 0..255
};

inline void PutLe(Bytes* out, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) out->push_back(uint8_t(value >> (8 * i)));
}

inline Bytes MakeReplay(const ReplayShape& shape) {
  std::mt19937 random(shape.seed);
  auto below = [&](uint32_t n) { return n == 0 ? 0u : uint32_t(random() % n); };

  Bytes header(shape.header_length, 0);
  for (int i = 0; i < 32; ++i) header[i] = uint8_t(random());
  header[4] = shape.slot_adjust_marker ? 5 : 7;
  const int drivers = shape.cars < 40 ? shape.cars : 39;
  for (int d = 0; d < drivers; ++d) {
    uint8_t* entry = header.data() + 32 + 33 * d;
    int length = 3 + int(below(12));
    for (int c = 0; c < length; ++c) entry[c] = uint8_t('a' + below(26));
    entry[32] = uint8_t(1 + below(126));
  }
  for (size_t i = 1352; i < header.size(); ++i) {
    header[i] = below(4) == 0 ? uint8_t(random()) : 0;
  }

  const int cars = shape.cars;
  const int adjust = shape.slot_adjust_marker ? 0 : 1;
  std::vector<uint32_t> lap(size_t(cars), 0);
  std::vector<int32_t> speed(size_t(cars), 0);
  for (int s = 0; s < cars; ++s) {
    lap[size_t(s)] = 1000 + 5000 * uint32_t(s);
    speed[size_t(s)] = int32_t(50 + below(40));
  }

  Bytes frames;
  while (int64_t(frames.size()) < shape.frame_bytes) {
    const size_t frame_start = frames.size();
    // Advance every car; a few sit out a frame now and then.
    std::vector<int> present;
    for (int s = 0; s < cars; ++s) {
      lap[size_t(s)] = (lap[size_t(s)] + uint32_t(speed[size_t(s)])) & 0xFFFFFF;
      speed[size_t(s)] += int32_t(below(5)) - 2;
      if (speed[size_t(s)] < 10) speed[size_t(s)] = 10;
      if (below(40) != 0 || s == 0) present.push_back(s);
    }
    // Strictly ascending FieldA: sort, then drop any car that ties.
    std::sort(present.begin(), present.end(),
              [&](int a, int b) { return lap[size_t(a)] < lap[size_t(b)]; });
    std::vector<int> order;
    for (int s : present) {
      if (!order.empty() && lap[size_t(order.back())] == lap[size_t(s)]) continue;
      order.push_back(s);
    }
    for (int s : order) {
      // Id 1 marks an empty entry, so slot 0 without adjustment keeps flag 0.
      const uint32_t flag = (s + adjust == 0) ? 0 : below(2);
      frames.push_back(uint8_t(2 * (s + adjust) + flag));
      PutLe(&frames, lap[size_t(s)], 3);
      PutLe(&frames, uint32_t(int16_t(speed[size_t(s)] * 3)), 2);
      PutLe(&frames, 400 + below(3), 2);
      frames.push_back(uint8_t(below(3)));
    }
    for (size_t i = order.size(); i < size_t(cars); ++i) {
      const uint8_t empty[9] = {0x01, 0x00, 0x00, 0x00, 0x39, 0xD2, 0x00, 0x00, 0x00};
      frames.insert(frames.end(), empty, empty + 9);
    }
    const int sizes[3] = {14, 7, 13};
    int counts[3];
    for (int k = 0; k < 3; ++k) {
      counts[k] = below(3) == 0 ? int(below(uint32_t(shape.max_events) + 1)) : 0;
      frames.push_back(uint8_t(counts[k]));
      for (int e = 0; e < counts[k]; ++e) {
        for (int b = 0; b < sizes[k]; ++b) {
          frames.push_back(below(3) == 0 ? uint8_t(random()) : uint8_t(b));
        }
      }
    }
    PutLe(&frames, uint32_t(frames.size() - frame_start + 4), 4);
  }

  Bytes replay;
  PutLe(&replay, shape.header_length, 4);
  PutLe(&replay, uint32_t(frames.size()), 4);
  PutLe(&replay, random(), 4);
  PutLe(&replay, uint32_t(cars), 4);
  replay.insert(replay.end(), header.begin(), header.end());
  replay.insert(replay.end(), frames.begin(), frames.end());
  return replay;
}

}  // namespace synthetic
