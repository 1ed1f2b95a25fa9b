#include "lpk/hash.h"

#include <new>

// Header-only, so that every build of the library (the Windows and the
// WebAssembly ones too) takes the hash from the same header, with no
// library of the system's to link.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace lpk::core {

static_assert(sizeof(XXH3_state_t) <= sizeof(HashState::bytes));
static_assert(alignof(XXH3_state_t) <= alignof(HashState));

namespace {

XXH3_state_t* StateOf(HashState* state) { return reinterpret_cast<XXH3_state_t*>(state->bytes); }

const XXH3_state_t* StateOf(const HashState& state) {
  return reinterpret_cast<const XXH3_state_t*>(state.bytes);
}

}  // namespace

void HashStart(HashState* state) {
  XXH3_INITSTATE(StateOf(state));
  XXH3_64bits_reset(StateOf(state));
}

void HashAdd(HashState* state, const void* data, size_t size) {
  if (size != 0) XXH3_64bits_update(StateOf(state), data, size);
}

uint64_t HashValue(const HashState& state) { return XXH3_64bits_digest(StateOf(state)); }

uint64_t HashOf(const void* data, size_t size) { return XXH3_64bits(data, size); }

}  // namespace lpk::core
