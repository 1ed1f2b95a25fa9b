// Pieces shared by the fuzz targets: in-memory streams and a loud stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/stream.h"

namespace fuzz {

using Bytes = std::vector<uint8_t>;

// A broken property: say which, then abort so that the fuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

struct MemorySource {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
};

inline size_t ReadMemory(void* context, uint8_t* out, size_t size) {
  auto* source = static_cast<MemorySource*>(context);
  size_t n = source->size - source->pos;
  if (n > size) n = size;
  if (n != 0) std::memcpy(out, source->data + source->pos, n);
  source->pos += n;
  return n;
}

inline ByteSource SourceOf(MemorySource* source) { return ByteSource{source, ReadMemory}; }

inline bool AppendBytes(void* context, const uint8_t* data, size_t size) {
  auto* out = static_cast<Bytes*>(context);
  out->insert(out->end(), data, data + size);
  return true;
}

inline ByteSink SinkOf(Bytes* out) { return ByteSink{out, AppendBytes}; }

// Counts what it is given and keeps nothing.
struct CountingSink {
  int64_t taken = 0;
};

inline bool CountBytes(void* context, const uint8_t*, size_t size) {
  static_cast<CountingSink*>(context)->taken += int64_t(size);
  return true;
}

inline ByteSink SinkOf(CountingSink* sink) { return ByteSink{sink, CountBytes}; }

inline int32_t Le32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                 (uint32_t(p[3]) << 24));
}

}  // namespace fuzz
