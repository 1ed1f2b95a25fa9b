#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>

#include "codec/encode.h"
#include "codec/encode_events.h"
#include "codec/encode_positions.h"
#include "codec/progress.h"
#include "codec/refusal.h"
#include "codec/slot_set.h"
#include "codec/status.h"

namespace lpk::core {

namespace {

// The per-slot tables of one replay, zeroed at its start.
struct SlotTables {
  SlotHistory history[kMaxCarCount];
  uint8_t
      positions[kMaxCarCount * kPositionRecordSize];  // each present slot's record of this frame
  uint8_t ids[kMaxCarCount];                          // this frame's id bytes, entry 0 first
  int present_slots[kMaxCarCount];                    // this frame's slots in entry order
};

// The frame encoder's state between frames. Its steps below are inlined into
// EncodeFrames, so that the state stays in registers as in one function.
struct FrameEncoder {
  ReplayReader* replay;
  BitWriter* writer;
  Refusal* refusal;
  SlotTables* tables;
  int cars;
  int adjust;               // the slot adjustment
  SlotSet previous_active;  // the last frame's active slots; before the first frame every slot
  bool id_flag = true;      // the next frame sends its id bytes (the first does)
  int raw_countdown = kRawFieldABFrames;  // FieldA and FieldB are put raw while not 0
  int first_frame = kRawFieldCDFrames;    // FieldC and FieldD are put raw while not 0
  int64_t frame = 0;                      // the frame's number, from 0
  int64_t frame_offset = 0;               // its offset in the replay file
};

// What one frame's car entries held.
struct FrameCars {
  SlotSet active;
  uint64_t flag_bits = 0;        // entry 0 first
  int present = 0;               // entries that are not empty
  bool car_after_empty = false;  // a car came after an empty entry
  bool descending = false;       // a car's FieldA is not above the one before it
  // Strictly ascending FieldA, and no empty entry before a car: the order
  // the decoder derives.
  bool InOrder() const { return !descending && !car_after_empty; }
};

#define LPK_STEP [[gnu::always_inline]] inline

// ---- Car entries ------------------------------------------------------------------------------

// Reads the frame's car entries into the tables and checks what the stream
// can express of them: empty entries exactly as the decoder writes them,
// id bytes that name a slot, and each slot at most once.
LPK_STEP StageCode ReadCarEntries(FrameEncoder* e, FrameCars* cars) {
  // The loop works on locals: its byte stores into the tables could
  // otherwise alias the state and force it to memory after each one.
  SlotTables* const t = e->tables;
  const int count = e->cars;
  const int adjust = e->adjust;
  SlotSet active = SlotSet::Empty(count);
  uint64_t flag_bits = 0;
  int present = 0;
  bool after_empty = false;  // an empty entry has been seen in this frame
  bool car_after_empty = false;
  bool descending = false;
  uint32_t last_a = 0;
  for (int i = 0; i < count; ++i) {
    const uint8_t* entry = ReadReplayUnit(e->replay, kCarEntrySize);
    if (entry == nullptr) return kStageReadingPosition;
    const uint8_t id = entry[0];
    t->ids[i] = id;
    flag_bits = (flag_bits << 1) | (id & 1u);
    if (id == kEmptyId) {
      if (std::memcmp(entry, kEmptyEntryBytes, kCarEntrySize) != 0) {
        return RefuseFrame(e->refusal, e->frame, e->frame_offset,
                           "empty entry at position %d is not 01 00 00 00 39 D2 00 00 00", i);
      }
      after_empty = true;
      continue;
    }
    const int slot = (id >> 1) - adjust;
    if (slot < 0 || slot >= count) {
      return RefuseFrame(
          e->refusal, e->frame, e->frame_offset,
          "id byte %d at position %d names no slot (car_count %d, slot adjustment %d)", int(id), i,
          count, adjust);
    }
    if (active.Contains(slot)) {
      return RefuseFrame(e->refusal, e->frame, e->frame_offset, "slot %d appears twice", slot);
    }
    active.Add(slot);
    std::memcpy(t->positions + kPositionRecordSize * slot, entry + 1, kPositionRecordSize);
    const uint32_t a = LoadLe24(entry + 1);
    if (after_empty) car_after_empty = true;
    if (present != 0 && a <= last_a) descending = true;
    last_a = a;
    t->present_slots[present++] = slot;
  }
  cars->active = active;
  cars->flag_bits = flag_bits;
  cars->present = present;
  cars->car_after_empty = car_after_empty;
  cars->descending = descending;
  return kStageOk;
}

// ---- Active set -------------------------------------------------------------------------------

// The flag bits, then 0 when the active set is the last frame's, or 1 and
// one bit per slot, slot 0 first: 0 = active, 1 = not.
LPK_STEP bool PutActiveSet(FrameEncoder* e, const FrameCars& cars) {
  if (!PutWide(e->writer, cars.flag_bits, e->cars)) return false;
  if (cars.active == e->previous_active) return PutBits(e->writer, 0, 1);
  e->previous_active = cars.active;
  return PutBits(e->writer, 1, 1) &&
         PutWide(e->writer, cars.active.Complement().StreamBits(), e->cars);
}

// ---- Positions --------------------------------------------------------------------------------

// The active slots' records, lowest slot first.
LPK_STEP bool PutPositions(FrameEncoder* e, const FrameCars& cars) {
  const uint8_t* const positions = e->tables->positions;
  SlotHistory* const history = e->tables->history;
  const int raw_countdown = e->raw_countdown;
  const int first_frame = e->first_frame;
  FastWriter bits(e->writer);
  for (SlotSet rest = cars.active; !rest.IsEmpty();) {
    const int s = rest.TakeLowest();
    PutPositionRecord(&bits, LoadLe64(positions + kPositionRecordSize * s), &history[s],
                      raw_countdown, first_frame);
  }
  return bits.Done();
}

// ---- Order ------------------------------------------------------------------------------------

// Whether two present slots share a FieldA.
bool HasTie(const SlotTables& t, int present) {
  uint32_t keys[kMaxCarCount];
  for (int i = 0; i < present; ++i)
    keys[i] = LoadLe24(t.positions + kPositionRecordSize * t.present_slots[i]);
  std::sort(keys, keys + present);
  for (int i = 1; i < present; ++i) {
    if (keys[i] == keys[i - 1]) return true;
  }
  return false;
}

// The id bytes, kIdBits each (four to a put).
LPK_STEP bool PutIdBytes(FrameEncoder* e) {
  const uint8_t* ids = e->tables->ids;
  int i = 0;
  for (; i + 4 <= e->cars; i += 4) {
    const uint32_t v = (uint32_t(ids[i]) << (3 * kIdBits)) |
                       (uint32_t(ids[i + 1]) << (2 * kIdBits)) | (uint32_t(ids[i + 2]) << kIdBits) |
                       uint32_t(ids[i + 3]);
    if (!PutBits(e->writer, v, 4 * kIdBits)) return false;
  }
  for (; i < e->cars; ++i) {
    if (!PutBits(e->writer, ids[i], kIdBits)) return false;
  }
  return true;
}

// The first frame and a frame with a tie send their order as the id bytes;
// every other frame must be in the order the decoder derives. A frame whose
// cars come in strictly ascending FieldA has no tie; only otherwise is the
// full tie test needed.
LPK_STEP StageCode PutOrder(FrameEncoder* e, const FrameCars& cars) {
  const bool tie = !cars.InOrder() && HasTie(*e->tables, cars.present);
  if (tie || e->id_flag) {
    if (!PutIdBytes(e)) return kStageWritingPosition;
    e->id_flag = false;
    return kStageOk;
  }
  if (cars.InOrder()) return kStageOk;
  return RefuseFrame(e->refusal, e->frame, e->frame_offset,
                     cars.descending ? "cars not in ascending order of position"
                                     : "empty entry before a present car");
}

// ---- Record size ------------------------------------------------------------------------------

// Reads the record size, which must be the frame's length; sets *length to it.
LPK_STEP StageCode CheckRecordSize(FrameEncoder* e, const SectionCounts& counts, int64_t* length) {
  const uint8_t* p = ReadReplayUnit(e->replay, kRecordSizeSize);
  if (p == nullptr) return kStageRecordSize;
  const uint32_t record_size = LoadLe32(p);
  *length = FrameLength(e->cars, counts.a1, counts.a2, counts.a3);
  if (record_size == uint64_t(*length)) return kStageOk;
  return RefuseFrame(e->refusal, e->frame, e->frame_offset,
                     "record_size %" PRIu32 " is not the frame's length %" PRId64, record_size,
                     *length);
}

#undef LPK_STEP

// One frame: car entries, active set, positions, order, event sections and
// record size. Sets *length to the frame's length.
[[gnu::always_inline]] inline StageCode EncodeFrame(FrameEncoder* e, int64_t* length) {
  FrameCars cars;
  StageCode stage = ReadCarEntries(e, &cars);
  if (stage != kStageOk) return stage;
  if (!PutActiveSet(e, cars) || !PutPositions(e, cars)) return kStageWritingPosition;
  if (e->raw_countdown != 0) --e->raw_countdown;
  if (e->first_frame != 0) --e->first_frame;
  stage = PutOrder(e, cars);
  if (stage != kStageOk) return stage;
  SectionCounts counts;
  stage = EncodeEventSections(e->replay, e->writer, &counts);
  if (stage != kStageOk) return stage;
  return CheckRecordSize(e, counts, length);
}

}  // namespace

StageCode EncodeFrames(ReplayReader* replay, const FrameSetup& setup, BitWriter* writer,
                       ProgressSink progress, Refusal* refusal) {
  const int cars = setup.car_count;
  if (cars < 0 || cars > int(kMaxCarCount))
    return Refuse(refusal, "car_count %d is above 63", cars);
  std::unique_ptr<SlotTables> tables(new (std::nothrow) SlotTables());
  if (!tables) return kStageMemory;
  FrameEncoder e{
      replay, writer, refusal, tables.get(), cars, setup.slot_adjustment, SlotSet::All(cars)};

  int64_t count = setup.frame_bytes;
  ProgressMeter meter;
  StartProgress(&meter, progress, count, false);
  while (count > 0) {
    UpdateProgress(&meter, count);
    e.frame_offset = replay->consumed;
    int64_t length = 0;
    const StageCode stage = EncodeFrame(&e, &length);
    if (stage != kStageOk) return stage;
    count -= length;
    ++e.frame;
  }
  if (count != 0) {
    return Refuse(refusal, "frame %" PRId64 " ends %" PRId64 " bytes after frame_data_length",
                  e.frame - 1, -count);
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
  if (!ReplayAtEnd(reader.get())) {
    return Refuse(refusal, "bytes after the last frame (file longer than %" PRId64 " bytes)",
                  reader->consumed);
  }
  if (reader->consumed != raw_size) {
    return Refuse(
        refusal, "file length %" PRId64 " is not 16 + header_length + frame_data_length = %" PRId64,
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
  if (stage == kStageOk && !FinishBits(writer.get())) stage = kStageFinishing;
  Status status = StatusOf(stage, Direction::kEncode);
  if (stage == kStageRefused) {
    status.condition = std::move(refusal.condition);
    status.frame = refusal.frame;
    status.offset = refusal.offset;
  }
  if (packed_size != nullptr) *packed_size = stage == kStageOk ? writer->packed_bytes : 0;
  return status;
}

}  // namespace lpk::core
