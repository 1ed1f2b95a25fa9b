// Helpers shared by the codec tests: in-memory streams, bit strings, and a
// small builder for hand-made replays.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codec/bitstream.h"
#include "codec/replay.h"
#include "codec/stream.h"
#include "lpk/io.h"

namespace codec_test {

using namespace lpk::core;
using Bytes = std::vector<uint8_t>;

// ---- Streams -------------------------------------------------------------------

// A sink that takes `limit` bytes and then refuses.
struct LimitedSink {
  // Only chunks taken whole; a refused chunk leaves it unchanged.
  Bytes bytes;
  // At the default of 0 the first chunk that is not empty is refused.
  size_t limit = 0;
};
// Takes a chunk whole or not at all. With a limit of 10 and 8 bytes held, 3 more are refused and 8
// stay, while 2 more fit exactly.
inline bool AppendLimited(void* context, const uint8_t* data, size_t size) {
  auto* s = static_cast<LimitedSink*>(context);
  if (s->bytes.size() + size > s->limit) return false;
  s->bytes.insert(s->bytes.end(), data, data + size);
  return true;
}
// The sink holds the pointer, so s must outlive every use of the sink.
inline ByteSink LimitedByteSink(LimitedSink* s) { return ByteSink{s, AppendLimited}; }

inline void CountShows(void* context, int percent) {
  static_cast<std::vector<int>*>(context)->push_back(percent);
}
// Each percentage shown is appended to the vector in order, repeats included; the vector must
// outlive the sink.
inline ProgressSink RecordingProgress(std::vector<int>* shown) {
  return ProgressSink{shown, CountShows};
}

// ---- Bit strings ------------------------------------------------------------------

// The groups v/n (value v in n bits, most significant first) as a string of 0 and 1.
inline std::string Groups(std::initializer_list<std::pair<uint64_t, int>> groups) {
  // {5, 3}, {1, 2} gives 101 then 01, so "10101". Value bits above the width are dropped, and a
  // width of 0 adds nothing.
  std::string bits;
  for (const auto& [value, width] : groups) {
    for (int i = width - 1; i >= 0; --i) bits += ((value >> i) & 1) ? '1' : '0';
  }
  return bits;
}

// The first nbits bits of a packed stream (32-bit little-endian words, first bit highest).
inline std::string StreamBits(const Bytes& bytes, size_t nbits) {
  // Reads whole words only. The result is shorter than nbits when the bytes run out, and one to
  // three trailing bytes are ignored.
  std::string bits;
  for (size_t w = 0; w + 4 <= bytes.size() && bits.size() < nbits; w += 4) {
    const uint32_t word = LoadLe32(bytes.data() + w);
    for (int i = 31; i >= 0 && bits.size() < nbits; --i) bits += ((word >> i) & 1) ? '1' : '0';
  }
  return bits;
}

// A bit string packed into the stream format, zero-filled to a whole word.
inline Bytes PackBits(const std::string& bits) {
  // "1" becomes the word 0x80000000, stored as 00 00 00 80. An empty string gives no bytes.
  Bytes out;
  for (size_t start = 0; start < bits.size(); start += 32) {
    uint32_t word = 0;
    for (size_t i = 0; i < 32; ++i) {
      // Shifts in all 32 rounds, even past the end of the string: this brings the first bit to the
      // top and leaves zeros as the fill.
      word <<= 1;
      if (start + i < bits.size() && bits[start + i] == '1') word |= 1;
    }
    uint8_t b[4];
    StoreLe32(b, word);
    out.insert(out.end(), b, b + 4);
  }
  return out;
}

// A BitWriter writing into a vector; Bits() ends the stream and returns the
// bits put (without the zero fill).
struct Recorder {
  // The writer's sink points at this vector, so a Recorder must stay where it was constructed
  // while it is written to.
  Bytes bytes;
  std::unique_ptr<BitWriter> writer = std::make_unique<BitWriter>();
  Recorder() { ResetBits(writer.get(), SinkOf(&bytes)); }
  BitWriter* w() { return writer.get(); }
  // Counts the bytes already packed and the bits still pending: 8 bytes and 5 bits make 69.
  size_t BitCount() const { return size_t(writer->packed_bytes) * 8 + size_t(writer->bit_count); }
  std::string Bits() {
    // The count has to be taken before FinishBits, which adds the zero fill; StreamBits then cuts
    // the fill off again.
    const size_t n = BitCount();
    FinishBits(writer.get());
    return StreamBits(bytes, n);
  }
};

// A BitReader over a bit string (or packed bytes).
struct Player {
  Bytes bytes;
  MemorySource source;
  std::unique_ptr<BitReader> reader = std::make_unique<BitReader>();
  explicit Player(const std::string& bits) : Player(PackBits(bits), 0) {}
  // The int is unused. The source must take its pointer and size from the member, since packed has
  // been moved from by then; the Player must also stay in place, as the reader reads through
  // source.
  Player(Bytes packed, int) : bytes(std::move(packed)) {
    source.data = bytes.data();
    source.size = bytes.size();
    ResetBits(reader.get(), SourceOf(&source), uint32_t(bytes.size()));
  }
  BitReader* r() { return reader.get(); }
  // Bits consumed so far.
  size_t Consumed() const {
    // Bytes fetched from the source, less those still unread in the buffer, less the bits left in
    // the current word. With 8 bytes fetched, 4 unread and 27 bits left, (8 - 4) * 8 - 27 = 5 bits
    // are consumed.
    const size_t taken = bytes.size() - reader->packed_left;
    return (taken - (reader->end - reader->pos)) * 8 - size_t(reader->bits_left);
  }
};

// ---- Hand-made replays -----------------------------------------------------------

using Entry = std::array<uint8_t, kCarEntrySize>;

inline Entry CarAt(int slot, int adjust, int flag, uint32_t a, int32_t b = 0, uint32_t c = 0,
                   uint32_t d = 0) {
  Entry e{};
  // Slot and flag share one byte, the flag lowest: slot 3 with adjust 1 and flag 1 gives 2 * 4 + 1
  // = 9.
  e[0] = uint8_t(2 * (slot + adjust) + flag);
  StoreLe24(e.data() + 1, a);
  // A negative b is stored in two's complement: -2 becomes FE FF.
  StoreLe16(e.data() + 4, uint32_t(b));
  StoreLe16(e.data() + 6, c);
  e[8] = uint8_t(d);
  return e;
}
inline Entry EmptyEntry() {
  Entry e;
  std::memcpy(e.data(), kEmptyEntryBytes, kCarEntrySize);
  return e;
}

struct TestReplay {
  uint32_t header_length = kStandardHeaderLength;
  uint32_t opaque_value = 0x12345678;
  uint32_t car_count = 0;
  Bytes header;  // header_length bytes
  Bytes frames;
  // Any value but 0 makes the preamble disagree with the frames that follow it.
  int64_t frame_data_length_delta = 0;  // added to the true frame data length

  TestReplay(uint32_t cars, int slot_adjust, uint32_t length = kStandardHeaderLength)
      : header_length(length), car_count(cars), header(length, 0) {
    // A recognizable pattern, 0x40 to 0x5F, in the first 32 bytes; the length check lets a test
    // ask for a shorter header.
    for (int i = 0; i < 32 && i < int(length); ++i) header[i] = uint8_t(0x40 + i);
    // Written after the pattern so that the pattern cannot overwrite it. Any slot_adjust other
    // than 0 gives the same byte, 9.
    if (length > uint32_t(kSlotAdjustByte)) header[kSlotAdjustByte] = slot_adjust == 0 ? 5 : 9;
    // Two drivers, then the end entry.
    const char* names[2] = {"Ayrton", "Alain"};
    for (int d = 0; d < 2; ++d) {
      // An entry that would run past the header is left out whole, so a short header holds one
      // driver or none.
      const size_t at = kDriverListOffset + size_t(kDriverEntrySize) * d;
      if (at + kDriverEntrySize > header.size()) break;
      std::memcpy(header.data() + at, names[d], std::strlen(names[d]));
      header[at + kDriverNameSize] = uint8_t(10 + d);
    }
  }

  // Appends the car entries, then three sections, each a count byte and its records, then the
  // frame's size in four bytes. Nothing is checked against car_count, so a test can build a frame
  // that does not fit the preamble.
  void AddFrame(const std::vector<Entry>& entries, const std::vector<Bytes>& a1 = {},
                const std::vector<Bytes>& a2 = {}, const std::vector<Bytes>& a3 = {},
                int64_t record_size_delta = 0) {
    for (const Entry& e : entries) frames.insert(frames.end(), e.begin(), e.end());
    for (const auto* section : {&a1, &a2, &a3}) {
      // One byte holds the count, so it is true only up to 255 records; 256 would be written as 0.
      frames.push_back(uint8_t(section->size()));
      for (const Bytes& rec : *section) frames.insert(frames.end(), rec.begin(), rec.end());
    }
    // Computed from the record counts, not from the bytes appended: a record of the wrong length
    // makes the size wrong even with a delta of 0.
    const int64_t size = FrameLength(int64_t(entries.size()), int64_t(a1.size()),
                                     int64_t(a2.size()), int64_t(a3.size())) +
                         record_size_delta;
    uint8_t b[4];
    StoreLe32(b, uint32_t(size));
    frames.insert(frames.end(), b, b + 4);
  }

  Bytes Build() const {
    Bytes out(kPreambleSize);
    ReplayPreamble p;
    p.header_length = header_length;
    // The sum is made in 64 bits so that a negative delta works, then cut to the field's 32.
    p.frame_data_length = uint32_t(int64_t(frames.size()) + frame_data_length_delta);
    p.opaque_value = opaque_value;
    p.car_count = car_count;
    p.Store(out.data());
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), frames.begin(), frames.end());
    return out;
  }
};

}  // namespace codec_test

#include "codec/decode.h"
#include "codec/encode.h"

namespace codec_test {

struct Packed {
  StageCode code = kStageOk;
  std::string refusal;
  Bytes stream;
  size_t bits = 0;         // bits put before the zero fill
  size_t header_bits = 0;  // bits of the preamble and HeaderBlock code
  std::vector<int> shown;
};

// Encodes twice: once the header alone, to learn where the frames' bits begin, then the whole
// replay. raw_size may state another size than the replay has; a negative one means the true size.
inline Packed Pack(const Bytes& replay, int64_t raw_size = -1) {
  Packed out;
  const int64_t size = raw_size < 0 ? int64_t(replay.size()) : raw_size;
  {
    MemorySource source{replay.data(), replay.size()};
    auto reader = std::make_unique<ReplayReader>();
    ResetReplayReader(reader.get(), SourceOf(&source));
    Recorder rec;
    FrameSetup setup;
    Refusal refusal;
    // After a refused header header_bits stays 0, and the second run reports the code.
    if (EncodeHeader(reader.get(), size, rec.w(), &setup, &refusal) == kStageOk)
      out.header_bits = rec.BitCount();
  }
  MemorySource source{replay.data(), replay.size()};
  Recorder rec;
  Refusal refusal;
  out.code =
      EncodeReplayStream(SourceOf(&source), size, rec.w(), RecordingProgress(&out.shown), &refusal);
  out.refusal = refusal.condition;
  // Taken before FinishBits so that the zero fill is not counted. There is no early return, so a
  // refused replay still leaves the bits put up to then.
  out.bits = rec.BitCount();
  FinishBits(rec.w());
  out.stream = rec.bytes;
  return out;
}

// The bits of the frames (after the header code).
inline std::string FrameBits(const Packed& p) {
  // Needs a Pack whose header was accepted; otherwise header_bits is 0 and nothing is cut off.
  return StreamBits(p.stream, p.bits).substr(p.header_bits);
}

struct Unpacked {
  StageCode code = kStageOk;
  Bytes replay;
  std::vector<int> shown;
};

// packed_size may tell the reader another length than the stream has; a negative one means the
// true length. The replay holds whatever reached the sink, even when the code is not kStageOk.
inline Unpacked Unpack(const Bytes& stream, int64_t raw_size, int64_t packed_size = -1) {
  Unpacked out;
  MemorySource source{stream.data(), stream.size()};
  auto reader = std::make_unique<BitReader>();
  ResetBits(reader.get(), SourceOf(&source),
            uint32_t(packed_size < 0 ? int64_t(stream.size()) : packed_size));
  out.code = DecodeReplayStream(reader.get(), raw_size, SinkOf(&out.replay),
                                RecordingProgress(&out.shown));
  return out;
}

}  // namespace codec_test
