// codec_bench: the speed of the replay codec on one core and its packed/raw
// ratio, on replays from the generator, all in memory (no file system).
//
// Usage: codec_bench [--bytes N] [--repeat N] [--seed N] [--profile P]
//   --bytes N    size of each replay (default 10000000)
//   --repeat N   runs of each direction; the fastest counts (default 5)
//   --seed N     generator seed (default 1)
//   --profile P  only this profile (race, still, random, rough, ties or events;
//                default race, still and random)
// Prints, for the race, still and random profiles: the packed/raw ratio and
// encode and decode speed in MB of replay per second (1 MB = 10^6 bytes).
// Every run's decoded bytes are compared with the replay.
// For profiling: CODEC_BENCH_VERBOSE=1 prints every run's time, and
// CODEC_BENCH_DECODE_REPEAT=N runs the decoder N times (instead of --repeat).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_args.h"
#include "lpk/codec.h"
#include "tools/replaygen.h"

int main(int argc, char** argv) {
  BenchArgs args;
  if (!ReadBenchArgs(argc, argv, "codec_bench", &args)) return 2;
  const int64_t bytes = args.bytes;
  const int repeat = args.repeat;
  const uint64_t seed = args.seed;

  std::printf("%-8s %12s %12s %8s %12s %12s\n", "profile", "raw bytes", "packed", "ratio",
              "encode MB/s", "decode MB/s");
  // Without --profile the three main ones; with it any of the generator's.
  for (ReplayProfile profile :
       {ReplayProfile::kRace, ReplayProfile::kStill, ReplayProfile::kRandom, ReplayProfile::kRough,
        ReplayProfile::kTies, ReplayProfile::kEvents}) {
    if (args.one_profile ? profile != args.profile
                         : !(profile == ReplayProfile::kRace || profile == ReplayProfile::kStill ||
                             profile == ReplayProfile::kRandom)) {
      continue;
    }
    GeneratorOptions options;
    options.seed = seed;
    options.bytes = bytes;
    options.profile = profile;
    std::vector<uint8_t> replay;
    std::string error;
    if (!GenerateReplayBytes(options, &replay, &error)) {
      std::fprintf(stderr, "codec_bench: %s\n", error.c_str());
      return 1;
    }

    std::vector<uint8_t> packed;
    packed.reserve(replay.size() + replay.size() / 4 + 4096);
    double best_encode = 1e30;
    for (int r = 0; r < repeat; ++r) {
      packed.clear();
      lpk::core::MemorySource source{replay.data(), replay.size()};
      uint32_t packed_size = 0;
      const auto start = std::chrono::steady_clock::now();
      const lpk::core::Status status = lpk::core::EncodeReplay(
          lpk::core::SourceOf(&source), int64_t(replay.size()), lpk::core::SinkOf(&packed),
          lpk::core::ProgressSink{}, &packed_size);
      const double t = Seconds(start);
      if (!status.ok()) {
        std::fprintf(stderr, "codec_bench: encoding failed at stage %d %s\n", int(status.stage),
                     status.condition.c_str());
        return 1;
      }
      if (t < best_encode) best_encode = t;
      if (std::getenv("CODEC_BENCH_VERBOSE")) std::fprintf(stderr, "encode %.4f s\n", t);
    }

    std::vector<uint8_t> back;
    back.reserve(replay.size());
    double best_decode = 1e30;
    const int decode_repeat = std::getenv("CODEC_BENCH_DECODE_REPEAT")
                                  ? std::atoi(std::getenv("CODEC_BENCH_DECODE_REPEAT"))
                                  : repeat;
    for (int r = 0; r < decode_repeat; ++r) {
      back.clear();
      lpk::core::MemorySource source{packed.data(), packed.size()};
      const auto start = std::chrono::steady_clock::now();
      const lpk::core::Status status = lpk::core::DecodeEntry(
          lpk::core::SourceOf(&source), uint32_t(packed.size()), int64_t(replay.size()),
          lpk::core::SinkOf(&back), lpk::core::ProgressSink{});
      const double t = Seconds(start);
      if (!status.ok() || back != replay) {
        std::fprintf(stderr, "codec_bench: decoding failed at stage %d\n", int(status.stage));
        return 1;
      }
      if (t < best_decode) best_decode = t;
      if (std::getenv("CODEC_BENCH_VERBOSE")) std::fprintf(stderr, "decode %.4f s\n", t);
    }
    const double mb = double(replay.size()) / 1e6;
    std::printf("%-8s %12zu %12zu %8.4f %12.1f %12.1f\n", ProfileName(profile), replay.size(),
                packed.size(), double(packed.size()) / double(replay.size()), mb / best_encode,
                mb / best_decode);
  }
  return 0;
}
