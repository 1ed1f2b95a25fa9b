// What the in-memory benchmarks share: their command line (--bytes, --repeat,
// --seed, --profile) and a stopwatch.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/replaygen.h"

struct BenchArgs {
  int64_t bytes = 10000000;
  int repeat = 5;
  uint64_t seed = 1;
  bool one_profile = false;  // --profile given: only `profile` runs
  ReplayProfile profile = ReplayProfile::kRace;
};

// Reads the options over the defaults already in *args; false, with the
// message printed, for an unknown profile.
inline bool ReadBenchArgs(int argc, char** argv, const char* program, BenchArgs* args) {
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--bytes") == 0) args->bytes = std::atoll(argv[i + 1]);
    else if (std::strcmp(argv[i], "--repeat") == 0) args->repeat = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--seed") == 0)
      args->seed = std::strtoull(argv[i + 1], nullptr, 10);
    else if (std::strcmp(argv[i], "--profile") == 0) {
      if (!ParseProfile(argv[i + 1], &args->profile)) {
        std::fprintf(stderr, "%s: unknown profile %s\n", program, argv[i + 1]);
        return false;
      }
      args->one_profile = true;
    }
  }
  if (args->repeat < 1) args->repeat = 1;
  return true;
}

inline double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
