// Pieces shared by the fuzz targets: in-memory streams and a loud stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/endian.h"
#include "lpk/io.h"

namespace fuzz {

using Bytes = std::vector<uint8_t>;

// A broken property: say which, then abort so that the fuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

using lpk::core::MemorySource;
using lpk::core::SinkOf;
using lpk::core::SourceOf;

// Counts what it is given and keeps nothing.
struct CountingSink {
  int64_t taken = 0;
};

inline bool CountBytes(void* context, const uint8_t*, size_t size) {
  static_cast<CountingSink*>(context)->taken += int64_t(size);
  return true;
}

inline lpk::core::ByteSink SinkOf(CountingSink* sink) {
  return lpk::core::ByteSink{sink, CountBytes};
}

inline int32_t Le32(const uint8_t* p) { return int32_t(lpk::core::LoadLe32(p)); }

}  // namespace fuzz
