#include <cstring>
#include <memory>
#include <new>

#include "codec/decode.h"
#include "codec/decode_events.h"
#include "codec/decode_positions.h"
#include "codec/progress.h"
#include "codec/slot_set.h"
#include "codec/status.h"

namespace lpk {

namespace {

// The per-slot tables of one replay, zeroed at its start.
struct SlotTables {
  SlotHistory history[kMaxCarCount];
  CarEntry entry[kMaxCarCount];  // each active slot's entry of the current frame (id byte unused)
  int order[kMaxCarCount];       // the active slots sorted by FieldA (see RefreshOrder)
  int rank[kMaxCarCount];        // rank[order[i]] == i for every ordered slot, when current
};

// The frame decoder's state between frames. Its steps below are inlined into
// DecodeFrames, so that the state stays in registers as in one function.
struct FrameDecoder {
  BitReader* reader;
  ReplayWriter* replay;
  SlotTables* tables;
  int cars;
  int adjust;  // the slot adjustment
  SlotSet active;    // this frame's active slots; before the first frame every slot
  SlotSet in_order;  // the slots in tables->order
  int ordered = 0;   // how many
  bool last_kept = true;  // the last frame kept the order before it (see WriteKeptOrder)
  bool last_tied = false; // the last frame had a tie (see SortOrder)
  bool ranks_current = false;  // tables->rank is that of tables->order
  bool id_flag = true;    // the next frame sends its id bytes (the first does)
  int raw_countdown = kRawFieldABFrames;  // FieldA and FieldB are raw while not 0
  int first_frame = kRawFieldCDFrames;    // FieldC and FieldD are raw while not 0
  uint64_t flag_bits = 0; // this frame's flag bits, entry 0 first
};

#define LPK_STEP [[gnu::always_inline]] inline

// ---- Active set -------------------------------------------------------------------------------

// The frame's flag bits, then whether the active set changed and if so the new one.
LPK_STEP bool ReadActiveSet(FrameDecoder* d) {
  if (!GetWide(d->reader, &d->flag_bits, d->cars)) return false;
  uint32_t changed = 0;
  if (!GetBits(d->reader, &changed, 1)) return false;
  if (changed == 0) return true;
  uint64_t absent = 0;
  if (!GetWide(d->reader, &absent, d->cars)) return false;
  d->active = SlotSet::FromStreamBits(absent, d->cars).Complement();  // a 0 bit is an active slot
  return true;
}

// ---- Positions --------------------------------------------------------------------------------

// The predicted records of the active slots, lowest slot first. With
// kFrameAtHand the reader holds enough bits for every record of the frame;
// otherwise a record whose reach is not at hand is decoded the slow way.
// A function of its own: the loop then has every register to itself.
template <bool kFrameAtHand>
[[gnu::noinline]] bool DecodePredictedRecords(BitReader* reader, SlotSet active, SlotTables* tables,
                                              PositionHistory* history) {
  CarEntry* const entries = tables->entry;
  SlotHistory* const slots = tables->history;
  FastReader f(reader);
  for (SlotSet rest = active; !rest.IsEmpty();) {
    const int s = rest.TakeLowest();
    if (kFrameAtHand || f.Holds(kPredictedRecordReach)) {
      DecodePredictedRecord(f, entries[s].position.bytes, &slots[s]);
    } else {
      f.Store(reader);
      if (!DecodePositionRecord(reader, &entries[s], s, 0, 0, history)) return false;
      f = FastReader(reader);
    }
  }
  f.Store(reader);
  return true;
}

LPK_STEP bool DecodePositions(FrameDecoder* d, PositionHistory* history) {
  if (d->raw_countdown == 0 && d->first_frame == 0) {
    // Each record needs its reach at its start and takes at most the longest
    // code: with both for every slot at hand, no record is checked.
    if (FastReader(d->reader).Holds(kPredictedRecordReach + kLongestPositionCode * d->cars)) {
      return DecodePredictedRecords<true>(d->reader, d->active, d->tables, history);
    }
    return DecodePredictedRecords<false>(d->reader, d->active, d->tables, history);
  }
  for (SlotSet rest = d->active; !rest.IsEmpty();) {
    const int s = rest.TakeLowest();
    if (!DecodePositionRecord(d->reader, &d->tables->entry[s], s, d->raw_countdown, d->first_frame,
                              history)) {
      return false;
    }
  }
  return true;
}

// ---- A frame in the last frame's order ----------------------------------------------------------

// The common frame of a race: the active set and the order of the last frame
// hold, so each record is decoded straight into its entry in the buffer's
// free space at out, the id byte from its slot and the flag bit of its
// place. The entries count only when their FieldA still strictly ascend;
// otherwise the records are moved to the tables and false returned, for the
// frame to be ordered the general way. The reader holds the whole frame.
[[gnu::noinline]] bool DecodeInLastOrder(BitReader* reader, const FrameDecoder& d, uint8_t* out) {
  SlotTables* const tables = d.tables;
  SlotHistory* const slots = tables->history;
  const int* const rank = tables->rank;
  const int cars = d.cars;
  const int adjust = d.adjust;
  const uint64_t flag_bits = d.flag_bits;
  FastReader f(reader);
  for (SlotSet rest = d.active; !rest.IsEmpty();) {
    const int s = rest.TakeLowest();
    const int place = rank[s];
    uint8_t* entry = out + kCarEntrySize * place;
    entry[0] = uint8_t(2 * (s + adjust) + StreamBit(flag_bits, cars, place));
    DecodePredictedRecord(f, entry + 1, &slots[s]);
  }
  f.Store(reader);
  const int* const order = tables->order;
  const int ordered = d.ordered;
  uint32_t ascending = 1;  // each FieldA above the one before
  uint32_t last = uint32_t(slots[order[0]].a1);
  for (int i = 1; i < ordered; ++i) {
    const uint32_t a = uint32_t(slots[order[i]].a1);
    ascending &= uint32_t(last < a);
    last = a;
  }
  if (ascending == 0) {
    for (int i = 0; i < ordered; ++i) {
      std::memcpy(tables->entry[order[i]].position.bytes, out + kCarEntrySize * i + 1, kPositionRecordSize);
    }
    return false;
  }
  for (int i = ordered; i < cars; ++i) std::memcpy(out + kCarEntrySize * i, kEmptyEntryBytes, kCarEntrySize);
  return true;
}

LPK_STEP void SetRanks(FrameDecoder* d) {
  for (int i = 0; i < d->ordered; ++i) d->tables->rank[d->tables->order[i]] = i;
}

enum class InLastOrder { kNotTried, kWritten, kOrderChanged };

// Tried after a frame that kept its order (shuffled data never does), with
// the same active slots, predicted records, every bit of the frame at hand
// and room for its entries.
LPK_STEP InLastOrder TryInLastOrder(FrameDecoder* d) {
  const size_t length = size_t(CarEntriesLength(d->cars));
  if (!d->last_kept || d->id_flag || d->ordered == 0 || d->raw_countdown != 0 || d->first_frame != 0 ||
      !(d->in_order == d->active) || !ReplayHasRoom(d->replay, length) ||
      !FastReader(d->reader).Holds(kPredictedRecordReach + kLongestPositionCode * d->cars)) {
    return InLastOrder::kNotTried;
  }
  if (!d->ranks_current) {
    SetRanks(d);
    d->ranks_current = true;
  }
  if (!DecodeInLastOrder(d->reader, *d, ReplayFreeSpace(d->replay))) return InLastOrder::kOrderChanged;
  CommitReplayBytes(d->replay, length);
  return InLastOrder::kWritten;
}

// ---- Order ------------------------------------------------------------------------------------

// The order holds the active slots: the last frame's order less the slots no
// longer active, then the newly active ones. Each frame starts from the last
// frame's order (which changes little), so sorting it is short.
LPK_STEP void RefreshOrder(FrameDecoder* d) {
  if (d->in_order == d->active) return;
  int* order = d->tables->order;
  int kept = 0;
  for (int i = 0; i < d->ordered; ++i) {
    if (d->active.Contains(order[i])) order[kept++] = order[i];
  }
  for (SlotSet added = d->active.Without(d->in_order); !added.IsEmpty();) order[kept++] = added.TakeLowest();
  d->in_order = d->active;
  d->ordered = kept;
  d->ranks_current = false;
}

// Sort keys: FieldA above the slot number, so that every key is distinct.
constexpr int kKeySlotBits = 6;
static_assert(kMaxCarCount < (1u << kKeySlotBits));

LPK_STEP void InsertionSort(uint32_t* keys, int count) {
  for (int i = 1; i < count; ++i) {
    const uint32_t key = keys[i];
    int j = i;
    while (j > 0 && keys[j - 1] > key) {
      keys[j] = keys[j - 1];
      --j;
    }
    keys[j] = key;
  }
}

// Out of order (shuffled data): each key goes straight to its rank, the count
// of keys below it. The keys are distinct, so the ranks are too; the counting
// has no branch to mispredict, unlike a comparison sort.
LPK_STEP void RankSort(uint32_t* keys, int count) {
  uint32_t sorted[kMaxCarCount];
  for (int i = 0; i < count; ++i) {
    const uint32_t key = keys[i];
    int rank = 0;
    for (int j = 0; j < count; ++j) rank += keys[j] < key;
    sorted[rank] = key;
  }
  std::memcpy(keys, sorted, sizeof(uint32_t) * size_t(count));
}

// Whether two keys share their FieldA, found without sorting them: in a
// table of open addressing about twice as large as the most keys there can be.
LPK_STEP bool AnySharedFieldA(const uint32_t* keys, int count) {
  constexpr int kTableBits = 7;
  static_assert(kMaxCarCount < (1u << kTableBits));  // a free place is always left
  constexpr uint32_t kMask = (1u << kTableBits) - 1;
  uint32_t table[1u << kTableBits];  // FieldA + 1; 0 marks a free place
  std::memset(table, 0, sizeof table);
  for (int i = 0; i < count; ++i) {
    const uint32_t value = (keys[i] >> kKeySlotBits) + 1;
    uint32_t place = (value * 0x9E3779B1u) >> (32 - kTableBits);
    while (table[place] != 0) {
      if (table[place] == value) return true;
      place = (place + 1) & kMask;
    }
    table[place] = value;
  }
  return false;
}

// Sorts the order by FieldA. True when two active slots share a FieldA: a
// tie, for which the frame sends its order. A race changes its order little
// from frame to frame, so insertion from the last order is short; frames in
// no such order (random data) are rank-sorted in full. Where ties come in
// runs (a tie after a tie), a frame is first searched for one: a tie frame
// sends its order, so it is left unsorted (the next frame sorts the same
// slots, whatever order it starts from).
LPK_STEP bool SortOrderFindingTie(FrameDecoder* d) {
  int* order = d->tables->order;
  uint32_t keys[kMaxCarCount];
  int descents = 0;
  bool neighbours_tie = false;  // two neighbours share a FieldA: a tie when already in order
  for (int i = 0; i < d->ordered; ++i) {
    keys[i] = (uint32_t(d->tables->history[order[i]].a1) << kKeySlotBits) | uint32_t(order[i]);
    if (i > 0) {
      descents += keys[i] < keys[i - 1];
      neighbours_tie |= (keys[i] >> kKeySlotBits) == (keys[i - 1] >> kKeySlotBits);
    }
  }
  d->last_kept = descents == 0 && !neighbours_tie;
  if (descents == 0) return neighbours_tie;  // the last frame's order still holds
  if (descents <= 3) {
    InsertionSort(keys, d->ordered);
  } else {
    if (d->last_tied && AnySharedFieldA(keys, d->ordered)) return true;
    RankSort(keys, d->ordered);
  }
  bool tie = false;
  for (int i = 0; i < d->ordered; ++i) {
    order[i] = int(keys[i] & ((1u << kKeySlotBits) - 1));
    if (i > 0 && (keys[i] >> kKeySlotBits) == (keys[i - 1] >> kKeySlotBits)) tie = true;
  }
  d->ranks_current = false;
  return tie;
}

LPK_STEP bool SortOrder(FrameDecoder* d) {
  const bool tie = SortOrderFindingTie(d);
  d->last_tied = tie;
  return tie;
}

// ---- Car entries ------------------------------------------------------------------------------

// Puts the frame's entries in the derived order at out: the ordered slots'
// entries, then the empty ones. With kCheckAscending, stops and returns
// false after the slots' entries when their FieldA do not strictly ascend.
template <bool kCheckAscending>
LPK_STEP bool PutDerivedEntries(const FrameDecoder& d, uint8_t* out) {
  // Locals: the byte stores through out could otherwise alias the state.
  const int* const order = d.tables->order;
  const SlotHistory* const history = d.tables->history;
  const CarEntry* const entries = d.tables->entry;
  const int ordered = d.ordered;
  const int cars = d.cars;
  const int adjust = d.adjust;
  const uint64_t flag_bits = d.flag_bits;
  uint32_t ascending = 1;  // each FieldA above the one before
  uint32_t last = 0;
  for (int i = 0; i < ordered; ++i) {
    const int s = order[i];
    if constexpr (kCheckAscending) {
      const uint32_t a = uint32_t(history[s].a1);
      ascending &= uint32_t(i == 0 || last < a);
      last = a;
    }
    out[0] = uint8_t(2 * (s + adjust) + StreamBit(flag_bits, cars, i));
    std::memcpy(out + 1, entries[s].position.bytes, kPositionRecordSize);
    out += kCarEntrySize;
  }
  if (kCheckAscending && ascending == 0) return false;
  for (int i = ordered; i < cars; ++i) {
    std::memcpy(out, kEmptyEntryBytes, kCarEntrySize);
    out += kCarEntrySize;
  }
  return true;
}

// The common frame of a race: the last order still holds with every FieldA
// distinct, and the order is derived. Its entries are put straight into the
// buffer's free space while the order is checked; they count only when the
// check holds, and are written over otherwise. Tried only after a frame that
// kept its order: shuffled data never does.
LPK_STEP bool WriteKeptOrder(FrameDecoder* d) {
  const size_t length = size_t(CarEntriesLength(d->cars));
  if (!d->last_kept || d->id_flag || d->ordered == 0 || !ReplayHasRoom(d->replay, length)) return false;
  if (!PutDerivedEntries<true>(*d, ReplayFreeSpace(d->replay))) return false;
  CommitReplayBytes(d->replay, length);
  return true;
}

// Derived order: the sorted slots, then the empty entries.
LPK_STEP StageCode WriteDerivedOrder(FrameDecoder* d) {
  const size_t length = size_t(CarEntriesLength(d->cars));
  if (ReplayHasRoom(d->replay, length)) {
    PutDerivedEntries<false>(*d, ReplayFreeSpace(d->replay));
    CommitReplayBytes(d->replay, length);
    return kStageOk;
  }
  uint8_t entries[kMaxCarCount * kCarEntrySize];
  PutDerivedEntries<false>(*d, entries);
  return WriteReplayBytes(d->replay, entries, length) ? kStageOk : kStageWritingPosition;
}

// The slot a sent id byte (not an empty entry's) names, or -1 when it names
// no slot, a slot that is not active or one named before in the frame.
LPK_STEP int NamedSlot(uint32_t id, int adjust, int cars, SlotSet active, SlotSet named) {
  const int s = int(id >> 1) - adjust;
  if (s < 0 || s >= cars || !active.Contains(s) || named.Contains(s)) return -1;
  return s;
}

// Sent order with every id byte at hand and room for the entries: the
// entries go straight into the buffer's free space. An id byte that breaks
// the order's rules ends the frame there, with the entries before it
// written, as the general way below leaves them.
LPK_STEP StageCode WriteSentOrderInPlace(FrameDecoder* d) {
  const CarEntry* const entries = d->tables->entry;
  const int cars = d->cars;
  const int adjust = d->adjust;
  const SlotSet active = d->active;
  uint8_t* const start = ReplayFreeSpace(d->replay);
  uint8_t* out = start;
  FastReader f(d->reader);
  SlotSet named = SlotSet::Empty(cars);
  int named_count = 0;
  StageCode stage = kStageOk;
  for (int i = 0; i < cars; ++i, out += kCarEntrySize) {
    const uint32_t id = f.Take(kIdBits);
    if (id == kEmptyId) {
      std::memcpy(out, kEmptyEntryBytes, kCarEntrySize);
      continue;
    }
    const int s = NamedSlot(id, adjust, cars, active, named);
    if (s < 0) {
      stage = kStageReadingPosition;
      break;
    }
    named.Add(s);
    ++named_count;
    out[0] = uint8_t(id);
    std::memcpy(out + 1, entries[s].position.bytes, kPositionRecordSize);
  }
  f.Store(d->reader);
  CommitReplayBytes(d->replay, size_t(out - start));
  if (stage != kStageOk) return stage;
  if (named_count != d->ordered) return kStageReadingPosition;  // an active slot left out
  d->id_flag = false;
  return kStageOk;
}

// Sent order: the id bytes name the slots, each active slot exactly once.
LPK_STEP StageCode WriteSentOrder(FrameDecoder* d) {
  if (ReplayHasRoom(d->replay, size_t(CarEntriesLength(d->cars))) &&
      FastReader(d->reader).Holds(kIdBits * d->cars)) {
    return WriteSentOrderInPlace(d);
  }
  SlotSet named = SlotSet::Empty(d->cars);
  int named_count = 0;
  for (int i = 0; i < d->cars; ++i) {
    uint32_t id = 0;
    if (!GetBits(d->reader, &id, kIdBits)) return kStageReadingPosition;
    if (id == kEmptyId) {
      if (!WriteReplayBytes(d->replay, kEmptyEntryBytes, kCarEntrySize)) return kStageWritingPosition;
      continue;
    }
    const int s = NamedSlot(id, d->adjust, d->cars, d->active, named);
    if (s < 0) return kStageReadingPosition;
    named.Add(s);
    ++named_count;
    if (!WriteCarEntry(d->replay, uint8_t(id), d->tables->entry[s].position.bytes)) return kStageWritingPosition;
  }
  if (named_count != d->ordered) return kStageReadingPosition;  // an active slot left out
  d->id_flag = false;
  return kStageOk;
}

// The frame's car entries after its records; kept_tried when the records
// were decoded in the last frame's order and it no longer held.
LPK_STEP StageCode DecodeCarEntries(FrameDecoder* d, bool kept_tried) {
  RefreshOrder(d);
  if (!kept_tried && WriteKeptOrder(d)) return kStageOk;
  const bool tie = SortOrder(d);
  if (tie || d->id_flag) return WriteSentOrder(d);
  return WriteDerivedOrder(d);
}

// ---- Event sections and record size -----------------------------------------------------------

// The frame's event sections and its record size; *frame_length holds the
// length of the car entries and receives the frame's.
LPK_STEP StageCode DecodeFrameEnd(FrameDecoder* d, int64_t* frame_length) {
  BitReader* reader = d->reader;
  ReplayWriter* replay = d->replay;
  // A frame without events, as most are: three count codes of one 0 bit
  // each, already in the accumulator, and room for the three count bytes and
  // the record size, which are then put as the sections would put them.
  constexpr int kEmptySections = int(EventSectionsLength(0, 0, 0));
  if (reader->bits_left >= 3 && PeekBits(reader, 3) == 0 &&
      ReplayHasRoom(replay, kEmptySections + kRecordSizeSize)) {
    SkipBits(reader, 3);
    *frame_length += kEmptySections + kRecordSizeSize;
    uint8_t* out = ReplayFreeSpace(replay);
    std::memset(out, 0, kEmptySections);
    StoreLe32(out + kEmptySections, uint32_t(*frame_length));
    CommitReplayBytes(replay, kEmptySections + kRecordSizeSize);
    return kStageOk;
  }
  const StageCode stage = DecodeEventSections(reader, replay, frame_length);
  if (stage != kStageOk) return stage;
  *frame_length += kRecordSizeSize;
  uint8_t size_bytes[kRecordSizeSize];
  StoreLe32(size_bytes, uint32_t(*frame_length));
  return WriteReplayBytes(replay, size_bytes, kRecordSizeSize) ? kStageOk : kStageRecordSize;
}

#undef LPK_STEP

}  // namespace

StageCode DecodeFrames(BitReader* reader, const FrameSetup& setup, ReplayWriter* replay,
                       ProgressSink progress) {
  const int cars = setup.car_count;
  if (cars < 0 || cars > int(kMaxCarCount)) return kStageReadingPosition;
  std::unique_ptr<SlotTables> tables(new (std::nothrow) SlotTables());
  if (!tables) return kStageMemory;
  PositionHistory history{tables->history, cars};
  FrameDecoder d{reader, replay, tables.get(), cars, setup.slot_adjustment,
                 SlotSet::All(cars), SlotSet::Empty(cars)};

  int64_t remaining = setup.frame_bytes;
  ProgressMeter meter;
  StartProgress(&meter, progress, remaining, true);
  while (remaining > 0) {
    UpdateProgress(&meter, remaining);
    if (!ReadActiveSet(&d)) return kStageReadingPosition;
    const InLastOrder in_last_order = TryInLastOrder(&d);
    StageCode stage = kStageOk;
    if (in_last_order != InLastOrder::kWritten) {
      if (in_last_order == InLastOrder::kNotTried && !DecodePositions(&d, &history)) return kStageReadingPosition;
      stage = DecodeCarEntries(&d, in_last_order == InLastOrder::kOrderChanged);
      if (stage != kStageOk) return stage;
    }
    if (d.raw_countdown != 0) --d.raw_countdown;
    if (d.first_frame != 0) --d.first_frame;
    int64_t frame_length = CarEntriesLength(cars);
    stage = DecodeFrameEnd(&d, &frame_length);
    if (stage != kStageOk) return stage;
    remaining -= frame_length;
  }
  return remaining == 0 ? kStageOk : kStageLengthMismatch;
}

// ---- A whole entry ----------------------------------------------------------------------------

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

Status DecodeEntryHeader(ByteSource packed, uint32_t packed_size, int64_t raw_size,
                         ByteSink replay) {
  std::unique_ptr<BitReader> reader(new (std::nothrow) BitReader);
  std::unique_ptr<ReplayWriter> writer(new (std::nothrow) ReplayWriter);
  if (!reader || !writer) return StatusOf(kStageMemory, Direction::kDecode);
  ResetBits(reader.get(), packed, packed_size);
  ResetReplayWriter(writer.get(), replay);
  FrameSetup setup;
  setup.frame_bytes = raw_size;
  StageCode code = DecodeHeader(reader.get(), writer.get(), &setup);
  if (!FlushReplayWriter(writer.get()) && code == kStageOk) code = kStageWritingHeader;
  return StatusOf(code, Direction::kDecode);
}

}  // namespace lpk
