// The packer's half of the replay codec: reads a
// replay through a ByteSource and writes its code through a BitWriter.
//
// While it encodes, the packer checks every condition under which a replay
// comes back byte for byte and refuses a replay that
// breaks one with kStageRefused and a message naming the first broken
// condition: the stream cannot express such a replay, so storing it would
// give back different bytes. A replay that keeps to
// every condition is never refused. Frames are numbered from 0 (the first
// frame) and driver entries 0..39 in the messages; a frame's message also
// gives the frame's offset in the replay file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/bitstream.h"
#include "codec/coding.h"
#include "codec/replay.h"
#include "codec/replay_reader.h"
#include "codec/stream.h"
#include "lpk/codec.h"

namespace lpk::core {

// Why a replay was refused: the first broken condition, and for a
// condition of a frame the frame's number (from 0) and its offset in the
// replay file (-1 otherwise).
struct Refusal {
  std::string condition;
  int64_t frame = -1;
  int64_t offset = -1;
};

// ---- Header and driver list ---------------------------------------------

// Reads the preamble and the HeaderBlock and writes their code. raw_size is
// the replay file's length (for the file-length condition). Returns kStageOk,
// 1 "Reading header", 2 "Writing header", 3 "Writing driver list", 13 when the
// HeaderBlock buffer cannot be had, or kStageRefused with *refusal set.
// On success fills *setup (car count, slot adjustment, frame_data_length) and
// leaves the reader at the first frame.
StageCode EncodeHeader(ReplayReader* replay, int64_t raw_size, BitWriter* writer, FrameSetup* setup,
                       Refusal* refusal);

// Checks the driver list conditions on the 40 entries at
// driver_list (1320 bytes): names shorter than 32 characters and zero-filled,
// attributes at most 126, the end entry and all after it zero. False with
// *refusal set ("driver entry 3: name not zero-filled") at the first broken one.
bool CheckDriverList(const uint8_t* driver_list, Refusal* refusal);

// Codes the 40 entries at driver_list up to and including the end entry.
// Expects a list that passed CheckDriverList. False when a PutBits failed.
bool EncodeDriverList(BitWriter* writer, const uint8_t* driver_list);

// ---- Position records ---------------------------------------------------

// Codes FieldA and FieldB (raw while raw_countdown is not 0) and FieldC and
// FieldD (raw while first_frame is not 0) of the slot's record and shifts the
// slot's history. False when a PutBits failed.
bool EncodePositionRecord(BitWriter* writer, const PositionRecord& record, int slot,
                          int raw_countdown, int first_frame, PositionHistory* history);

// ---- Event records --------------------------------------------------------

// EncodeEventRecord(writer, record) for A1Record, A2Record and A3Record: see
// codec/encode_events.h.

// ---- Frames ------------------------------------------------------------------

// Codes every frame of the replay (the reader at the first frame) with the
// values of header coding. Returns kStageOk, 4..12, 13 when the working state
// cannot be had, or kStageRefused with *refusal set. Shows progress through
// `progress` (see codec/progress.h; nothing for fewer than 100 frame bytes).
StageCode EncodeFrames(ReplayReader* replay, const FrameSetup& setup, BitWriter* writer,
                       ProgressSink progress, Refusal* refusal);

// ---- A whole replay -----------------------------------------------------------------------

// Encodes one whole replay (preamble, header block, all frames) into writer,
// which the caller has reset. raw_size is the replay file's length. Does not
// call FinishBits. Returns kStageOk, a packer stage 1..13, or kStageRefused
// with *refusal set to the first broken condition, e.g. "frame 12 at offset
// 5241: cars not in ascending order of position" or "driver entry 3: name
// not zero-filled" (without the replay's name; the caller adds it).
StageCode EncodeReplayStream(ByteSource replay, int64_t raw_size, BitWriter* writer,
                             ProgressSink progress, Refusal* refusal);

}  // namespace lpk::core
