// The 64-bit hash an archive's extension block keeps of an entry's bytes:
// XXH3-64, taken whole or a piece at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lpk::core {

// A hash being taken; its bytes are the hash library's own state.
struct HashState {
  alignas(64) unsigned char bytes[640];
};

void HashStart(HashState* state);
void HashAdd(HashState* state, const void* data, size_t size);
uint64_t HashValue(const HashState& state);
uint64_t HashOf(const void* data, size_t size);

}  // namespace lpk::core
