/*
 * Adapts memory to the stream callbacks; each stream holds only a pointer to the caller's object,
 * which must outlive it.
 */
#include "lpk/io.h"

#include <cstring>

namespace lpk::core {

namespace {

size_t ReadMemory(void* context, uint8_t* data, size_t size) {
  auto* memory = static_cast<MemorySource*>(context);
  // With 10 bytes left and 16 asked for, 10 are returned, and the next call returns 0.
  size_t n = memory->size - memory->pos;
  if (n > size) n = size;
  if (n != 0) std::memcpy(data, memory->data + memory->pos, n);
  memory->pos += n;
  return n;
}

bool AppendToVector(void* context, const uint8_t* data, size_t size) {
  auto* bytes = static_cast<std::vector<uint8_t>*>(context);
  bytes->insert(bytes->end(), data, data + size);
  return true;
}

}  // namespace

ByteSource SourceOf(MemorySource* memory) { return ByteSource{memory, ReadMemory}; }

ByteSink SinkOf(std::vector<uint8_t>* bytes) { return ByteSink{bytes, AppendToVector}; }

}  // namespace lpk::core
