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
//
// Three ways to read, one state (BitReader's): the slow GetBits, which checks
// every call; the FastReader, which holds the state in locals for a run of
// reads whose bits are known to be at hand (no check at all); and the
// CheckedReader, which gives the FastReader's reads near the end of the
// packed data, each checked. The writer's fast form, FastWriter, likewise
// holds BitWriter's state in locals for a run of puts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/endian.h"
#include "codec/stream.h"

namespace lpk::core {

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
  uint32_t packed_left = 0;   // packed bytes not yet taken from the source
  bool source_ended = false;  // the source gave fewer bytes than asked
  size_t pos = 0;             // next unread byte in buffer
  size_t end = 0;             // bytes in buffer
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
// Reads more of the packed data into the buffer now, if there is more,
// rather than when the buffer is empty: see ReadAheadFor.
void ReadAheadBits(BitReader* reader);

namespace bitstream_detail {
inline bool EmitWord(BitWriter* w, uint32_t word) {
  StoreLe32(w->buffer + w->fill, word);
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

// Puts n (0..64) bits of value.
inline bool PutWide(BitWriter* writer, uint64_t value, int n) {
  if (n > 32) {
    if (!PutBits(writer, uint32_t(value >> 32), n - 32)) return false;
    n = 32;
  }
  return PutBits(writer, uint32_t(value), n);
}

// Gets n (0..64) bits.
inline bool GetWide(BitReader* reader, uint64_t* out, int n) {
  uint64_t value = 0;
  uint32_t part = 0;
  if (n > 32) {
    if (!GetBits(reader, &part, n - 32)) return false;
    value = uint64_t(part) << 32;
    n = 32;
  }
  if (n > 0) {
    if (!GetBits(reader, &part, n)) return false;
    value |= part;
  }
  *out = value;
  return true;
}

// Puts `count` bytes, 8 bits each, in order; false when a PutBits failed.
bool PutByteString(BitWriter* writer, const uint8_t* bytes, size_t count);
// Gets `count` bytes of 8 bits each into bytes; false when a GetBits failed.
bool GetByteString(BitReader* reader, uint8_t* bytes, size_t count);

// BitWriter's state in locals for a run of puts: the byte stores into the
// word buffer cannot then force the accumulator back to memory after every
// word. Done() writes the state back.
class FastWriter {
 public:
  explicit FastWriter(BitWriter* writer)
      : writer_(writer),
        acc_(writer->accumulator),
        count_(writer->bit_count),
        fill_(writer->fill) {}
  // As PutBits (width 0..32).
  void Put(uint32_t value, int width) {
    acc_ = (acc_ << width) | (uint64_t(value) & ((uint64_t(1) << width) - 1));
    count_ += width;
    if (count_ >= 32) {
      count_ -= 32;
      StoreLe32(writer_->buffer + fill_, uint32_t(acc_ >> count_));
      fill_ += 4;
      ++words_;
      if (fill_ == kBitBufferSize) Spill();
    }
  }
  // Writes the state back; false when a flush to the sink failed.
  bool Done() {
    writer_->accumulator = acc_;
    writer_->bit_count = count_;
    writer_->fill = fill_;
    writer_->packed_bytes += 4 * words_;
    words_ = 0;
    return !writer_->failed;
  }

 private:
  void Spill() {
    writer_->fill = fill_;
    FlushBits(writer_);
    fill_ = writer_->fill;
  }
  BitWriter* writer_;
  uint64_t acc_;
  int count_;
  size_t fill_;
  uint32_t words_ = 0;
};

// BitReader's state in locals, for a run of reads whose bits the caller has
// made sure are at hand (Holds); Store() writes the state back.
struct FastReader {
  uint64_t acc;
  int n;  // bits_left
  size_t pos;
  size_t end;
  const uint8_t* buf;
  explicit FastReader(const BitReader* r)
      : acc(r->accumulator), n(r->bits_left), pos(r->pos), end(r->end), buf(r->buffer) {}
  void Store(BitReader* r) const {
    r->accumulator = acc;
    r->bits_left = n;
    r->pos = pos;
  }
  // At least `bits` bits at hand, and a word to spare.
  bool Holds(int bits) const { return int64_t(n) + 8 * int64_t(end - pos) >= bits + 32; }
  // The reads below need the bits to be at hand (Holds).
  void Ensure(int width) {
    if (n < width) {
      acc = (acc << 32) | LoadLe32(buf + pos);
      pos += 4;
      n += 32;
    }
  }
  // The next width (1..32) bits.
  uint32_t Peek(int width) {
    Ensure(width);
    return uint32_t(acc >> (n - width)) & uint32_t((uint64_t(1) << width) - 1);
  }
  void Skip(int width) { n -= width; }
  uint32_t Take(int width) {
    const uint32_t v = Peek(width);
    n -= width;
    return v;
  }
};

// Makes sure, as far as the packed data goes, that `bits` bits are at hand
// for a FastReader, so that a run of fast reads is never cut short by the
// end of the buffer (only by the end of the data). True when they are.
inline bool ReadAheadFor(BitReader* reader, int bits) {
  if (FastReader(reader).Holds(bits)) return true;
  ReadAheadBits(reader);
  return FastReader(reader).Holds(bits);
}

// The reads of FastReader near the end of the packed data, each checked
// against what the stream still holds. After the first read that cannot be
// had, every read gives 0 and failed stays set.
struct CheckedReader {
  BitReader* reader;
  bool failed = false;
  uint32_t Peek(int width) {
    if (failed) return 0;
    const int have = EnsureBits(reader, width);
    if (have >= width) return PeekBits(reader, width);
    // Near the end a short code may still be whole: the missing bits read as
    // zeros, and skipping them fails.
    return have == 0 ? 0 : PeekBits(reader, have) << (width - have);
  }
  void Skip(int width) {
    if (failed) return;
    if (reader->bits_left < width) {
      failed = true;
      return;
    }
    SkipBits(reader, width);
  }
  uint32_t Take(int width) {
    uint32_t v = 0;
    if (!failed && !GetBits(reader, &v, width)) failed = true;
    return v;
  }
};

}  // namespace lpk::core
