/*
 * Moves whole words between the bit accumulators and the sink or source, for the inline calls that
 * run out of buffer or bits. ResetBits comes first, since it binds the sink or source. When
 * reading, only FillBuffer draws on the source, and RefillBits turns its bytes into words.
 */
#include "codec/bitstream.h"

#include <cstring>

namespace lpk::core {

void ResetBits(BitWriter* writer, ByteSink archive) {
  writer->accumulator = 0;
  writer->bit_count = 0;
  writer->packed_bytes = 0;
  writer->sink = archive;
  writer->failed = false;
  writer->fill = 0;
}

bool FlushBits(BitWriter* writer) {
  return FlushToSink(writer->sink, writer->buffer, &writer->fill, &writer->failed);
}

bool FinishBits(BitWriter* writer) {
  // With bit_count 5, 27 zero bits make 32 and PutBits emits the word. Its result can be dropped
  // because a refusal stays in failed.
  if (writer->bit_count != 0) PutBits(writer, 0, 32 - writer->bit_count);
  return FlushBits(writer);
}

void ResetBits(BitReader* reader, ByteSource archive, uint32_t packed_size) {
  reader->accumulator = 0;
  reader->bits_left = 0;
  reader->source = archive;
  reader->packed_left = packed_size;
  reader->source_ended = false;
  reader->pos = 0;
  reader->end = 0;
}

namespace {

// Moves the unread bytes to the front of the buffer and reads more after
// them, never past the packed size.
void FillBuffer(BitReader* reader) {
  const size_t leftover = reader->end - reader->pos;
  if (leftover != 0) std::memmove(reader->buffer, reader->buffer + reader->pos, leftover);
  reader->pos = 0;
  reader->end = leftover;
  size_t want = kBitBufferSize - leftover;
  if (want > reader->packed_left) want = reader->packed_left;
  if (want != 0 && !reader->source_ended && reader->source.read != nullptr) {
    const size_t got = reader->source.read(reader->source.context, reader->buffer + leftover, want);
    // A count above want is cut, so end stays inside the buffer and packed_left can't wrap below
    // zero.
    const size_t taken = got > want ? want : got;
    if (taken < want) reader->source_ended = true;
    reader->end += taken;
    reader->packed_left -= uint32_t(taken);
  }
}

}  // namespace

bool RefillBits(BitReader* reader) {
  if (reader->end - reader->pos < 4) {
    FillBuffer(reader);
    if (reader->end - reader->pos < 4) return false;
  }
  const uint32_t word = LoadLe32(reader->buffer + reader->pos);
  reader->pos += 4;
  // GetBits refills only when fewer than width (at most 32) bits are left, so at most 31 + 32 = 63
  // unread bits share the 64.
  reader->accumulator = (reader->accumulator << 32) | word;
  reader->bits_left += 32;
  return true;
}

void ReadAheadBits(BitReader* reader) {
  if (reader->packed_left != 0 && !reader->source_ended) FillBuffer(reader);
}

bool PutByteString(BitWriter* writer, const uint8_t* bytes, size_t count) {
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    // Big-endian loading keeps byte order: 01 02 03 04 goes in as 0x01020304, the same bits as
    // four 8-bit puts.
    if (!PutBits(writer, LoadBe32(bytes + i), 32)) return false;
  }
  for (; i < count; ++i) {
    if (!PutBits(writer, bytes[i], 8)) return false;
  }
  return true;
}

// On failure, bytes already stored stay in the output.
bool GetByteString(BitReader* reader, uint8_t* bytes, size_t count) {
  uint32_t v = 0;
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    if (!GetBits(reader, &v, 32)) return false;
    StoreBe32(bytes + i, v);
  }
  for (; i < count; ++i) {
    if (!GetBits(reader, &v, 8)) return false;
    bytes[i] = uint8_t(v);
  }
  return true;
}

}  // namespace lpk::core
