// Which build of the decoder's hot loops runs. On x86-64 (outside Windows)
// the frame loop is compiled twice: for every processor, and for those with
// the bit-manipulation instructions (shifts by a register without the flags
// and count registers, which the bit reader does all the time) and AVX2. The
// second runs where the processor has them. Both give the same bytes; the
// tests run under each (UseHotLoops).
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#define LPK_HOT_LOOP_BUILDS 1
#define LPK_HOT_LOOP_TARGET "bmi,bmi2,avx2,popcnt"
#else
#define LPK_HOT_LOOP_BUILDS 0
#endif

namespace lpk::core {

enum class HotLoops { kPortable, kFast };

// The build that runs: kFast where this build has it and the processor has
// its instructions, unless UseHotLoops(kPortable) was called.
HotLoops HotLoopsInUse();
// For the tests: kPortable makes every later decode run the portable build;
// kFast gives the choice back to the processor.
void UseHotLoops(HotLoops loops);

}  // namespace lpk::core
