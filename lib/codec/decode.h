// The unpacker's half of the replay codec: reads an
// entry's code through a BitReader and writes the replay through a ByteSink.
//
// The decoder never trusts the stream: a header_length outside 1352..32767 is
// refused (1 "Reading header") before anything is allocated; an id byte that
// names no slot, names a slot twice in one frame, names a slot that is not
// active, or leaves an active slot out fails with 4 "Reading position data";
// and when the frames end the remaining frame bytes must be exactly 0,
// otherwise the entry fails with kStageLengthMismatch ("Packed data does not
// match its size"), as it does when packed data other than the zero fill of
// the last word is left after the last frame. Every table is zero-initialised.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/bitstream.h"
#include "codec/coding.h"
#include "codec/replay.h"
#include "codec/replay_writer.h"
#include "codec/stream.h"
#include "lpk/codec.h"

namespace lpk::core {

// ---- Header and driver list --------------------------------------------------

// Decodes the preamble and the HeaderBlock and writes them. On entry
// setup->frame_bytes holds the entry's raw size; on success it holds the
// remaining frame bytes (raw size - 16 - header_length), with the car count
// and slot adjustment. Returns kStageOk, 1 "Reading header" (also for a
// header_length outside 1352..32767), 2 "Writing header", 3 "Reading driver
// list" or 13 "Memory allocation failure".
StageCode DecodeHeader(BitReader* reader, ReplayWriter* replay, FrameSetup* setup);

// Decodes the driver list into the 40 entries at driver_list (1320 bytes),
// zero-filling names and the entries after the end entry. False when a
// GetBits failed.
bool DecodeDriverList(BitReader* reader, uint8_t* driver_list);

// ---- Position records -------------------------------------------------------

// Decodes the slot's record into entry->position (the id byte is not touched)
// and shifts the slot's history. False when a GetBits failed.
bool DecodePositionRecord(BitReader* reader, CarEntry* entry, int slot, int raw_countdown,
                          int first_frame, PositionHistory* history);

// ---- Event records ------------------------------------------------------------

// DecodeEventRecord(reader, &record) for A1Record, A2Record and A3Record:
// see codec/decode_events.h.

// ---- Frames ----------------------------------------------------------------------

// Decodes frames while the remaining frame bytes (setup.frame_bytes) are above
// 0. Returns kStageOk, 4..12, 13, or kStageLengthMismatch when the frames do
// not end exactly at the remaining frame bytes. Shows progress through
// `progress` (see codec/progress.h; nothing for fewer than 100 frame bytes).
StageCode DecodeFrames(BitReader* reader, const FrameSetup& setup, ReplayWriter* replay,
                       ProgressSink progress);

// ---- A whole entry ---------------------------------------------------------------------------

// Decodes one entry: reader has been reset on the entry's packed data (bounded
// by its packed size). raw_size is the entry's raw size. Writes the replay to
// the sink (flushing everything before returning). Returns kStageOk, an
// unpacker stage 1..13, or kStageLengthMismatch when the frames do not end
// exactly at raw_size or packed data other than the zero fill is left after
// them.
StageCode DecodeReplayStream(BitReader* reader, int64_t raw_size, ByteSink replay,
                             ProgressSink progress);

}  // namespace lpk::core
