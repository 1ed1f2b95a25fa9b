// chain_floor: how close the decoder comes to the serial chain of its bit
// stream. Each code's position depends on the length of the code before it,
// so no decoder of this stream can be faster than a loop that does nothing
// but find the length of one code after another.
//
// Usage: chain_floor [--bytes N] [--repeat N] [--seed N] [--profile P]
//   --bytes N    size of each replay (default 10000000)
//   --repeat N   timed runs of each loop; the fastest counts (default 7)
//   --seed N     generator seed (default 1)
//   --profile P  only this profile (default: race, rough, ties, events, random)
//
// For each replay from the generator it prints, in nanoseconds per position
// record:
// - floor: a loop over the position-record codes of the replay (FieldA to
//   FieldD of every record after the raw frames, coded as the packer codes
//   them, in the packed stream's bit order) that only walks the code
//   lengths, in two ways:
//   - bits at the bottom: a 64-bit accumulator whose low bits are the unread
//     ones, topped up a 32-bit word at a time without a branch, and one table
//     look-up for the FieldA and FieldB codes of a record when both are short;
//   - bits at the top: the unread bits at the top of the register, as the
//     decoder keeps them, each record's first look-up made from the bits at
//     hand before the last top-up is merged in;
// - decoder: the whole decoder over the replay's real packed stream, in
//   memory, divided by the number of position records in the replay (event
//   records, headers and frame codes included in its time);
// - the ratio of the decoder to the lower of the two floors.
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_args.h"
#include "codec/replay.h"
#include "lpk/codec.h"
#include "tools/replaygen.h"

using namespace lpk::core;

namespace {

// ---- The position-record codes of a replay ------------------------------------------

// Bits put most significant first, cut into 32-bit words stored
// little-endian: the packed stream's format.
struct Bits {
  std::vector<uint8_t> bytes;
  uint64_t acc = 0;
  int n = 0;
  uint64_t total = 0;
  void Put(uint32_t value, int width) {
    acc = (acc << width) | (uint64_t(value) & ((uint64_t(1) << width) - 1));
    n += width;
    total += uint64_t(width);
    if (n >= 32) {
      n -= 32;
      const uint32_t word = uint32_t(acc >> n);
      for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(word >> (8 * i)));
    }
  }
  void Finish() {
    const uint64_t coded = total;
    if (n != 0) Put(0, 32 - n);
    total = coded;
    // Room for the walk's word reads past the last code.
    bytes.insert(bytes.end(), 16, 0);
  }
};

void PutPredicted(Bits* bits, int32_t residual, int escape_width) {
  const int32_t magnitude = residual < 0 ? -residual : residual;
  if (residual == 0) {
    bits->Put(0, 1);
  } else if (magnitude <= 3) {
    bits->Put(14, magnitude + 1);
    bits->Put(residual < 0 ? 1 : 0, 1);
  } else {
    bits->Put(15, 4);
    bits->Put(uint32_t(residual), escape_width);
  }
}

struct SlotState {
  int32_t a[3] = {0, 0, 0};  // h1, h2, h3
  int32_t b[3] = {0, 0, 0};
  int32_t c = 0;
  int32_t d = 0;
};

void Shift(int32_t* h, int32_t x) {
  h[2] = h[1];
  h[1] = h[0];
  h[0] = x;
}

// The codes of every position record after the first three frames, whose
// FieldA and FieldB are raw; *records is their number, *all_records that
// of every position record of the replay.
Bits PositionCodes(const std::vector<uint8_t>& replay, int64_t* records, int64_t* all_records) {
  Bits bits;
  const ReplayPreamble pre = ReplayPreamble::Load(replay.data());
  const int cars = int(pre.car_count);
  const int adjust = replay[kPreambleSize + kSlotAdjustByte] == kSlotAdjustMarker ? 0 : 1;
  std::vector<SlotState> slot(static_cast<size_t>(cars));
  *records = 0;
  *all_records = 0;
  size_t at = kPreambleSize + pre.header_length;
  for (int64_t frame = 0; at < replay.size(); ++frame) {
    for (int i = 0; i < cars; ++i, at += kCarEntrySize) {
      const uint8_t* e = &replay[at];
      if (std::memcmp(e, kEmptyEntryBytes, kCarEntrySize) == 0) continue;
      SlotState& s = slot[size_t(e[0] / 2 - adjust)];
      const int32_t a = int32_t(LoadLe24(e + 1));
      const int32_t b = int16_t(LoadLe16(e + 4));
      const int32_t c = int32_t(LoadLe16(e + 6));
      const int32_t d = e[8];
      ++*all_records;
      if (frame >= 3) {
        ++*records;
        PutPredicted(&bits, a - (3 * s.a[0] - 3 * s.a[1] + s.a[2]), 24);
        PutPredicted(&bits, b - (3 * s.b[0] - 3 * s.b[1] + s.b[2]), 16);
        const int32_t dc = c - s.c;
        if (dc >= -63 && dc <= 63) {
          bits.Put(0, 1);
          bits.Put(uint32_t(dc), 7);
        } else {
          bits.Put(1, 1);
          bits.Put(uint32_t(dc), 16);
        }
        const int32_t dd = d - s.d;
        if (dd == 0) {
          bits.Put(0, 1);
        } else if (dd == 1 || dd == -1) {
          bits.Put(2, 2);
          bits.Put(dd < 0 ? 1 : 0, 1);
        } else {
          bits.Put(3, 2);
          bits.Put(uint32_t(dd), 8);
        }
      }
      Shift(s.a, a);
      Shift(s.b, b);
      s.c = c;
      s.d = d;
    }
    for (int size : {kA1RecordSize, kA2RecordSize, kA3RecordSize})
      at += 1 + size_t(size) * replay[at];
    at += 4;
  }
  bits.Finish();
  return bits;
}

// ---- The walk ------------------------------------------------------------------------

// Length of a predicted code by its first 5 bits: 1, 3, 4, 5, or 4 + the
// escape's width.
constexpr int PredictedLength(uint32_t top5, int escape_width) {
  return (top5 & 0x10) == 0      ? 1
         : (top5 & 0x18) == 0x10 ? 3
         : (top5 & 0x1C) == 0x18 ? 4
         : (top5 & 0x1E) == 0x1C ? 5
                                 : 4 + escape_width;
}

// FieldA's and FieldB's codes together by their first 10 bits when both are
// short, else 0.
struct PairTable {
  uint8_t length[1024];
  constexpr PairTable() : length() {
    for (uint32_t i = 0; i < 1024; ++i) {
      const int a = PredictedLength(i >> 5, 24);
      const int b = a > 5 ? 99 : PredictedLength(((i << a) & 1023) >> 5, 16);
      length[i] = uint8_t(a + b <= 10 ? a + b : 0);
    }
  }
};
constexpr PairTable kPair;

// Walks `records` records' code lengths; returns the bits walked.
[[gnu::noinline]] uint64_t WalkLengths(const uint8_t* buf, int64_t records) {
  uint64_t acc = 0;
  int n = 0;
  size_t pos = 0;
  auto refill = [&]() {  // branch-free: the next word is taken when fewer than 32 bits are left
    uint32_t word;
    std::memcpy(&word, buf + pos, 4);
    if constexpr (std::endian::native != std::endian::little) word = __builtin_bswap32(word);
    const uint32_t low = uint32_t(n < 32);
    const int shift = int(low << 5);
    acc = (acc << shift) | uint64_t(word & (0u - low));
    pos += size_t(low << 2);
    n += shift;
  };
  auto refill_long = [&]() {
    if (n < 32) {
      uint32_t word;
      std::memcpy(&word, buf + pos, 4);
      if constexpr (std::endian::native != std::endian::little) word = __builtin_bswap32(word);
      acc = (acc << 32) | word;
      pos += 4;
      n += 32;
    }
  };
  auto peek = [&](int width) { return uint32_t(acc >> (n - width)) & ((1u << width) - 1); };
  for (int64_t r = 0; r < records; ++r) {
    refill();
    const int pair = kPair.length[peek(10)];
    if (pair != 0) {
      n -= pair;
    } else {
      n -= PredictedLength(peek(5), 24);
      refill_long();
      n -= PredictedLength(peek(5), 16);
      refill_long();
    }
    n -= peek(1) ? 17 : 8;  // FieldC
    if (n < 10) refill_long();
    const uint32_t d = peek(2);  // FieldD
    n -= d < 2 ? 1 : d == 2 ? 3 : 10;
  }
  return 8 * uint64_t(pos) - uint64_t(n);
}

// The same walk with the unread bits at the top of the register, as the
// decoder keeps them: each record's first look-up is made from the bits
// at hand before the last refill is merged in, which takes the refill off
// the chain from one record to the next.
[[gnu::noinline]] uint64_t WalkLengthsLeading(const uint8_t* buf, int64_t records) {
  uint64_t bits = 0;  // the n unread bits, the next one at bit 63
  int n = 0;
  size_t pos = 0;
  auto word_at = [&]() {
    uint32_t word;
    std::memcpy(&word, buf + pos, 4);
    if constexpr (std::endian::native != std::endian::little) word = __builtin_bswap32(word);
    return uint64_t(word);
  };
  auto top_up = [&]() {
    if (n < 32) {
      bits |= word_at() << (32 - n);
      pos += 4;
      n += 32;
    }
  };
  auto skip = [&](int width) {
    bits <<= width;
    n -= width;
  };
  auto top = [&](int width) { return uint32_t(bits >> (64 - width)); };
  top_up();
  uint64_t peek = bits;
  for (int64_t r = 0; r < records; ++r) {
    const int pair = kPair.length[peek >> 54];
    if (pair != 0) {
      skip(pair);
    } else {
      skip(PredictedLength(top(5), 24));
      top_up();
      skip(PredictedLength(top(5), 16));
      top_up();
    }
    if (top(1) != 0) {  // FieldC
      top_up();
      skip(17);
    } else {
      skip(8);
    }
    const uint32_t d = top(2);  // FieldD
    if (d == 3) {
      skip(10);
      top_up();
    } else {
      skip(d < 2 ? 1 : 3);
    }
    peek = bits;
    const uint32_t take = uint32_t(n < 32);  // branch-free, as in the decoder
    bits |= (word_at() & (0u - uint64_t(take))) << ((32 - n) & 63);
    pos += size_t(take << 2);
    n += int(take << 5);
  }
  return 8 * uint64_t(pos) - uint64_t(n);
}

// ---- Timing ----------------------------------------------------------------------------

bool Pack(const std::vector<uint8_t>& replay, std::vector<uint8_t>* packed) {
  packed->reserve(replay.size() + replay.size() / 4 + 4096);
  MemorySource source{replay.data(), replay.size()};
  uint32_t packed_size = 0;
  return EncodeReplay(SourceOf(&source), int64_t(replay.size()), SinkOf(packed), ProgressSink{},
                      &packed_size)
      .ok();
}

// The fastest of `repeat` decodes, checked against the replay; < 0 on a failure.
double TimeDecoder(const std::vector<uint8_t>& replay, const std::vector<uint8_t>& packed,
                   int repeat) {
  std::vector<uint8_t> back;
  back.reserve(replay.size());
  double best = 1e30;
  for (int r = 0; r < repeat; ++r) {
    back.clear();
    MemorySource source{packed.data(), packed.size()};
    const auto start = std::chrono::steady_clock::now();
    const Status status = DecodeEntry(SourceOf(&source), uint32_t(packed.size()),
                                      int64_t(replay.size()), SinkOf(&back), ProgressSink{});
    const double t = Seconds(start);
    if (!status.ok() || back != replay) return -1;
    if (t < best) best = t;
  }
  return best;
}

// The fastest of `repeat` walks; < 0 when a walk does not cover the codes exactly.
using Walk = uint64_t (*)(const uint8_t*, int64_t);
double TimeWalk(Walk walk, const Bits& codes, int64_t records, int repeat) {
  double best = 1e30;
  for (int r = 0; r < repeat; ++r) {
    const auto start = std::chrono::steady_clock::now();
    const uint64_t walked = walk(codes.bytes.data(), records);
    const double t = Seconds(start);
    if (walked != codes.total) return -1;
    if (t < best) best = t;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  BenchArgs args;
  args.repeat = 7;
  if (!ReadBenchArgs(argc, argv, "chain_floor", &args)) return 2;
  const int64_t bytes = args.bytes;
  const int repeat = args.repeat;
  const uint64_t seed = args.seed;
  std::vector<ReplayProfile> profiles = {ReplayProfile::kRace, ReplayProfile::kRough,
                                         ReplayProfile::kTies, ReplayProfile::kEvents,
                                         ReplayProfile::kRandom};
  if (args.one_profile) profiles = {args.profile};

  std::printf(
      "| Replay | Position records | Floor, bits at the bottom (ns/record) | Floor, bits at the "
      "top (ns/record) | Decoder (ns/record) | Decoder / lower floor |\n");
  std::printf("|---|---:|---:|---:|---:|---:|\n");
  for (ReplayProfile profile : profiles) {
    GeneratorOptions options;
    options.seed = seed;
    options.bytes = bytes;
    options.profile = profile;
    std::vector<uint8_t> replay;
    std::string error;
    if (!GenerateReplayBytes(options, &replay, &error)) {
      std::fprintf(stderr, "chain_floor: %s\n", error.c_str());
      return 1;
    }
    int64_t records = 0, all_records = 0;
    const Bits codes = PositionCodes(replay, &records, &all_records);
    std::vector<uint8_t> packed;
    if (!Pack(replay, &packed)) {
      std::fprintf(stderr, "chain_floor: the %s replay could not be packed\n",
                   ProfileName(profile));
      return 1;
    }
    const double walk = TimeWalk(WalkLengths, codes, records, repeat);
    const double walk_leading = TimeWalk(WalkLengthsLeading, codes, records, repeat);
    const double decode = TimeDecoder(replay, packed, repeat);
    if (walk < 0 || walk_leading < 0 || decode < 0) {
      std::fprintf(stderr, "chain_floor: the %s %s\n", ProfileName(profile),
                   decode < 0 ? "replay did not come back unchanged"
                              : "walk did not end where its codes end");
      return 1;
    }
    const double floor_ns = walk * 1e9 / double(records);
    const double leading_ns = walk_leading * 1e9 / double(records);
    const double decoder_ns = decode * 1e9 / double(all_records);
    const double lower_ns = floor_ns < leading_ns ? floor_ns : leading_ns;
    std::printf("| %s, %d cars, %.0f MB | %lld | %.2f | %.2f | %.2f | %.2f× |\n",
                ProfileName(profile), options.cars, double(replay.size()) / 1e6,
                static_cast<long long>(all_records), floor_ns, leading_ns, decoder_ns,
                decoder_ns / lower_ns);
  }
  return 0;
}
