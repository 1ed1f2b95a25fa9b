/*
 * Picks the decoder's loop build from a processor check made once, on the first query, and a flag
 * that may change between queries. The flag can only veto the fast build, never enable it where
 * the instructions are lacking.
 */
#include "codec/hot_loops.h"

#include <atomic>

namespace lpk::core {

namespace {

std::atomic<bool> portable_forced{false};

bool ProcessorHasFastLoops() {
#if LPK_HOT_LOOP_BUILDS
  __builtin_cpu_init();
  return __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#else
  return false;
#endif
}

}  // namespace

HotLoops HotLoopsInUse() {
  static const bool has_fast = ProcessorHasFastLoops();
  return has_fast && !portable_forced.load(std::memory_order_relaxed) ? HotLoops::kFast
                                                                      : HotLoops::kPortable;
}

void UseHotLoops(HotLoops loops) {
  portable_forced.store(loops == HotLoops::kPortable, std::memory_order_relaxed);
}

}  // namespace lpk::core
