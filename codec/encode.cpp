/*
 * Packs a raw replay into a bit stream. EncodeReplay sets up the BitWriter and hands over to
 * EncodeReplayStream, which pulls bytes through a buffered ReplayReader, encodes the header and
 * then the frames; the header must come first because it fills the FrameSetup that the frame loop
 * depends on. Positions are coded against a history kept for each slot, while event records get a
 * short code for chosen values. Input that breaks a condition ends with kStageRefused and a text
 * in Refusal, and failed reads, writes and allocations come back as stage codes of their own.
 */
#include "codec/encode.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "codec/progress.h"
#include "codec/status.h"

namespace lpk {

namespace {

// Formats a refusal message (only ever done once, when a replay is refused).
template <typename... Args>
StageCode Refuse(Refusal* refusal, const char* format, Args... args) {
  // A longer text is cut to 255 characters by snprintf. The refusal pointer may be null, and then
  // only the code is returned.
  char text[256];
  std::snprintf(text, sizeof text, format, args...);
  if (refusal != nullptr) refusal->condition = text;
  return kStageRefused;
}

// The same for a condition of a frame, whose number and offset lead the text.
template <typename... Args>
StageCode RefuseFrame(Refusal* refusal, int64_t frame, int64_t offset, const char* format,
                      Args... args) {
  // Refuse has to run first, since it replaces the whole condition and the prefix is then inserted
  // before it.
  Refuse(refusal, format, args...);
  if (refusal != nullptr) {
    // The longest prefix fits: 6 + 20 + 11 + 20 + 2 = 59 characters with two 20-character numbers,
    // and the final zero.
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "frame %" PRId64 " at offset %" PRId64 ": ", frame, offset);
    refusal->condition.insert(0, prefix);
    refusal->frame = frame;
    refusal->offset = offset;
  }
  return kStageRefused;
}

// Puts n (0..64) bits of value.
inline bool PutWide(BitWriter* writer, uint64_t value, int n) {
  // One PutBits takes at most 32 bits, so the upper part goes first: n = 40 puts bits 39..32 and
  // then the lower 32. With n = 0 a put of width 0 adds nothing.
  if (n > 32) {
    if (!PutBits(writer, uint32_t(value >> 32), n - 32)) return false;
    n = 32;
  }
  return PutBits(writer, uint32_t(value), n);
}

// The writer's state in locals for a run of puts (a position record): the
// byte stores into the word buffer cannot then force the accumulator back to
// memory after every word. Done() writes the state back.
class LocalBits {
 public:
  // From here until Done() the writer's own fields are out of date, so nothing else may put bits
  // into it meanwhile.
  explicit LocalBits(BitWriter* writer)
      : writer_(writer), acc_(writer->accumulator), count_(writer->bit_count), fill_(writer->fill) {}
  // As PutBits (width 0..32).
  void Put(uint32_t value, int width) {
    // The mask is made in 64 bits so that width 32 keeps the whole value. With count_ below 32
    // before the put, at most 31 + 32 = 63 bits are pending, and one word out brings it below 32
    // again: 20 pending bits and a put of 27 make 47, of which 32 leave and 15 stay.
    acc_ = (acc_ << width) | (uint64_t(value) & ((uint64_t(1) << width) - 1));
    count_ += width;
    if (count_ >= 32) {
      count_ -= 32;
      // Bits already written out still sit above the pending ones in acc_; the cast to 32 bits
      // drops them.
      const uint32_t word = uint32_t(acc_ >> count_);
      uint8_t* p = writer_->buffer + fill_;
      // Both branches store the word's lowest byte first, so the stream does not depend on the
      // machine's byte order.
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &word, 4);
      } else {
        p[0] = uint8_t(word);
        p[1] = uint8_t(word >> 8);
        p[2] = uint8_t(word >> 16);
        p[3] = uint8_t(word >> 24);
      }
      fill_ += 4;
      ++words_;
      // The test for equality relies on fill_ moving in steps of 4 and landing exactly on the
      // buffer's size. Emptying the buffer at once leaves room for the next word.
      if (fill_ == kBitBufferSize) Spill();
    }
  }
  // Must be called after the last Put, or the bits still held here are lost. A flush that failed
  // during the run is reported only now. Clearing words_ keeps a second call from counting the
  // same words twice.
  bool Done() {
    writer_->accumulator = acc_;
    writer_->bit_count = count_;
    writer_->fill = fill_;
    writer_->packed_bytes += 4 * words_;
    words_ = 0;
    return !writer_->failed;
  }

 private:
  // FlushBits works on the writer's fill, so the local one is handed over before the call and
  // taken back after it. The accumulator and the bit count stay local until Done().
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

// The predicted code of FieldA (width 24) and FieldB (width 16) for the
// residual r: 0; 10s, 110s, 1110s for |r| 1..3 with s the sign; else 1111 and
// r in `width` bits. Each case is one put.
struct ShortCode {
  // The code's bits, right-aligned: {29, 5} is 11101, three ones, a zero and the sign 1, for -3.
  uint8_t value;
  uint8_t width;
};
// Residuals -3..3.
constexpr ShortCode kShortResidual[7] = {{29, 5}, {13, 4}, {5, 3}, {0, 1}, {4, 3}, {12, 4}, {28, 5}};

// The addition in unsigned form tests both ends of -3..3 at once: r = -4 becomes 0xFFFFFFFF and
// fails the comparison. The escape keeps only the low `width` bits of r, which is enough because
// the decoder reduces its sum to the field's width: r = -5 with width 16 is put as 1111 and
// 0xFFFB, 20 bits together.
inline void PutResidual(LocalBits* bits, int32_t r, int width) {
  const uint32_t index = uint32_t(r + 3);
  if (index < 7) {
    bits->Put(kShortResidual[index].value, kShortResidual[index].width);
  } else {
    bits->Put((15u << width) | (uint32_t(r) & ((1u << width) - 1)), width + 4);
  }
}

// Puts `count` bytes, 8 bits each, in order (grouped four to a call).
bool PutByteString(BitWriter* writer, const uint8_t* bytes, size_t count) {
  // The first byte of a group takes the highest bits, so the stream is the same as with single
  // puts. The second loop takes the last 0 to 3 bytes.
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const uint32_t v = (uint32_t(bytes[i]) << 24) | (uint32_t(bytes[i + 1]) << 16) |
                       (uint32_t(bytes[i + 2]) << 8) | uint32_t(bytes[i + 3]);
    if (!PutBits(writer, v, 32)) return false;
  }
  for (; i < count; ++i) {
    if (!PutBits(writer, bytes[i], 8)) return false;
  }
  return true;
}

// Tells whether two of the listed slots have the same FieldA, by sorting copies of the values and
// comparing neighbours. The caller's limit of 63 cars keeps count within the 64 keys; a count of 0
// or 1 gives false.
bool HasTie(const uint8_t* positions, const int* slots, int count) {
  uint32_t keys[64];
  for (int i = 0; i < count; ++i) keys[i] = LoadLe24(positions + kPositionRecordSize * slots[i]);
  std::sort(keys, keys + count);
  for (int i = 1; i < count; ++i) {
    if (keys[i] == keys[i - 1]) return true;
  }
  return false;
}

}  // namespace

// ---- ReplayReader -------------------------------------------------------------------------

void ResetReplayReader(ReplayReader* reader, ByteSource source) {
  // Reads nothing yet: the first request finds an empty buffer and refills it. `consumed` counts
  // the bytes handed to callers, not those fetched from the source, and so serves as the offset in
  // the replay.
  reader->source = source;
  reader->pos = 0;
  reader->end = 0;
  reader->consumed = 0;
  reader->source_ended = false;
}

namespace {

// Moves the unread bytes to the front and reads more after them.
void RefillReplayReader(ReplayReader* reader) {
  // The unread bytes may overlap their new place, hence memmove.
  const size_t left = reader->end - reader->pos;
  if (left != 0 && reader->pos != 0) std::memmove(reader->buffer, reader->buffer + reader->pos, left);
  reader->pos = 0;
  reader->end = left;
  // A source without a read function counts as one that has ended, so it behaves like an empty
  // file.
  if (reader->source_ended || reader->source.read == nullptr) {
    reader->source_ended = true;
    return;
  }
  const size_t want = kReplayBufferSize - reader->end;
  size_t got = reader->source.read(reader->source.context, reader->buffer + reader->end, want);
  if (got > want) got = want;
  // A read that returns less than was asked for is taken as the end, and the source is not called
  // again. A source must therefore fill the whole request until its data runs out.
  if (got < want) reader->source_ended = true;
  reader->end += got;
}

}  // namespace

// Hands out `size` bytes in one piece inside the buffer, refilling at most once, so size must not
// exceed kReplayBufferSize. The pointer holds only until the next refill moves the bytes. When too
// few are left the result is null and nothing is consumed.
const uint8_t* FillReplayReader(ReplayReader* reader, size_t size) {
  if (reader->end - reader->pos < size) RefillReplayReader(reader);
  if (reader->end - reader->pos < size) return nullptr;
  const uint8_t* p = reader->buffer + reader->pos;
  reader->pos += size;
  reader->consumed += int64_t(size);
  return p;
}

// Copies piece by piece across refills, so unlike FillReplayReader it can serve a size larger than
// the buffer. On false, the bytes copied before the data ran out stay consumed.
bool ReadReplayBytes(ReplayReader* reader, uint8_t* data, size_t size) {
  while (size != 0) {
    if (reader->pos == reader->end) {
      RefillReplayReader(reader);
      if (reader->pos == reader->end) return false;
    }
    const size_t n = std::min(size, reader->end - reader->pos);
    std::memcpy(data, reader->buffer + reader->pos, n);
    reader->pos += n;
    reader->consumed += int64_t(n);
    data += n;
    size -= n;
  }
  return true;
}

// An empty buffer alone does not prove the end, so a refill is tried first. What it fetches stays
// unread.
bool ReplayAtEnd(ReplayReader* reader) {
  if (reader->pos != reader->end) return false;
  RefillReplayReader(reader);
  return reader->pos == reader->end;
}

// ---- Header and driver list ------------------------------------------------------------

bool CheckDriverList(const uint8_t* driver_list, Refusal* refusal) {
  // Accepts only what EncodeDriverList can carry. That function writes a name up to its first zero
  // and stops at the end entry, so any other nonzero byte of a name's padding or after the end
  // entry would be lost. A list that fills all kDriverCount entries needs no end entry.
  bool ended = false;
  for (int i = 0; i < kDriverCount; ++i) {
    const uint8_t* entry = driver_list + kDriverEntrySize * i;
    if (ended) {
      for (int k = 0; k < kDriverEntrySize; ++k) {
        if (entry[k] != 0) {
          Refuse(refusal, "driver entry %d: not zero after the end entry", i);
          return false;
        }
      }
      continue;
    }
    // Both the name and the attribute must be empty; an entry with an empty name and a nonzero
    // attribute is still a driver, of name length 0.
    if (entry[0] == 0 && entry[kDriverNameSize] == 0) {
      ended = true;  // the end entry
      for (int k = 1; k < kDriverNameSize; ++k) {
        if (entry[k] != 0) {
          Refuse(refusal, "driver entry %d: end entry not all zero", i);
          return false;
        }
      }
      continue;
    }
    int length = 0;
    while (length < kDriverNameSize && entry[length] != 0) ++length;
    // The length is put in 5 bits, which hold 0..31.
    if (length == kDriverNameSize) {
      Refuse(refusal, "driver entry %d: name has 32 characters (at most 31 come back)", i);
      return false;
    }
    for (int k = length + 1; k < kDriverNameSize; ++k) {
      if (entry[k] != 0) {
        Refuse(refusal, "driver entry %d: name not zero-filled", i);
        return false;
      }
    }
    // The attribute is put as itself plus 1 in 7 bits, so 126 becomes 127, the largest value that
    // fits.
    if (entry[kDriverNameSize] > 126) {
      Refuse(refusal, "driver entry %d: attribute %d is above 126", i, int(entry[kDriverNameSize]));
      return false;
    }
  }
  return true;
}

// Expects a list that CheckDriverList has passed. Since an attribute is put plus 1, seven zero
// bits can only be the end entry. A driver with attribute 5 and a two-letter name takes 7 bits of
// 6, 5 bits of 2 and 16 bits of name, 28 in all. A full list ends without an end code.
bool EncodeDriverList(BitWriter* writer, const uint8_t* driver_list) {
  for (int i = 0; i < kDriverCount; ++i) {
    const uint8_t* entry = driver_list + kDriverEntrySize * i;
    const uint8_t attribute = entry[kDriverNameSize];
    if (entry[0] == 0 && attribute == 0) return PutBits(writer, 0, 7);  // the end entry
    int length = 0;
    while (length < kDriverNameSize && entry[length] != 0) ++length;
    if (!PutBits(writer, attribute + 1u, 7)) return false;
    if (!PutBits(writer, uint32_t(length), 5)) return false;
    if (!PutByteString(writer, entry, size_t(length))) return false;
  }
  return true;
}

// Checks the preamble before it puts the first bit, but checks the driver list only after the
// fields in front of it are written, so a refusal can leave bits in the writer. *setup is filled
// only on success.
StageCode EncodeHeader(ReplayReader* replay, int64_t raw_size, BitWriter* writer,
                       FrameSetup* setup, Refusal* refusal) {
  const uint8_t* bytes = ReadReplayUnit(replay, kPreambleSize);
  if (bytes == nullptr) return kStageReadingHeader;
  const ReplayPreamble preamble = ReplayPreamble::Load(bytes);

  // Conditions on the preamble. A file shorter than the preamble announces is
  // left to fail where its bytes run out, with the code of that section.
  if (preamble.header_length < kMinHeaderLength || preamble.header_length > kMaxHeaderLength) {
    return Refuse(refusal, "header_length %" PRIu32 " is outside 1352..32767", preamble.header_length);
  }
  // The limit is also what lets the count fit its 6 bits below and a set of slots fit a 64-bit
  // mask.
  if (preamble.car_count > kMaxCarCount) {
    return Refuse(refusal, "car_count %" PRIu32 " is above 63", preamble.car_count);
  }
  if (preamble.frame_data_length > 0x7FFFFFFFu) {
    return Refuse(refusal, "frame_data_length %" PRIu32 " is above 2147483647",
                  preamble.frame_data_length);
  }
  // Summed in 64 bits, so the two 32-bit lengths cannot overflow it. Only a file that is too long
  // is refused here; EncodeReplayStream compares the exact length once everything is read.
  const int64_t expected = int64_t(kPreambleSize) + preamble.header_length + preamble.frame_data_length;
  if (raw_size > expected) {
    return Refuse(refusal,
                  "file length %" PRId64 " is not 16 + header_length + frame_data_length = %" PRId64,
                  raw_size, expected);
  }

  // The standard length costs one bit, any other 33.
  if (preamble.header_length == kStandardHeaderLength) {
    if (!PutBits(writer, 0, 1)) return kStageWritingHeader;
  } else {
    if (!PutBits(writer, 1, 1) || !PutBits(writer, preamble.header_length, 32)) return kStageWritingHeader;
  }
  if (!PutBits(writer, preamble.frame_data_length, 32) || !PutBits(writer, preamble.opaque_value, 32) ||
      !PutBits(writer, preamble.car_count, 6)) {
    return kStageWritingHeader;
  }

  const uint32_t length = preamble.header_length;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[length]);
  if (!buffer) return kStageMemory;
  // The whole block is read before any part of it is put, because its parts are reached through
  // offsets in HeaderBlock.
  if (!ReadReplayBytes(replay, buffer.get(), length)) return kStageReadingHeader;
  const HeaderBlock block{buffer.get(), length};

  if (!PutByteString(writer, block.header_prefix(), kHeaderPrefixSize)) return kStageWritingHeader;
  if (!CheckDriverList(block.driver_list(), refusal)) return kStageRefused;
  if (!EncodeDriverList(writer, block.driver_list())) return kStageDriverList;
  const uint32_t values = block.value_count();
  for (uint32_t i = 0; i < values; ++i) {
    const uint32_t v = block.value(i);
    // A zero value takes one bit and any other 33, so the code gains when zeros are common.
    const bool ok = v == 0 ? PutBits(writer, 0, 1) : (PutBits(writer, 1, 1) && PutBits(writer, v, 32));
    if (!ok) return kStageWritingHeader;
  }
  if (!PutByteString(writer, block.header_tail(), block.tail_length())) return kStageWritingHeader;

  setup->car_count = int(preamble.car_count & 0xFFFF);
  setup->slot_adjustment = block.SlotAdjustment();
  setup->frame_bytes = preamble.frame_data_length;
  return kStageOk;
}

// ---- Position records -----------------------------------------------------------------

namespace {

// The code of one record into local bit state; the record as its 8 bytes
// read little-endian.
[[gnu::always_inline]] inline void PutRecord(LocalBits* bits, uint64_t record, SlotHistory* slot,
                                             int raw_countdown, int first_frame) {
  SlotHistory& h = *slot;
  // FieldA is bytes 0..2, FieldB 3..4, FieldC 5..6 and FieldD 7. FieldB is sign-extended as in the
  // decoder's history, since both sides must predict from the same values.
  const int32_t a = int32_t(record & 0xFFFFFF);
  const int32_t b = int16_t(uint16_t(record >> 24));
  const int32_t c = int32_t((record >> 40) & 0xFFFF);
  const int32_t d = int32_t(record >> 56);

  if (raw_countdown != 0) {
    bits->Put(uint32_t(a), 24);
    bits->Put(uint32_t(b), 16);
  } else {
    // The prediction carries on the last step and its change: after 82, 90, 100 it is 300 - 270 +
    // 82 = 112, so a value of 113 leaves the residual 1 and is put as 100. A prediction outside
    // the field's range does no harm, as the decoder masks its sum.
    PutResidual(bits, a - (3 * h.a1 - 3 * h.a2 + h.a3), 24);
    PutResidual(bits, b - (3 * h.b1 - 3 * h.b2 + h.b3), 16);
  }
  // The oldest value is overwritten first. Raw records shift the history too, so a slot present in
  // the first three frames has three real values when prediction begins.
  h.a3 = h.a2;
  h.a2 = h.a1;
  h.a1 = a;
  h.b3 = h.b2;
  h.b2 = h.b1;
  h.b1 = b;

  if (first_frame != 0) {
    // One put gives the same bits as FieldC in 16 bits followed by FieldD in 8.
    bits->Put((uint32_t(c) << 8) | uint32_t(d), 24);
  } else {
    // FieldC: 0 and 7 bits for -63..63, else 1 and 16 bits; FieldD: 0 for no
    // change, 10s for +-1, else 11 and 8 bits. Put together, at most 27 bits.
    const int32_t dc = c - h.c1;
    // The two codes are joined here. A FieldC change of -5 gives 0x7B in 8 bits, whose top bit is
    // the flag 0; a FieldD change of -1 appends 101, and the put is 0x3DD in 11 bits.
    uint32_t code;
    int width;
    if (dc >= -63 && dc <= 63) {
      code = uint32_t(dc) & 0x7F;
      width = 8;
    } else {
      // 16 bits are enough for any change because the sum wraps: from 65535 to 2 the change is
      // -65533, put as 3, and 65535 + 3 is 2 modulo 65536. FieldD's long code does the same modulo
      // 256.
      code = (1u << 16) | (uint32_t(dc) & 0xFFFF);
      width = 17;
    }
    const int32_t dd = d - h.d1;
    if (dd == 0) {
      code <<= 1;
      width += 1;
    } else if (dd == 1 || dd == -1) {
      code = (code << 3) | (dd < 0 ? 5u : 4u);
      width += 3;
    } else {
      code = (code << 10) | (3u << 8) | (uint32_t(dd) & 0xFF);
      width += 10;
    }
    bits->Put(code, width);
  }
  h.c1 = c;
  h.d1 = d;
}

// Byte 0 ends up lowest on any machine, which is the layout PutRecord's shifts expect.
inline uint64_t LoadRecord(const uint8_t* bytes) {
  uint64_t v;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, bytes, 8);
  } else {
    v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[i];
  }
  return v;
}

}  // namespace

// Codes a single record and writes the bit state back at once; EncodeFrames shares one LocalBits
// among all records of a frame instead. The slot is not checked against the history's size. Both
// counters must match the values the decoder uses for this record.
bool EncodePositionRecord(BitWriter* writer, const PositionRecord& record, int slot,
                          int raw_countdown, int first_frame, PositionHistory* history) {
  LocalBits bits(writer);
  PutRecord(&bits, LoadRecord(record.bytes), &history->slots[slot], raw_countdown, first_frame);
  return bits.Done();
}

// ---- Event records -------------------------------------------------------------------------

bool EncodeA1Record(BitWriter* writer, const A1Record& record) {
  const uint8_t* r = record.bytes;
  const uint32_t lead = r[0];
  bool ok;
  // The lead byte 1 is put as 0, 2 as 10, and any other as 11 and its 8 bits.
  if (lead == 1) ok = PutBits(writer, 0, 1);
  else if (lead == 2) ok = PutBits(writer, 2, 2);
  else ok = PutBits(writer, (3u << 8) | lead, 10);
  if (!ok || !PutBits(writer, (uint32_t(r[1]) << 8) | r[2], 16)) return false;

  const uint32_t word3 = record.word3();
  // The flag 0 of the short form is the top bit of the 11, which is zero for a value below 0x400:
  // 0x3FF takes 11 bits, 0x400 takes 17. word11 below works alike with its limit at 0x800.
  ok = word3 < 0x400 ? PutBits(writer, word3, 11) : PutBits(writer, (1u << 16) | word3, 17);
  if (!ok || !PutBits(writer, (uint32_t(r[5]) << 8) | r[6], 16)) return false;

  const uint32_t long7 = record.long7();
  // Zero is put as 0, 1..255 as 10 and 8 bits, and the rest as 11 and 32 bits. The last form needs
  // two puts because 34 bits are too many for one.
  if (long7 == 0) ok = PutBits(writer, 0, 1);
  else if (long7 < 256) ok = PutBits(writer, (2u << 8) | long7, 10);
  else ok = PutBits(writer, 3, 2) && PutBits(writer, long7, 32);
  if (!ok) return false;

  const uint32_t word11 = record.word11();
  ok = word11 < 0x800 ? PutBits(writer, word11, 12) : PutBits(writer, (1u << 16) | word11, 17);
  if (!ok) return false;

  // Here 0 and 0xFF are the values with short codes, 0 and 10.
  const uint32_t last = r[13];
  if (last == 0) return PutBits(writer, 0, 1);
  if (last == 0xFF) return PutBits(writer, 2, 2);
  return PutBits(writer, (3u << 8) | last, 10);
}

bool EncodeA2Record(BitWriter* writer, const A2Record& record) {
  const uint8_t* r = record.bytes;
  // Lead byte: 00, 01, 100, 101, 110, 1110, or 1111 and 8 bits.
  static constexpr uint8_t kLeadCode[6] = {0, 1, 4, 5, 6, 14};
  // The codes are prefix-free, so no width has to be stored: lead 3 is 101, and lead 6, the first
  // without a short code, is 1111 and then 00000110.
  static constexpr uint8_t kLeadWidth[6] = {2, 2, 3, 3, 3, 4};
  const uint32_t lead = r[0];
  bool ok = lead < 6 ? PutBits(writer, kLeadCode[lead], kLeadWidth[lead])
                     : PutBits(writer, (15u << 8) | lead, 12);
  if (!ok || !PutBits(writer, (uint32_t(r[1]) << 8) | r[2], 16)) return false;

  const uint32_t byte3 = r[3];
  if (byte3 == 0) ok = PutBits(writer, 0, 1);
  else if (byte3 == 1) ok = PutBits(writer, 2, 2);
  else ok = PutBits(writer, (3u << 8) | byte3, 10);
  if (!ok) return false;

  const uint32_t word4 = record.word4();
  ok = word4 < 0x800 ? PutBits(writer, word4, 12) : PutBits(writer, (1u << 16) | word4, 17);
  if (!ok) return false;

  const uint32_t last = r[6];
  // 0x7F alone takes one bit; every other value, zero included, takes 9.
  return last == 0x7F ? PutBits(writer, 0, 1) : PutBits(writer, (1u << 8) | last, 9);
}

namespace {

// 0 for a zero byte, else 1 and the byte in 8 bits.
inline bool PutZeroFlagged(BitWriter* writer, uint32_t byte) {
  return byte == 0 ? PutBits(writer, 0, 1) : PutBits(writer, (1u << 8) | byte, 9);
}

}  // namespace

// Chooses between two layouts by the lead byte. Either way the 13 bytes go out in order, and the
// first bit put tells which layout follows.
bool EncodeA3Record(BitWriter* writer, const A3Record& record) {
  const uint8_t* r = record.bytes;
  const uint32_t lead = r[0];
  if (lead <= 2) {
    // Layout flag 0, then the lead byte: 1 -> 0, 0 -> 10, 2 -> 11.
    static constexpr uint8_t kLeadCode[3] = {2, 0, 3};
    // The widths include the layout flag as the code's leading zero: lead 0 is 010, the flag 0 and
    // then 10.
    static constexpr uint8_t kLeadWidth[3] = {3, 2, 3};
    if (!PutBits(writer, kLeadCode[lead], kLeadWidth[lead])) return false;
    for (int i = 1; i <= 3; ++i) {
      const uint32_t v = r[i];
      // Below 32 the value takes a flag 0 and 5 bits, otherwise a flag 1 and 8 bits.
      const bool ok = v < 32 ? PutBits(writer, v, 6) : PutBits(writer, (1u << 8) | v, 9);
      if (!ok) return false;
    }
    for (int i = 4; i <= 6; ++i) {
      if (!PutZeroFlagged(writer, r[i])) return false;
    }
    return PutByteString(writer, r + 7, 6);
  }
  // For any other lead byte only bytes 7 and 12 are shortened when zero; the rest are put whole.
  if (!PutBits(writer, 1, 1) || !PutByteString(writer, r, 7)) return false;
  if (!PutZeroFlagged(writer, r[7])) return false;
  if (!PutByteString(writer, r + 8, 4)) return false;
  return PutZeroFlagged(writer, r[12]);
}

// ---- Frames ---------------------------------------------------------------------------------

namespace {

// The count comes from a single byte, so 8 bits always hold it. With short_single a count of 1
// takes 2 bits instead of 9, at the price of one more bit for each count above 1.
bool PutSectionCount(BitWriter* writer, uint32_t count, bool short_single) {
  if (count == 0) return PutBits(writer, 0, 1);
  if (!short_single) return PutBits(writer, (1u << 8) | count, 9);
  if (count == 1) return PutBits(writer, 2, 2);
  return PutBits(writer, (3u << 8) | count, 10);
}

// One event section: the count byte, then that many records, each coded by
// Encode. *section_count receives the count.
template <typename Record, bool (*Encode)(BitWriter*, const Record&)>
StageCode EncodeSection(ReplayReader* replay, BitWriter* writer, const SectionCount& codes,
                        uint32_t* section_count) {
  // Running out of input and failing to write are told apart by the two stage codes in `codes`,
  // which differ by section. The count is stored before the records are read, as the caller needs
  // it for the frame's length.
  const uint8_t* p = ReadReplayUnit(replay, 1);
  if (p == nullptr) return codes.reading;
  *section_count = *p;
  if (!PutSectionCount(writer, *section_count, codes.short_single)) return codes.writing;
  for (uint32_t k = 0; k < *section_count; ++k) {
    const uint8_t* bytes = ReadReplayUnit(replay, sizeof(Record));
    if (bytes == nullptr) return codes.reading;
    Record record;
    std::memcpy(record.bytes, bytes, sizeof(Record));
    if (!Encode(writer, record)) return codes.writing;
  }
  return kStageOk;
}

}  // namespace

StageCode EncodeFrames(ReplayReader* replay, const FrameSetup& setup, BitWriter* writer,
                       ProgressSink progress, Refusal* refusal) {
  const int cars = setup.car_count;
  const int adjust = setup.slot_adjustment;
  // The masks, the shifts by cars - 1 and HasTie's key array all rest on this range.
  if (cars < 0 || cars > int(kMaxCarCount)) {
    return Refuse(refusal, "car_count %d is above 63", cars);
  }

  // Working state for this replay, sized by the car count, zeroed.
  const size_t n = size_t(cars);
  // One block holds the histories, the slot list, the positions and the ids, in that order. The
  // zeroing matters: a slot first seen after the raw frames is predicted from a history of zeros,
  // and the decoder has to start from the same.
  const size_t bytes_needed = n * kPositionRecordSize + n + n * sizeof(int) + n * sizeof(SlotHistory) + 16;
  std::unique_ptr<uint8_t[]> state(new (std::nothrow) uint8_t[bytes_needed]());
  if (!state) return kStageMemory;
  SlotHistory* slots = reinterpret_cast<SlotHistory*>(state.get());  // first, for alignment
  int* present_slots = reinterpret_cast<int*>(state.get() + n * sizeof(SlotHistory));
  uint8_t* positions = state.get() + n * sizeof(SlotHistory) + n * sizeof(int);
  uint8_t* ids = positions + n * kPositionRecordSize;
  // Active sets as bit masks: slot s is bit (cars - 1 - s), so that slot 0
  // comes first when the mask is put as a number. Before the first frame
  // every slot counts as present.
  const uint64_t all_slots = cars == 0 ? 0 : (~uint64_t(0) >> (64 - cars));
  // With 3 cars all_slots is 111 in binary and slot 0 is bit 2. Zero cars is a case of its own
  // above because a shift by 64 is undefined.
  uint64_t previous_active = all_slots;

  // FieldA and FieldB are raw for three frames, as many as their prediction looks back; FieldC and
  // FieldD, coded against one earlier value, are raw only in the first frame.
  int raw_countdown = 3;
  int first_frame = 1;
  bool id_flag = true;
  // The bytes of frame data still to come, signed so that a frame running past the announced
  // length leaves a negative number for the check after the loop.
  int64_t count = setup.frame_bytes;
  ProgressMeter meter;
  StartProgress(&meter, progress, count, false);
  int64_t frame = 0;

  while (count > 0) {
    UpdateProgress(&meter, count);
    const int64_t frame_offset = replay->consumed;

    // Car entries: id bytes, flag bits, active set, position table.
    uint64_t active = 0;
    uint64_t flag_bits = 0;
    int present = 0;
    bool after_empty = false;     // an empty entry has been seen in this frame
    bool car_after_empty = false; // ... and a car came after it
    bool descending = false;      // a car's FieldA is not above the one before it
    uint32_t last_a = 0;
    for (int i = 0; i < cars; ++i) {
      const uint8_t* entry = ReadReplayUnit(replay, kCarEntrySize);
      if (entry == nullptr) return kStageReadingPosition;
      const uint8_t id = entry[0];
      ids[i] = id;
      // The slot is taken from id >> 1, so the lowest bit is kept separately, in entry order with
      // the first entry highest. Empty entries add theirs too.
      flag_bits = (flag_bits << 1) | (id & 1u);
      if (id == kEmptyId) {
        // Nothing of an empty entry beyond its id is put into the stream, so only this one byte
        // pattern can be accepted.
        if (std::memcmp(entry, kEmptyEntryBytes, kCarEntrySize) != 0) {
          return RefuseFrame(refusal, frame, frame_offset, "empty entry at position %d is not 01 00 00 00 39 D2 00 00 00", i);
        }
        after_empty = true;
        continue;
      }
      // For example, id 9 with an adjustment of 2 is slot 4 - 2 = 2.
      const int slot = (id >> 1) - adjust;
      if (slot < 0 || slot >= cars) {
        return RefuseFrame(refusal, frame, frame_offset, "id byte %d at position %d names no slot (car_count %d, slot adjustment %d)", int(id), i, cars, adjust);
      }
      const uint64_t bit = uint64_t(1) << (cars - 1 - slot);
      if (active & bit) {
        return RefuseFrame(refusal, frame, frame_offset, "slot %d appears twice", slot);
      }
      active |= bit;
      // Filed by slot rather than by entry, since the records are put in slot order. An absent
      // slot keeps old bytes here, which are not read because the later steps visit only the slots
      // present.
      std::memcpy(positions + kPositionRecordSize * slot, entry + 1, kPositionRecordSize);
      const uint32_t a = LoadLe24(entry + 1);
      if (after_empty) car_after_empty = true;
      // Equality counts as well, so a frame with a tie always reaches the full test below.
      if (present != 0 && a <= last_a) descending = true;
      last_a = a;
      present_slots[present++] = slot;
    }
    if (!PutWide(writer, flag_bits, cars)) return kStageWritingPosition;

    // An unchanged set costs one bit. With 3 cars and only slot 1 active the mask is 010, and a
    // changed set is put as 1 and then 101.
    if (active == previous_active) {
      if (!PutBits(writer, 0, 1)) return kStageWritingPosition;
    } else {
      // One bit per slot, slot 0 first: 0 = active, 1 = not.
      if (!PutBits(writer, 1, 1) || !PutWide(writer, ~active & all_slots, cars)) return kStageWritingPosition;
      previous_active = active;
    }

    {
      LocalBits bits(writer);
      for (uint64_t rest = active; rest != 0;) {
        const int top = 63 - std::countl_zero(rest);  // the lowest slot left is the highest bit
        rest &= ~(uint64_t(1) << top);
        const int s = cars - 1 - top;
        PutRecord(&bits, LoadRecord(positions + kPositionRecordSize * s), &slots[s], raw_countdown, first_frame);
      }
      // The state must be back in the writer before the ids and sections below are put directly
      // into it.
      if (!bits.Done()) return kStageWritingPosition;
    }
    // Empty entries count too: each of the cars takes 9 bytes in the file.
    count -= 9 * int64_t(cars);
    if (raw_countdown != 0) --raw_countdown;
    if (first_frame != 0) --first_frame;

    // A frame whose cars come in strictly ascending FieldA has no tie; only
    // otherwise is the full tie test needed.
    const bool in_order = !descending && !car_after_empty;
    // Cars with equal FieldA have no order that follows from their positions, so the ids are put
    // to keep it. FieldA values 5, 9, 9 are a tie; 5, 9, 7 are merely out of order and are refused
    // below unless this is the first frame. No bit announces the ids, so a decoder has to find the
    // tie from the positions.
    const bool tie = !in_order && HasTie(positions, present_slots, present);
    if (tie || id_flag) {
      int i = 0;
      // Four ids of 7 bits make one put of 28.
      for (; i + 4 <= cars; i += 4) {
        const uint32_t v = (uint32_t(ids[i]) << 21) | (uint32_t(ids[i + 1]) << 14) |
                           (uint32_t(ids[i + 2]) << 7) | uint32_t(ids[i + 3]);
        if (!PutBits(writer, v, 28)) return kStageWritingPosition;
      }
      for (; i < cars; ++i) {
        if (!PutBits(writer, ids[i], 7)) return kStageWritingPosition;
      }
      id_flag = false;
    } else if (!in_order) {
      // Without ids the stream does not record the entry order, so only the order that follows
      // from the positions is accepted: cars by ascending FieldA, then the empty entries.
      if (descending) {
        return RefuseFrame(refusal, frame, frame_offset, "cars not in ascending order of position");
      }
      return RefuseFrame(refusal, frame, frame_offset, "empty entry before a present car");
    }

    // Event sections.
    uint32_t a1_count = 0;
    uint32_t a2_count = 0;
    uint32_t a3_count = 0;
    // The sections follow each other in the file, so each is read only if the one before it
    // succeeded.
    StageCode section = EncodeSection<A1Record, EncodeA1Record>(replay, writer, kCountA1, &a1_count);
    if (section == kStageOk) {
      section = EncodeSection<A2Record, EncodeA2Record>(replay, writer, kCountA2, &a2_count);
    }
    if (section == kStageOk) {
      section = EncodeSection<A3Record, EncodeA3Record>(replay, writer, kCountA3, &a3_count);
    }
    if (section != kStageOk) return section;
    // The three count bytes and their records.
    count -= 14 * int64_t(a1_count) + 7 * int64_t(a2_count) + 13 * int64_t(a3_count) + 3;

    const uint8_t* p = ReadReplayUnit(replay, kRecordSizeSize);

    if (p == nullptr) return kStageRecordSize;
    const uint32_t record_size = LoadLe32(p);
    const int64_t length = FrameLength(cars, a1_count, a2_count, a3_count);
    // The size is checked but not put into the stream, since it follows from the car count and the
    // three section counts.
    if (record_size != uint64_t(length)) {
      return Refuse(refusal,
                    "frame %" PRId64 " at offset %" PRId64 ": record_size %" PRIu32
                    " is not the frame's length %" PRId64,
                    frame, frame_offset, record_size, length);
    }
    count -= 4;
    ++frame;
  }
  // The loop ends at the first frame that reaches or passes the announced length: with 10 bytes
  // left and a frame of 12, count is -2 and the message says 2 bytes. `frame` has already moved
  // on, hence frame - 1.
  if (count != 0) {
    return Refuse(refusal, "frame %" PRId64 " ends %" PRId64 " bytes after frame_data_length",
                  frame - 1, -count);
  }
  return kStageOk;
}

// ---- A whole replay ---------------------------------------------------------------------------

StageCode EncodeReplayStream(ByteSource replay, int64_t raw_size, BitWriter* writer,
                             ProgressSink progress, Refusal* refusal) {
  std::unique_ptr<ReplayReader> reader(new (std::nothrow) ReplayReader);
  if (!reader) return kStageMemory;
  ResetReplayReader(reader.get(), replay);
  FrameSetup setup;
  StageCode code = EncodeHeader(reader.get(), raw_size, writer, &setup, refusal);
  if (code != kStageOk) return code;
  code = EncodeFrames(reader.get(), setup, writer, progress, refusal);
  if (code != kStageOk) return code;
  // Tested before the length so that bytes left in the source get their own message.
  if (!ReplayAtEnd(reader.get())) {
    return Refuse(refusal, "bytes after the last frame (file longer than %" PRId64 " bytes)",
                  reader->consumed);
  }
  // EncodeHeader lets a raw_size that is too small pass, so the size the caller gave is compared
  // here with the bytes really read.
  if (reader->consumed != raw_size) {
    return Refuse(refusal,
                  "file length %" PRId64 " is not 16 + header_length + frame_data_length = %" PRId64,
                  raw_size, reader->consumed);
  }
  return kStageOk;
}

// ---- The public call ----------------------------------------------------------------------------

Status EncodeReplay(ByteSource replay, int64_t raw_size, ByteSink packed, ProgressSink progress,
                    uint32_t* packed_size) {
  std::unique_ptr<BitWriter> writer(new (std::nothrow) BitWriter);
  if (!writer) return StatusOf(kStageMemory, Direction::kEncode);
  ResetBits(writer.get(), packed);
  Refusal refusal;
  StageCode stage = EncodeReplayStream(replay, raw_size, writer.get(), progress, &refusal);
  // The writer is finished only after a complete encode; a failure here replaces the success code.
  if (stage == kStageOk && !FinishBits(writer.get())) stage = kStageFinishing;
  Status status = StatusOf(stage, Direction::kEncode);
  // The refusal's text and place mean something only for this stage; other failures are described
  // by StatusOf alone.
  if (stage == kStageRefused) {
    status.condition = std::move(refusal.condition);
    status.frame = refusal.frame;
    status.offset = refusal.offset;
  }
  // Read after FinishBits, and 0 for every failure, so a partial output is not reported as a size.
  if (packed_size != nullptr) *packed_size = stage == kStageOk ? writer->packed_bytes : 0;
  return status;
}

}  // namespace lpk
