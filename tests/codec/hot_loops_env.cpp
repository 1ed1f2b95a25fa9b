// LAPPAK_PORTABLE_LOOPS=1 runs every decode of the codec tests on the
// portable build of the hot loops; CTest runs the suite once so and once
// with the processor's choice.
#include <cstdlib>
#include <cstring>

#include "codec/hot_loops.h"

namespace {

const bool portable_chosen = [] {
  const char* value = std::getenv("LAPPAK_PORTABLE_LOOPS");
  const bool portable = value != nullptr && std::strcmp(value, "1") == 0;
  if (portable) lpk::core::UseHotLoops(lpk::core::HotLoops::kPortable);
  return portable;
}();

}  // namespace
