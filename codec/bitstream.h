// The bit stream of one archive entry.
//
// Stream format: the bits, in the order they were put, are cut into groups of
// 32; each group is read as a 32-bit number whose most significant bit is the
// group's first bit and stored as 4 bytes, little-endian. A value of n bits
// enters the stream most significant bit first. The last group is completed
// with zero bits (FinishBits).
//
// Both ends keep a 64-bit accumulator and a buffer of whole words, so the
// bytes produced and consumed are exactly the stream format above while the
// per-call cost is a few shifts:
// - the writer gathers completed words in its buffer and hands them to the
//   ByteSink when the buffer is full and in FinishBits; a sink that refuses
//   is noticed then (by the PutBits that fills the buffer, or FinishBits);
// - the reader takes bytes from its ByteSource into its buffer, never more
//   than the entry's packed size in all, and hands out a word only when a
//   bit of it is needed; a word that cannot be had whole (end of the source
//   or of the packed size) makes GetBits fail, and its leftover bytes are
//   never used.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/stream.h"

namespace lpk {

constexpr size_t kBitBufferSize = 16384;  // bytes; a multiple of 4

struct BitWriter {
  // The word in progress: its low bit_count bits are the bits put so far, the
  // earliest in the highest of these positions; the bits above have no meaning.
  uint64_t accumulator = 0;
  int bit_count = 0;          // valid bits in accumulator, 0..31 between calls
  uint32_t packed_bytes = 0;  // bytes of completed words for the current entry (grows by 4)
  // Ours: the word buffer and the sink it goes to.
  ByteSink sink{};
  bool failed = false;  // the sink refused a write; nothing more is handed to it
  size_t fill = 0;      // bytes waiting in buffer
  uint8_t buffer[kBitBufferSize];
};

struct BitReader {
  // Its low bits_left bits are the unread bits, the next one highest; the bits
  // above them have no meaning.
  uint64_t accumulator = 0;
  int bits_left = 0;  // unread bits in accumulator
  // Ours: the buffered source, bounded by the entry's packed size.
  ByteSource source{};
  uint32_t packed_left = 0;  // packed bytes not yet taken from the source
  bool source_ended = false; // the source gave fewer bytes than asked
  size_t pos = 0;            // next unread byte in buffer
  size_t end = 0;            // bytes in buffer
  uint8_t buffer[kBitBufferSize];
};

// Writer: starts a new entry on archive: accumulator, bit_count and
// packed_bytes are set to zero, the buffer emptied.
void ResetBits(BitWriter* writer, ByteSink archive);
// Hands every buffered byte to the sink; false when the sink refused (now or
// earlier).
bool FlushBits(BitWriter* writer);
// Ends the entry: when bit_count is not 0, puts 32 - bit_count zero bits,
// which completes the last word; then flushes every buffered byte to the sink.
// False when the sink refused any write of this entry.
bool FinishBits(BitWriter* writer);

// Reader: starts a new entry whose packed data is the next packed_size bytes
// of archive.
void ResetBits(BitReader* reader, ByteSource archive, uint32_t packed_size);
// Slow path of GetBits: appends the next whole word to the accumulator.
bool RefillBits(BitReader* reader);

namespace bitstream_detail {
inline bool EmitWord(BitWriter* w, uint32_t word) {
  uint8_t* p = w->buffer + w->fill;
  p[0] = uint8_t(word);
  p[1] = uint8_t(word >> 8);
  p[2] = uint8_t(word >> 16);
  p[3] = uint8_t(word >> 24);
  w->fill += 4;
  w->packed_bytes += 4;
  if (w->fill == kBitBufferSize) return FlushBits(w);
  return !w->failed;
}
}  // namespace bitstream_detail

// Appends the low `width` bits of value (0..32; higher bits of value are
// ignored). Returns false when a buffer flush to the sink failed.
inline bool PutBits(BitWriter* w, uint32_t value, int width) {
  const uint64_t bits = uint64_t(value) & ((uint64_t(1) << width) - 1);
  w->accumulator = (w->accumulator << width) | bits;
  w->bit_count += width;
  if (w->bit_count < 32) return true;
  w->bit_count -= 32;
  return bitstream_detail::EmitWord(w, uint32_t(w->accumulator >> w->bit_count));
}

// Sets *out to the next `width` bits (1..32) as an unsigned number, its first
// bit the most significant. Returns false (with *out 0) when a word it needs
// cannot be had whole.
inline bool GetBits(BitReader* r, uint32_t* out, int width) {
  if (r->bits_left < width && !RefillBits(r)) {
    *out = 0;
    return false;
  }
  r->bits_left -= width;
  *out = uint32_t(r->accumulator >> r->bits_left) & uint32_t((uint64_t(1) << width) - 1);
  return true;
}

// Ours, for the decoders: makes at least `want` (1..32) bits available if the
// stream still has them, without consuming any, and returns how many unread
// bits the accumulator holds (may be fewer than want near the end).
inline int EnsureBits(BitReader* r, int want) {
  if (r->bits_left < want) RefillBits(r);
  return r->bits_left;
}
// The next n (1..32, n <= bits_left) unread bits, without consuming them.
inline uint32_t PeekBits(const BitReader* r, int n) {
  return uint32_t(r->accumulator >> (r->bits_left - n)) & uint32_t((uint64_t(1) << n) - 1);
}
// Consumes n (0..bits_left) bits.
inline void SkipBits(BitReader* r, int n) { r->bits_left -= n; }

// True when everything of the entry's packed data has been read but the zero
// fill of its last word: what a whole, undamaged entry leaves after its last
// frame.
inline bool OnlyZeroFillLeft(const BitReader* r) {
  if (r->bits_left >= 32 || r->packed_left != 0 || r->end - r->pos >= 4) return false;
  return (r->accumulator & ((uint64_t(1) << r->bits_left) - 1)) == 0;
}

}  // namespace lpk
