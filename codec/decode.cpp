#include "codec/decode.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "codec/progress.h"
#include "codec/status.h"

namespace lpk {

// ---- ReplayWriter ------------------------------------------------------------------------------

void ResetReplayWriter(ReplayWriter* writer, ByteSink sink) {
  writer->sink = sink;
  writer->fill = 0;
  writer->failed = false;
  writer->written = 0;
}

bool FlushReplayWriter(ReplayWriter* writer) {
  return FlushToSink(writer->sink, writer->buffer, &writer->fill, &writer->failed);
}

bool WriteReplayBytesSlow(ReplayWriter* writer, const uint8_t* data, size_t size) {
  while (size != 0) {
    if (writer->fill == kReplayBufferSize && !FlushReplayWriter(writer)) return false;
    size_t n = kReplayBufferSize - writer->fill;
    if (n > size) n = size;
    std::memcpy(writer->buffer + writer->fill, data, n);
    writer->fill += n;
    writer->written += int64_t(n);
    data += n;
    size -= n;
  }
  return !writer->failed;
}

namespace {

// Writes a 9-byte CarEntry: the id byte and the slot's 8-byte record.
inline bool WriteCarEntry(ReplayWriter* writer, uint8_t id, const uint8_t* record) {
  if (kReplayBufferSize - writer->fill < size_t(kCarEntrySize)) {
    uint8_t entry[kCarEntrySize];
    entry[0] = id;
    std::memcpy(entry + 1, record, 8);
    return WriteReplayBytesSlow(writer, entry, kCarEntrySize);
  }
  uint8_t* out = writer->buffer + writer->fill;
  out[0] = id;
  std::memcpy(out + 1, record, 8);
  writer->fill += kCarEntrySize;
  writer->written += kCarEntrySize;
  return true;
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

// Gets `count` bytes of 8 bits each into bytes.
bool GetByteString(BitReader* reader, uint8_t* bytes, size_t count) {
  uint32_t v = 0;
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    if (!GetBits(reader, &v, 32)) return false;
    bytes[i] = uint8_t(v >> 24);
    bytes[i + 1] = uint8_t(v >> 16);
    bytes[i + 2] = uint8_t(v >> 8);
    bytes[i + 3] = uint8_t(v);
  }
  for (; i < count; ++i) {
    if (!GetBits(reader, &v, 8)) return false;
    bytes[i] = uint8_t(v);
  }
  return true;
}

// The residual of the predicted code: 0; 10s, 110s, 1110s for 1..3 with the
// sign bit s; 1111 and `width` bits (returned as they are: the caller reduces
// the sum modulo 2^width).
inline bool GetResidual(BitReader* reader, uint32_t* residual, int width) {
  // Fast path: every code of this field is at most width + 4 bits long.
  if (EnsureBits(reader, width + 4) >= width + 4) {
    const uint32_t top = PeekBits(reader, 5);
    if ((top & 0x10) == 0) {
      SkipBits(reader, 1);
      *residual = 0;
    } else if ((top & 0x1E) == 0x1E) {
      SkipBits(reader, 4);
      *residual = PeekBits(reader, width);
      SkipBits(reader, width);
    } else {
      // 10s, 110s or 1110s: m ones, a zero, the sign.
      int m = 1;
      while (top & (0x10 >> m)) ++m;
      const uint32_t sign = (top >> (3 - m)) & 1;
      SkipBits(reader, m + 2);
      *residual = sign ? uint32_t(-m) : uint32_t(m);
    }
    return true;
  }
  uint32_t bit = 0;
  if (!GetBits(reader, &bit, 1)) return false;
  if (bit == 0) {
    *residual = 0;
    return true;
  }
  int ones = 1;
  while (ones < 4) {
    if (!GetBits(reader, &bit, 1)) return false;
    if (bit == 0) break;
    ++ones;
  }
  if (ones == 4) return GetBits(reader, residual, width);
  if (!GetBits(reader, &bit, 1)) return false;
  *residual = bit ? uint32_t(-ones) : uint32_t(ones);
  return true;
}

}  // namespace

// ---- Header and driver list ----------------------------------------------------------------

bool DecodeDriverList(BitReader* reader, uint8_t* driver_list) {
  bool ended = false;
  for (int i = 0; i < kDriverCount; ++i) {
    uint8_t* entry = driver_list + kDriverEntrySize * i;
    if (ended) {
      std::memset(entry, 0, kDriverEntrySize);
      continue;
    }
    uint32_t v = 0;
    if (!GetBits(reader, &v, 7)) return false;
    std::memset(entry, 0, kDriverEntrySize);
    if (v == 0) {
      ended = true;
      continue;
    }
    entry[kDriverNameSize] = uint8_t(v - 1);
    uint32_t length = 0;
    if (!GetBits(reader, &length, 5)) return false;
    if (!GetByteString(reader, entry, length)) return false;
  }
  return true;
}

StageCode DecodeHeader(BitReader* reader, ReplayWriter* replay, FrameSetup* setup) {
  uint32_t bit = 0;
  if (!GetBits(reader, &bit, 1)) return kStageReadingHeader;
  ReplayPreamble preamble;
  preamble.header_length = kStandardHeaderLength;
  if (bit != 0 && !GetBits(reader, &preamble.header_length, 32)) return kStageReadingHeader;
  // Refused before anything is allocated: no packer writes such a length.
  if (preamble.header_length < kMinHeaderLength || preamble.header_length > kMaxHeaderLength) {
    return kStageReadingHeader;
  }
  if (!GetBits(reader, &preamble.frame_data_length, 32) || !GetBits(reader, &preamble.opaque_value, 32) ||
      !GetBits(reader, &preamble.car_count, 6)) {
    return kStageReadingHeader;
  }
  setup->car_count = int(preamble.car_count);
  uint8_t bytes[kPreambleSize];
  preamble.Store(bytes);
  if (!WriteReplayBytes(replay, bytes, kPreambleSize)) return kStageWritingHeader;
  setup->frame_bytes -= kPreambleSize;

  const uint32_t length = preamble.header_length;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[length]());
  if (!buffer) return kStageMemory;
  const HeaderBlock block{buffer.get(), length};
  if (!GetByteString(reader, block.header_prefix(), kHeaderPrefixSize)) return kStageReadingHeader;
  setup->slot_adjustment = block.SlotAdjustment();
  if (!DecodeDriverList(reader, block.driver_list())) return kStageDriverList;
  const uint32_t values = block.value_count();
  uint8_t* table = block.value_table();
  for (uint32_t i = 0; i < values; ++i) {
    if (!GetBits(reader, &bit, 1)) return kStageReadingHeader;
    uint32_t v = 0;
    if (bit != 0 && !GetBits(reader, &v, 32)) return kStageReadingHeader;
    StoreLe32(table + 4 * i, v);
  }
  if (!GetByteString(reader, block.header_tail(), block.tail_length())) return kStageReadingHeader;
  if (!WriteReplayBytes(replay, block.bytes, length)) return kStageWritingHeader;
  setup->frame_bytes -= length;
  return kStageOk;
}

// ---- Position records ----------------------------------------------------------------------

namespace {

// The predicted code by its first 5 bits: length 0 is the escape 1111.
struct ResidualCode {
  int8_t length;
  int8_t residual;
};
constexpr ResidualCode MakeResidualCode(uint32_t top) {
  if ((top & 0x10) == 0) return {1, 0};
  if ((top & 0x18) == 0x10) return {3, int8_t((top & 0x04) ? -1 : 1)};
  if ((top & 0x1C) == 0x18) return {4, int8_t((top & 0x02) ? -2 : 2)};
  if ((top & 0x1E) == 0x1C) return {5, int8_t((top & 0x01) ? -3 : 3)};
  return {0, 0};
}
struct ResidualTable {
  ResidualCode code[32];
  constexpr ResidualTable() : code() {
    for (uint32_t i = 0; i < 32; ++i) code[i] = MakeResidualCode(i);
  }
};
constexpr ResidualTable kResidual;

// FieldA's code by the first 10 bits, and FieldB's with it when both are
// short codes (at most 5 bits each): `length` is the two codes' length, 0
// when either is not short; `length_a` is FieldA's alone, 0 for the escape.
struct ResidualPair {
  int8_t length;
  int8_t residual_a;
  int8_t residual_b;
  int8_t length_a;
};
struct ResidualPairTable {
  ResidualPair code[1024];
  constexpr ResidualPairTable() : code() {
    for (uint32_t i = 0; i < 1024; ++i) {
      const ResidualCode a = MakeResidualCode(i >> 5);
      const ResidualCode b = MakeResidualCode(((i << a.length) & 1023) >> 5);
      if (a.length == 0 || b.length == 0) {
        code[i] = {0, a.residual, 0, a.length};
      } else {
        code[i] = {int8_t(a.length + b.length), a.residual, b.residual, a.length};
      }
    }
  }
};
constexpr ResidualPairTable kResidualPair;

// The fast path of a record after the first frames: the longest code of a
// record is 75 bits, so with 128 bits at hand no check is needed. Works on
// local copies of the reader's state, written back at the end.
// The reader's state in locals, for a run of records.
struct FastReader {
  uint64_t acc;
  int n;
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
  // Enough bits at hand for the longest code of a record.
  // 160: the longest record code (75 bits) with room to spare for the word
  // reads of DecodePredictedRecord, which always load a whole word ahead.
  bool Roomy() const { return int64_t(n) + 8 * int64_t(end - pos) >= 160; }
  // At least `bits` bits at hand, and a word to spare.
  bool Holds(int bits) const { return int64_t(n) + 8 * int64_t(end - pos) >= bits + 32; }
  // The reads below need the bits to be at hand (Holds).
  void Ensure(int width) {
    if (n < width) {
      acc = (acc << 32) | (uint32_t(buf[pos]) | (uint32_t(buf[pos + 1]) << 8) |
                           (uint32_t(buf[pos + 2]) << 16) | (uint32_t(buf[pos + 3]) << 24));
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

[[gnu::always_inline]] inline void DecodePredictedRecord(FastReader& f, uint8_t* out, SlotHistory* slot) {
  uint64_t acc = f.acc;
  int n = f.n;
  size_t pos = f.pos;
  const uint8_t* buf = f.buf;
  // Tops the accumulator up to at least 32 bits. The next word is read
  // whether or not it is taken, and taken by arithmetic rather than a
  // branch: whether a record starts with fewer than 32 bits at hand follows
  // no pattern a branch predictor could learn. The caller has made sure
  // (Roomy) that the word lies in the buffer.
  auto refill = [&]() {
    uint32_t word;
    std::memcpy(&word, buf + pos, 4);
    if constexpr (std::endian::native != std::endian::little) word = __builtin_bswap32(word);
    const uint32_t low = uint32_t(n < 32);  // 1 when the word is taken
    const int shift = int(low << 5);
    acc = (acc << shift) | uint64_t(word & (0u - low));
    pos += size_t(low << 2);
    n += shift;
  };
  // The same with a branch, on the paths of the long codes: records of long
  // codes come in runs of much the same length (shuffled data), whose
  // refills a branch predictor follows.
  auto refill_long = [&]() {
    if (n < 32) {
      uint32_t word;
      std::memcpy(&word, buf + pos, 4);
      if constexpr (std::endian::native != std::endian::little) word = __builtin_bswap32(word);
      acc = (acc << 32) | word;
      pos += 4;
      n += 32;
    }
  };
  // The only refill of a record whose codes are all short (at most 5 + 5 +
  // 8 + 3 bits): the others are on the paths of the long codes.
  refill();  // FieldA: at most 28 bits
  // The history is read field by field as it is needed, which keeps the
  // loop's values in registers.
  const int32_t a1 = slot->a1, a2 = slot->a2;
  uint32_t a = 3 * uint32_t(a1) - 3 * uint32_t(a2) + uint32_t(slot->a3);
  const int32_t b1 = slot->b1, b2 = slot->b2;
  uint32_t b = 3 * uint32_t(b1) - 3 * uint32_t(b2) + uint32_t(slot->b3);
  const ResidualPair pair = kResidualPair.code[uint32_t(acc >> (n - 10)) & 1023];
  if (pair.length != 0) {
    // Both fields close to their prediction, as in most frames of a race:
    // one look-up for the two codes; at least 22 bits are left.
    n -= pair.length;
    a += uint32_t(int32_t(pair.residual_a));
    b += uint32_t(int32_t(pair.residual_b));
  } else {
    if (pair.length_a != 0) {
      n -= pair.length_a;
      a += uint32_t(int32_t(pair.residual_a));
    } else {
      n -= 28;
      a += uint32_t(acc >> n);
    }
    refill_long();  // FieldB: at most 20 bits
    const ResidualCode rc = kResidual.code[uint32_t(acc >> (n - 5)) & 31];
    if (rc.length != 0) {
      n -= rc.length;
      b += uint32_t(int32_t(rc.residual));
    } else {
      n -= 20;
      b += uint32_t(acc >> n);
    }
    refill_long();  // at least 32 bits for FieldC and FieldD
  }
  a &= 0xFFFFFF;
  slot->a3 = a2;
  slot->a2 = a1;
  slot->a1 = int32_t(a);
  b &= 0xFFFF;
  slot->b3 = b2;
  slot->b2 = b1;
  slot->b1 = int16_t(uint16_t(b));

  // FieldC and FieldD: 8 + 10 bits at most when FieldC is short, which the
  // at least 22 bits at hand cover; a long FieldC (17 + 10 bits) refills.
  uint32_t c = uint32_t(slot->c1);
  if (((acc >> (n - 1)) & 1) == 0) {
    n -= 8;
    c += uint32_t(int32_t(uint32_t(acc >> n) << 25) >> 25);  // 7 bits, sign-extended
  } else {
    refill_long();  // at least 32 bits: 17 for FieldC, then 15 for FieldD's 10
    n -= 17;
    c += uint32_t(acc >> n);
  }
  c &= 0xFFFF;
  slot->c1 = int32_t(c);

  uint32_t d = uint32_t(slot->d1);
  const uint32_t top = uint32_t(acc >> (n - 3)) & 7;
  if (top < 4) {
    n -= 1;
  } else if (top < 6) {
    n -= 3;
    d += (top & 1) ? 0xFFFFFFFFu : 1u;
  } else {
    n -= 10;
    d += uint32_t(acc >> n);
  }
  d &= 0xFF;

  slot->d1 = int32_t(d);

  f.acc = acc;
  f.n = n;
  f.pos = pos;
  // One 8-byte store, so that the later 8-byte copy of the record is served
  // from it directly.
  const uint64_t record = uint64_t(a) | (uint64_t(b) << 24) | (uint64_t(c) << 40) | (uint64_t(d) << 56);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &record, 8);
  } else {
    for (int i = 0; i < 8; ++i) out[i] = uint8_t(record >> (8 * i));
  }
}

}  // namespace

bool DecodePositionRecord(BitReader* reader, CarEntry* entry, int slot, int raw_countdown,
                          int first_frame, PositionHistory* history) {
  if (raw_countdown == 0 && first_frame == 0) {
    FastReader f(reader);
    if (f.Roomy()) {
      DecodePredictedRecord(f, entry->position.bytes, &history->slots[slot]);
      f.Store(reader);
      return true;
    }
  }
  SlotHistory& h = history->slots[slot];
  uint8_t* out = entry->position.bytes;
  uint32_t v = 0;

  // FieldA: 24 bits, zero-extended in the history.
  if (raw_countdown != 0) {
    if (!GetBits(reader, &v, 24)) return false;
  } else {
    if (!GetResidual(reader, &v, 24)) return false;
    v += 3 * uint32_t(h.a1) - 3 * uint32_t(h.a2) + uint32_t(h.a3);
  }
  v &= 0xFFFFFF;
  h.a3 = h.a2;
  h.a2 = h.a1;
  h.a1 = int32_t(v);
  StoreLe24(out, v);

  // FieldB: 16 bits, sign-extended in the history.
  if (raw_countdown != 0) {
    if (!GetBits(reader, &v, 16)) return false;
  } else {
    if (!GetResidual(reader, &v, 16)) return false;
    v += 3 * uint32_t(h.b1) - 3 * uint32_t(h.b2) + uint32_t(h.b3);
  }
  h.b3 = h.b2;
  h.b2 = h.b1;
  h.b1 = int16_t(uint16_t(v));
  StoreLe16(out + 3, v);

  // FieldC: 0 and 7 bits, or 1 and 16 bits.
  if (first_frame != 0) {
    if (!GetBits(reader, &v, 16)) return false;
  } else {
    uint32_t bit = 0;
    if (!GetBits(reader, &bit, 1)) return false;
    if (bit == 0) {
      if (!GetBits(reader, &v, 7)) return false;
      if (v > 63) v -= 128;
    } else {
      if (!GetBits(reader, &v, 16)) return false;  // sign-extension does not matter modulo 65536
    }
    v += uint32_t(h.c1);
  }
  v &= 0xFFFF;
  h.c1 = int32_t(v);
  StoreLe16(out + 5, v);

  // FieldD: 0, 10s, or 11 and 8 bits.
  if (first_frame != 0) {
    if (!GetBits(reader, &v, 8)) return false;
  } else {
    uint32_t bit = 0;
    if (!GetBits(reader, &bit, 1)) return false;
    if (bit == 0) {
      v = 0;
    } else {
      if (!GetBits(reader, &bit, 1)) return false;
      if (bit == 0) {
        if (!GetBits(reader, &bit, 1)) return false;
        v = bit ? uint32_t(-1) : 1u;
      } else {
        if (!GetBits(reader, &v, 8)) return false;
      }
    }
    v += uint32_t(h.d1);
  }
  v &= 0xFF;
  h.d1 = int32_t(v);
  out[7] = uint8_t(v);
  return true;
}

// ---- Event records ------------------------------------------------------------------------------

namespace {

// 1 bit: 0 gives zero_value; otherwise `width` bits.
inline bool GetFlagged(BitReader* reader, uint32_t* out, uint32_t zero_value, int width) {
  uint32_t bit = 0;
  if (!GetBits(reader, &bit, 1)) return false;
  if (bit == 0) {
    *out = zero_value;
    return true;
  }
  return GetBits(reader, out, width);
}

// 0 -> first, 10 -> second, 11 -> 8 bits.
inline bool GetTwoShortcuts(BitReader* reader, uint32_t* out, uint32_t first, uint32_t second) {
  uint32_t bit = 0;
  if (!GetBits(reader, &bit, 1)) return false;
  if (bit == 0) {
    *out = first;
    return true;
  }
  if (!GetBits(reader, &bit, 1)) return false;
  if (bit == 0) {
    *out = second;
    return true;
  }
  return GetBits(reader, out, 8);
}

// The event decoders' reader near the end of the packed data: the reads of
// FastReader, each checked against what the stream still holds. After the
// first read that cannot be had, every read gives 0 and failed stays set.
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

// 0 -> first, 10 -> second, 11 -> 8 bits.
template <typename Reader>
inline uint32_t TakeTwoShortcuts(Reader& f, uint32_t first, uint32_t second) {
  const uint32_t p = f.Peek(2);
  if (p < 2) {
    f.Skip(1);
    return first;
  }
  f.Skip(2);
  return p == 2 ? second : f.Take(8);
}

// 1 bit, then narrow bits after 0 or wide bits after 1.
template <typename Reader>
inline uint32_t TakeWidthFlagged(Reader& f, int narrow, int wide) {
  return f.Take(1) ? f.Take(wide) : f.Take(narrow);
}

// 0 -> zero_value, else 1 and 8 bits.
template <typename Reader>
inline uint32_t TakeFlagged(Reader& f, uint32_t zero_value) { return f.Take(1) ? f.Take(8) : zero_value; }

// The event decoders, over a FastReader when the longest code is at hand and
// over a CheckedReader otherwise.
template <typename Reader>
void TakeA1(Reader& f, uint8_t* r) {
  r[0] = uint8_t(TakeTwoShortcuts(f, 1, 2));
  uint32_t v = f.Take(16);
  r[1] = uint8_t(v >> 8);
  r[2] = uint8_t(v);
  StoreLe16(r + 3, TakeWidthFlagged(f, 10, 16));
  v = f.Take(16);
  r[5] = uint8_t(v >> 8);
  r[6] = uint8_t(v);
  const uint32_t p = f.Peek(2);
  if (p < 2) {
    f.Skip(1);
    v = 0;
  } else {
    f.Skip(2);
    v = f.Take(p == 2 ? 8 : 32);
  }
  StoreLe32(r + 7, v);
  StoreLe16(r + 11, TakeWidthFlagged(f, 11, 16));
  r[13] = uint8_t(TakeTwoShortcuts(f, 0, 0xFF));
}

template <typename Reader>
void TakeA2(Reader& f, uint8_t* r) {
  uint32_t v = f.Take(2);
  if (v == 2) {
    v = 2 + f.Take(1);
  } else if (v == 3) {
    v = TakeTwoShortcuts(f, 4, 5);
  }
  r[0] = uint8_t(v);
  v = f.Take(16);
  r[1] = uint8_t(v >> 8);
  r[2] = uint8_t(v);
  r[3] = uint8_t(TakeTwoShortcuts(f, 0, 1));
  StoreLe16(r + 4, TakeWidthFlagged(f, 11, 16));
  r[6] = uint8_t(TakeFlagged(f, 0x7F));
}

template <typename Reader>
void TakeA3(Reader& f, uint8_t* r) {
  uint32_t v;
  if (f.Take(1) == 0) {
    const uint32_t p = f.Peek(2);
    if (p < 2) {
      f.Skip(1);
      r[0] = 1;
    } else {
      f.Skip(2);
      r[0] = p == 2 ? 0 : 2;
    }
    for (int i = 1; i <= 3; ++i) r[i] = uint8_t(TakeWidthFlagged(f, 5, 8));
    for (int i = 4; i <= 6; ++i) r[i] = uint8_t(TakeFlagged(f, 0));
    v = f.Take(32);
    StoreLe32(r + 7, __builtin_bswap32(v));
    v = f.Take(16);
    r[11] = uint8_t(v >> 8);
    r[12] = uint8_t(v);
    return;
  }
  v = f.Take(32);
  StoreLe32(r, __builtin_bswap32(v));
  v = f.Take(24);
  r[4] = uint8_t(v >> 16);
  r[5] = uint8_t(v >> 8);
  r[6] = uint8_t(v);
  r[7] = uint8_t(TakeFlagged(f, 0));
  v = f.Take(32);
  StoreLe32(r + 8, __builtin_bswap32(v));
  r[12] = uint8_t(TakeFlagged(f, 0));
}

}  // namespace

bool DecodeA1Record(BitReader* reader, A1Record* record) {
  FastReader f(reader);
  if (!f.Holds(120)) {
    CheckedReader checked{reader};
    TakeA1(checked, record->bytes);
    return !checked.failed;
  }
  TakeA1(f, record->bytes);
  f.Store(reader);
  return true;
}

bool DecodeA2Record(BitReader* reader, A2Record* record) {
  FastReader f(reader);
  if (!f.Holds(64)) {
    CheckedReader checked{reader};
    TakeA2(checked, record->bytes);
    return !checked.failed;
  }
  TakeA2(f, record->bytes);
  f.Store(reader);
  return true;
}

bool DecodeA3Record(BitReader* reader, A3Record* record) {
  FastReader f(reader);
  if (!f.Holds(107)) {
    CheckedReader checked{reader};
    TakeA3(checked, record->bytes);
    return !checked.failed;
  }
  TakeA3(f, record->bytes);
  f.Store(reader);
  return true;
}

// ---- Frames ----------------------------------------------------------------------------------------

namespace {

// One event section: the count, then that many records decoded by Decode and
// written to the replay. Adds the section's bytes to *bytes.
template <typename Record, bool (*Decode)(BitReader*, Record*)>
StageCode DecodeSection(BitReader* reader, ReplayWriter* replay, const SectionCount& codes,
                        int64_t* bytes) {
  uint32_t count = 0;
  bool read = codes.short_single ? GetTwoShortcuts(reader, &count, 0, 1)
                                 : GetFlagged(reader, &count, 0, 8);
  if (!read) return codes.reading;
  uint8_t count_byte = uint8_t(count);
  if (!WriteReplayBytes(replay, &count_byte, 1)) return codes.writing;
  for (uint32_t k = 0; k < count; ++k) {
    Record record;
    if (!Decode(reader, &record)) return codes.reading;
    if (!WriteReplayBytes(replay, record.bytes, sizeof(Record))) return codes.writing;
  }
  *bytes += int64_t(sizeof(Record)) * count + 1;
  return kStageOk;
}

}  // namespace

StageCode DecodeFrames(BitReader* reader, const FrameSetup& setup, ReplayWriter* replay,
                       ProgressSink progress) {
  const int cars = setup.car_count;
  const int adjust = setup.slot_adjustment;
  if (cars < 0 || cars > int(kMaxCarCount)) return kStageReadingPosition;

  // Working state for this replay, sized by the car count, zeroed.
  const size_t n = size_t(cars);
  const size_t bytes_needed = n * sizeof(SlotHistory) + n * sizeof(int) + n * sizeof(CarEntry) + 16;
  std::unique_ptr<uint8_t[]> state(new (std::nothrow) uint8_t[bytes_needed]());
  if (!state) return kStageMemory;
  SlotHistory* slots = reinterpret_cast<SlotHistory*>(state.get());
  int* order = reinterpret_cast<int*>(state.get() + n * sizeof(SlotHistory));
  CarEntry* table = reinterpret_cast<CarEntry*>(state.get() + n * sizeof(SlotHistory) + n * sizeof(int));
  PositionHistory history{slots, cars};
  // Sets of slots as bit masks: slot s is bit (cars - 1 - s), so that slot 0
  // comes first when a mask is got as a number. Before the first frame every
  // slot counts as present.
  const uint64_t all_slots = cars == 0 ? 0 : (~uint64_t(0) >> (64 - cars));
  uint64_t active = all_slots;
  uint64_t in_order = 0;  // the slots in `order`

  // The slots of `order` are the active slots sorted by FieldA; each frame
  // starts from the last frame's order (which changes little), so the
  // insertion sort is short. With all FieldA distinct the result is the
  // unique ascending order; with a tie the order is not used.
  int ordered = 0;
  bool last_kept = true;  // the last frame kept the order before it (see below)

  int raw_countdown = 3;
  int first_frame = 1;
  bool id_flag = true;
  int64_t remaining = setup.frame_bytes;
  ProgressMeter meter;
  StartProgress(&meter, progress, remaining, true);

  while (remaining > 0) {
    UpdateProgress(&meter, remaining);
    int64_t frame_length = 0;

    uint64_t flag_bits = 0;
    if (!GetWide(reader, &flag_bits, cars)) return kStageReadingPosition;
    uint32_t changed = 0;
    if (!GetBits(reader, &changed, 1)) return kStageReadingPosition;
    if (changed != 0) {
      uint64_t absent_bits = 0;
      if (!GetWide(reader, &absent_bits, cars)) return kStageReadingPosition;
      active = ~absent_bits & all_slots;  // a 0 bit is an active slot
    }
    if (raw_countdown == 0 && first_frame == 0) {
      FastReader f(reader);
      // A record takes at most 75 bits and needs Roomy (160 bits at hand) at
      // its start: with 160 + 75 bits for each slot at hand, every record of
      // the frame has that, and none is checked.
      if (f.Holds(160 - 32 + 75 * cars)) {
        for (uint64_t rest = active; rest != 0;) {
          const int top = 63 - std::countl_zero(rest);  // the lowest slot left is the highest bit
          rest &= ~(uint64_t(1) << top);
          const int s = cars - 1 - top;
          DecodePredictedRecord(f, table[s].position.bytes, &slots[s]);
        }
      } else {
        for (uint64_t rest = active; rest != 0;) {
          const int top = 63 - std::countl_zero(rest);
          rest &= ~(uint64_t(1) << top);
          const int s = cars - 1 - top;
          if (f.Roomy()) {
            DecodePredictedRecord(f, table[s].position.bytes, &slots[s]);
          } else {
            f.Store(reader);
            if (!DecodePositionRecord(reader, &table[s], s, 0, 0, &history)) return kStageReadingPosition;
            f = FastReader(reader);
          }
        }
      }
      f.Store(reader);
    } else {
      for (int s = 0; s < cars; ++s) {
        if (((active >> (cars - 1 - s)) & 1) != 0 &&
            !DecodePositionRecord(reader, &table[s], s, raw_countdown, first_frame, &history)) {
          return kStageReadingPosition;
        }
      }
    }

    // Order the active slots by FieldA: keep the last order's slots that are
    // still active, add the newly active ones, insertion-sort.
    {
      int kept = 0;
      if (in_order != active) {
        for (int i = 0; i < ordered; ++i) {
          const int s = order[i];
          if ((active >> (cars - 1 - s)) & 1) order[kept++] = s;
        }
        for (uint64_t added = active & ~in_order; added != 0;) {
          const int top = 63 - std::countl_zero(added);
          added &= ~(uint64_t(1) << top);
          order[kept++] = cars - 1 - top;
        }
        in_order = active;
      } else {
        kept = ordered;
      }
      ordered = kept;
    }
    // The common frame of a race: the last order still holds with every
    // FieldA distinct, and the order is derived. Its entries are put straight
    // into the buffer's free space while the order is checked; they count
    // (fill moves past them) only when the check holds, and are written over
    // otherwise.
    // Tried only after a frame that kept its order: shuffled data never does.
    const bool frame_fits = kReplayBufferSize - replay->fill >= size_t(kCarEntrySize) * n;
    bool kept_order = false;
    if (last_kept && !id_flag && frame_fits && ordered > 0) {
      uint8_t* out = replay->buffer + replay->fill;
      uint32_t ascending = 1;  // each FieldA above the one before
      uint32_t last = 0;
      for (int i = 0; i < ordered; ++i) {
        const int s = order[i];
        const uint32_t a = uint32_t(slots[s].a1);
        ascending &= uint32_t(i == 0 || last < a);
        last = a;
        out[0] = uint8_t(2 * (s + adjust) + (uint32_t(flag_bits >> (cars - 1 - i)) & 1));
        std::memcpy(out + 1, table[s].position.bytes, 8);
        out += kCarEntrySize;
      }
      if (ascending != 0) {
        for (int i = ordered; i < cars; ++i) {
          std::memcpy(out, kEmptyEntryBytes, kCarEntrySize);
          out += kCarEntrySize;
        }
        replay->fill += size_t(kCarEntrySize) * n;
        replay->written += int64_t(kCarEntrySize) * cars;
        kept_order = true;
      }
    }
    bool tie = false;
    if (!kept_order) {
      // Sort keys: FieldA above the slot number, so that every key is distinct.
      // A race changes its order little from frame to frame: insertion from the
      // last order is then short; frames in no such order (random data) are
      // sorted in full.
      uint32_t keys[64];
      int descents = 0;
      bool neighbours_tie = false;  // two neighbours share a FieldA: a tie when already in order
      for (int i = 0; i < ordered; ++i) {
        keys[i] = (uint32_t(slots[order[i]].a1) << 6) | uint32_t(order[i]);
        if (i > 0) {
          descents += keys[i] < keys[i - 1];
          neighbours_tie |= (keys[i] >> 6) == (keys[i - 1] >> 6);
        }
      }
      last_kept = descents == 0 && !neighbours_tie;
      if (descents == 0) {
        // The last frame's order still holds, as it mostly does in a race.
        tie = neighbours_tie;
      } else if (descents <= 3) {
        for (int i = 1; i < ordered; ++i) {
          const uint32_t key = keys[i];
          int j = i;
          while (j > 0 && keys[j - 1] > key) {
            keys[j] = keys[j - 1];
            --j;
          }
          keys[j] = key;
        }
      } else {
        // Out of order (shuffled data): each key goes straight to its rank, the
        // count of keys below it. The keys are distinct, so the ranks are too;
        // the counting has no branch to mispredict, unlike a comparison sort.
        uint32_t sorted[64];
        for (int i = 0; i < ordered; ++i) {
          const uint32_t key = keys[i];
          int rank = 0;
          for (int j = 0; j < ordered; ++j) rank += keys[j] < key;
          sorted[rank] = key;
        }
        std::memcpy(keys, sorted, sizeof(uint32_t) * size_t(ordered));
      }
      if (descents != 0) {
        for (int i = 0; i < ordered; ++i) {
          order[i] = int(keys[i] & 63);
          if (i > 0 && (keys[i] >> 6) == (keys[i - 1] >> 6)) tie = true;
        }
      }
    }

    if (kept_order) {
      // Written above.
    } else if (tie || id_flag) {
      // Sent order: the id bytes name the slots.
      uint64_t named = 0;  // the slots named so far in this frame
      int named_count = 0;
      for (int i = 0; i < cars; ++i) {
        uint32_t id = 0;
        if (!GetBits(reader, &id, 7)) return kStageReadingPosition;
        if (id == kEmptyId) {
          if (!WriteReplayBytes(replay, kEmptyEntryBytes, kCarEntrySize)) return kStageWritingPosition;
          continue;
        }
        const int s = int(id >> 1) - adjust;
        if (s < 0 || s >= cars) return kStageReadingPosition;
        const uint64_t bit = uint64_t(1) << (cars - 1 - s);
        if ((active & bit) == 0 || (named & bit) != 0) return kStageReadingPosition;
        named |= bit;
        ++named_count;
        if (!WriteCarEntry(replay, uint8_t(id), table[s].position.bytes)) return kStageWritingPosition;
      }
      if (named_count != ordered) return kStageReadingPosition;  // an active slot left out
      id_flag = false;
    } else {
      // Derived order: the sorted cars, then the empty entries.
      if (kReplayBufferSize - replay->fill >= size_t(kCarEntrySize) * n) {
        // The whole frame's entries fit in the buffer: no check per entry.
        uint8_t* out = replay->buffer + replay->fill;
        for (int i = 0; i < ordered; ++i) {
          const int s = order[i];
          out[0] = uint8_t(2 * (s + adjust) + (uint32_t(flag_bits >> (cars - 1 - i)) & 1));
          std::memcpy(out + 1, table[s].position.bytes, 8);
          out += kCarEntrySize;
        }
        for (int i = ordered; i < cars; ++i) {
          std::memcpy(out, kEmptyEntryBytes, kCarEntrySize);
          out += kCarEntrySize;
        }
        replay->fill += size_t(kCarEntrySize) * n;
        replay->written += int64_t(kCarEntrySize) * cars;
      } else {
        for (int i = 0; i < ordered; ++i) {
          const int s = order[i];
          const uint32_t flag = uint32_t(flag_bits >> (cars - 1 - i)) & 1;
          if (!WriteCarEntry(replay, uint8_t(2 * (s + adjust) + flag), table[s].position.bytes)) {
            return kStageWritingPosition;
          }
        }
        for (int i = ordered; i < cars; ++i) {
          if (!WriteReplayBytes(replay, kEmptyEntryBytes, kCarEntrySize)) return kStageWritingPosition;
        }
      }
    }
    remaining -= 9 * int64_t(cars);
    frame_length += 9 * int64_t(cars);
    if (raw_countdown != 0) --raw_countdown;
    if (first_frame != 0) --first_frame;

    // A frame without events, as most are: three count codes of one 0 bit
    // each, already in the accumulator, and room for the three count bytes
    // and the record size, which are then put as the sections below would.
    if (reader->bits_left >= 3 && PeekBits(reader, 3) == 0 &&
        kReplayBufferSize - replay->fill >= size_t(3 + kRecordSizeSize)) {
      SkipBits(reader, 3);
      remaining -= 3 + kRecordSizeSize;
      frame_length += 3 + kRecordSizeSize;
      uint8_t* out = replay->buffer + replay->fill;
      out[0] = 0;
      out[1] = 0;
      out[2] = 0;
      StoreLe32(out + 3, uint32_t(frame_length));
      replay->fill += 3 + kRecordSizeSize;
      replay->written += 3 + kRecordSizeSize;
      continue;
    }

    // The event sections; section_bytes counts their count bytes and records.
    int64_t section_bytes = 0;
    StageCode section = DecodeSection<A1Record, DecodeA1Record>(reader, replay, kCountA1, &section_bytes);
    if (section == kStageOk) {
      section = DecodeSection<A2Record, DecodeA2Record>(reader, replay, kCountA2, &section_bytes);
    }
    if (section == kStageOk) {
      section = DecodeSection<A3Record, DecodeA3Record>(reader, replay, kCountA3, &section_bytes);
    }
    if (section != kStageOk) return section;
    remaining -= section_bytes;
    frame_length += section_bytes;

    remaining -= 4;
    frame_length += 4;
    uint8_t size_bytes[kRecordSizeSize];
    StoreLe32(size_bytes, uint32_t(frame_length));
    if (!WriteReplayBytes(replay, size_bytes, kRecordSizeSize)) return kStageRecordSize;
  }
  if (remaining != 0) return kStageLengthMismatch;
  return kStageOk;
}

// ---- A whole entry ----------------------------------------------------------------------------------

StageCode DecodeReplayStream(BitReader* reader, int64_t raw_size, ByteSink replay,
                             ProgressSink progress) {
  std::unique_ptr<ReplayWriter> writer(new (std::nothrow) ReplayWriter);
  if (!writer) return kStageMemory;
  ResetReplayWriter(writer.get(), replay);
  FrameSetup setup;
  setup.frame_bytes = raw_size;
  StageCode code = DecodeHeader(reader, writer.get(), &setup);
  const bool header_done = code == kStageOk;
  if (code == kStageOk) code = DecodeFrames(reader, setup, writer.get(), progress);
  // Packed data beyond the last frame (other than the zero fill) means the
  // entry's sizes and its stream do not belong together.
  if (code == kStageOk && !OnlyZeroFillLeft(reader)) code = kStageLengthMismatch;
  // Everything decoded so far reaches the replay, also after a failure.
  if (!FlushReplayWriter(writer.get()) && code == kStageOk) {
    code = header_done && setup.frame_bytes > 0 ? kStageRecordSize : kStageWritingHeader;
  }
  return code;
}

// ---- The public call ----------------------------------------------------------------------------

Status DecodeEntry(ByteSource packed, uint32_t packed_size, int64_t raw_size, ByteSink replay,
                   ProgressSink progress) {
  std::unique_ptr<BitReader> reader(new (std::nothrow) BitReader);
  if (!reader) return StatusOf(kStageMemory, Direction::kDecode);
  ResetBits(reader.get(), packed, packed_size);
  return StatusOf(DecodeReplayStream(reader.get(), raw_size, replay, progress), Direction::kDecode);
}

}  // namespace lpk
