// The replay file's layout: its sizes and limits, the record types and the
// length of a frame.
//
// All multi-byte integers of a replay are little-endian. The record types are
// plain byte arrays exactly as they stand in the file (no padding), with
// accessors for their fields; they can be copied to and from file bytes with
// memcpy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/endian.h"
#include "lpk/status.h"

namespace lpk::core {

// ---- Sizes and limits ------------------------------------------

constexpr uint32_t kStandardHeaderLength = 2954;  // coded in a single bit
constexpr uint32_t kMinHeaderLength = 1352;
constexpr uint32_t kMaxHeaderLength = 32767;
constexpr uint32_t kMaxCarCount = 63;

constexpr int kPreambleSize = 16;
constexpr int kHeaderPrefixSize = 32;
constexpr int kSlotAdjustByte = 4;    // header_prefix byte that sets the slot adjustment
constexpr int kSlotAdjustMarker = 5;  // ... 0 when it holds this value, 1 otherwise
constexpr int kDriverCount = 40;
constexpr int kDriverNameSize = 32;
constexpr int kDriverEntrySize = 33;
constexpr int kDriverListOffset = 32;                             // within the HeaderBlock
constexpr int kDriverListSize = kDriverCount * kDriverEntrySize;  // 1320
constexpr int kValueTableOffset = 1352;                           // within the HeaderBlock

constexpr int kPositionRecordSize = 8;
constexpr int kCarEntrySize = 9;
constexpr int kA1RecordSize = 14;
constexpr int kA2RecordSize = 7;
constexpr int kA3RecordSize = 13;
constexpr int kRecordSizeSize = 4;

constexpr uint8_t kEmptyId = 1;  // the id byte of an empty entry
// An id byte in the stream: 2 * (slot + slot adjustment) + flag is at most 127.
constexpr int kIdBits = 7;
static_assert(2 * (kMaxCarCount - 1 + 1) + 1 < (1u << kIdBits));
// An empty entry is always these 9 bytes; the stream does not store them.
constexpr uint8_t kEmptyEntryBytes[kCarEntrySize] = {0x01, 0x00, 0x00, 0x00, 0x39,
                                                     0xD2, 0x00, 0x00, 0x00};

// The lengths of a frame's parts in bytes: its car entries, its three event
// sections (each a count byte and its records), and the whole frame with its
// record_size, which is what record_size holds.
constexpr int64_t CarEntriesLength(int64_t car_count) { return kCarEntrySize * car_count; }
constexpr int64_t EventSectionsLength(int64_t a1_count, int64_t a2_count, int64_t a3_count) {
  return 3 + kA1RecordSize * a1_count + kA2RecordSize * a2_count + kA3RecordSize * a3_count;
}
constexpr int64_t FrameLength(int64_t car_count, int64_t a1_count, int64_t a2_count,
                              int64_t a3_count) {
  return CarEntriesLength(car_count) + EventSectionsLength(a1_count, a2_count, a3_count) +
         kRecordSizeSize;
}

// The first frames code their records raw: FieldA and FieldB in the first
// kRawFieldABFrames frames, FieldC and FieldD in the first kRawFieldCDFrames;
// later frames code them against the slot's history.
constexpr int kRawFieldABFrames = 3;
constexpr int kRawFieldCDFrames = 1;

// The longest code of each record in bits; the encoder checks these against
// its code tables and the decoder's fast paths rely on them.
constexpr int kLongestPositionCode = 75;  // a predicted record: 28 + 20 + 17 + 10
constexpr int kLongestA1Code = 120;
constexpr int kLongestA2Code = 64;
constexpr int kLongestA3Code = 107;

// ---- Layout types -------------------------------------------------------------

// The 16-byte preamble at the start of every replay.
struct ReplayPreamble {
  uint32_t header_length = 0;      // length of the HeaderBlock, 1352..32767
  uint32_t frame_data_length = 0;  // total length of all frames
  uint32_t opaque_value = 0;       // carried unchanged
  uint32_t car_count = 0;          // CarEntry per frame, 0..63

  static ReplayPreamble Load(const uint8_t bytes[kPreambleSize]) {
    ReplayPreamble p;
    p.header_length = LoadLe32(bytes);
    p.frame_data_length = LoadLe32(bytes + 4);
    p.opaque_value = LoadLe32(bytes + 8);
    p.car_count = LoadLe32(bytes + 12);
    return p;
  }
  void Store(uint8_t bytes[kPreambleSize]) const {
    StoreLe32(bytes, header_length);
    StoreLe32(bytes + 4, frame_data_length);
    StoreLe32(bytes + 8, opaque_value);
    StoreLe32(bytes + 12, car_count);
  }
};

// A view of a HeaderBlock held in a caller's buffer of `length` bytes
// (header_length, 1352..32767): header_prefix, driver_list, value_table and
// header_tail at their fixed offsets.
struct HeaderBlock {
  uint8_t* bytes = nullptr;
  uint32_t length = 0;

  uint8_t* header_prefix() const { return bytes; }
  // 0 when header_prefix byte 4 is 5, 1 for any other value.
  int SlotAdjustment() const { return bytes[kSlotAdjustByte] == kSlotAdjustMarker ? 0 : 1; }
  uint8_t* driver_list() const { return bytes + kDriverListOffset; }
  // T = (header_length - 1352) / 4 values, then R = (header_length - 1352) % 4 tail bytes.
  uint32_t value_count() const { return (length - kValueTableOffset) / 4; }
  uint32_t tail_length() const { return (length - kValueTableOffset) % 4; }
  uint8_t* value_table() const { return bytes + kValueTableOffset; }
  uint32_t value(uint32_t i) const { return LoadLe32(value_table() + 4 * i); }
  uint8_t* header_tail() const { return value_table() + 4 * value_count(); }
};

// The 8-byte position record of a car entry.
struct PositionRecord {
  uint8_t bytes[kPositionRecordSize];

  uint32_t FieldA() const { return LoadLe24(bytes); }                        // unsigned 24-bit
  int32_t FieldB() const { return int16_t(uint16_t(LoadLe16(bytes + 3))); }  // signed 16-bit
  uint32_t FieldC() const { return LoadLe16(bytes + 5); }                    // unsigned 16-bit
  uint32_t FieldD() const { return bytes[7]; }                               // unsigned 8-bit
  void SetFieldA(uint32_t v) { StoreLe24(bytes, v); }
  void SetFieldB(int32_t v) { StoreLe16(bytes + 3, uint32_t(v)); }
  void SetFieldC(uint32_t v) { StoreLe16(bytes + 5, v); }
  void SetFieldD(uint32_t v) { bytes[7] = uint8_t(v); }
};
static_assert(sizeof(PositionRecord) == kPositionRecordSize);

// One 9-byte entry of a frame: the id byte and a PositionRecord.
struct CarEntry {
  uint8_t id;  // 1 = empty entry; otherwise 2 * (slot + slot adjustment) + flag bit
  PositionRecord position;
};
static_assert(sizeof(CarEntry) == kCarEntrySize);

// Event records: packed byte arrays exactly as in the file.
struct A1Record {
  static constexpr int kLongestCode = kLongestA1Code;
  uint8_t bytes[kA1RecordSize];
  uint32_t word3() const { return LoadLe16(bytes + 3); }
  uint32_t long7() const { return LoadLe32(bytes + 7); }
  uint32_t word11() const { return LoadLe16(bytes + 11); }
};
struct A2Record {
  static constexpr int kLongestCode = kLongestA2Code;
  uint8_t bytes[kA2RecordSize];
  uint32_t word4() const { return LoadLe16(bytes + 4); }
};
struct A3Record {
  static constexpr int kLongestCode = kLongestA3Code;
  uint8_t bytes[kA3RecordSize];
};
static_assert(sizeof(A1Record) == kA1RecordSize);
static_assert(sizeof(A2Record) == kA2RecordSize);
static_assert(sizeof(A3Record) == kA3RecordSize);

// ---- Event sections ------------------------------------------------

// An event section as both directions code it: how its record count is
// coded (A1 and A2: 0, or 1 and 8 bits; A3: 0, 10 for one record, or 11 and
// 8 bits) and the stage codes of its reading and writing.
struct SectionCount {
  bool short_single;
  StageCode reading;
  StageCode writing;
};
constexpr SectionCount kCountA1 = {false, kStageReadingA1, kStageWritingA1};
constexpr SectionCount kCountA2 = {false, kStageReadingA2, kStageWritingA2};
constexpr SectionCount kCountA3 = {true, kStageReadingA3, kStageWritingA3};

// ---- PositionHistory -------------------------------------------------

// The per-slot history of the position coders: FieldA and FieldB of the slot's
// last three coded records (h1 the latest), FieldC and FieldD of the last one,
// each as read from the record (FieldA, FieldC, FieldD zero-extended, FieldB
// sign-extended). The eight per-slot arrays are kept as one array of this
// record per slot (the same values, laid out for locality).
struct SlotHistory {
  int32_t a1, a2, a3;
  int32_t b1, b2, b3;
  int32_t c1;
  int32_t d1;
};

// The fields' widths: each sum of a prediction and its residual is cut to them.
constexpr uint32_t kFieldAMask = 0xFFFFFF;
constexpr uint32_t kFieldBMask = 0xFFFF;
constexpr uint32_t kFieldCMask = 0xFFFF;
constexpr uint32_t kFieldDMask = 0xFF;

// FieldA's and FieldB's prediction from the slot's last three values (h1
// the latest), before it is cut to the field's width; T is a 32-bit
// integer.
template <typename T>
[[gnu::always_inline]] inline T PredictFromThree(T h1, T h2, T h3) {
  return 3 * h1 - 3 * h2 + h3;
}

// Owned by the frame coder, which allocates `count` zeroed elements at the
// start of a replay and releases them at its end.
struct PositionHistory {
  SlotHistory* slots = nullptr;
  int count = 0;
};

}  // namespace lpk::core
