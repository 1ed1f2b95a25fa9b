// What a codec operation reports: a small outcome for the caller to act on,
// with the detail a message needs.
#pragma once

#include <cstdint>
#include <string>

namespace lpk {

// The section of the stream in which an operation stopped. 0 is success;
// 1..13 name the section (for encoding "Reading" concerns the replay and
// "Writing" the packed stream; for decoding the other way round). 14 is a
// replay the stream cannot give back byte for byte, 15 packed data that does
// not decode to its entry's size, 16 the last word of the packed stream that
// the sink did not take.
enum StageCode : int {
  kStageOk = 0,
  kStageReadingHeader = 1,
  kStageWritingHeader = 2,
  kStageDriverList = 3,  // encoding: writing the driver list; decoding: reading it
  kStageReadingPosition = 4,
  kStageWritingPosition = 5,
  kStageReadingA1 = 6,
  kStageWritingA1 = 7,
  kStageReadingA2 = 8,
  kStageWritingA2 = 9,
  kStageReadingA3 = 10,
  kStageWritingA3 = 11,
  kStageRecordSize = 12,  // encoding: reading the record size; decoding: writing it
  kStageMemory = 13,
  kStageRefused = 14,
  kStageLengthMismatch = 15,
  kStageFinishing = 16,

  // The same codes under each direction's own reading of them.
  kStageWritingDriverList = 3,   // encoding
  kStageReadingDriverList = 3,   // decoding
  kStageReadingRecordSize = 12,  // encoding
  kStageWritingRecordSize = 12,  // decoding
  kStageMemoryAllocation = 13,
};

enum class StatusCode : uint8_t {
  kOk,
  kReadFailed,    // the source ended or failed before the stream did
  kWriteFailed,   // the sink refused bytes
  kCorrupt,       // packed data that no encoder writes
  kSizeMismatch,  // packed data that decodes to more or fewer bytes than its raw size
  kRefused,       // a replay the stream cannot give back byte for byte; see condition
  kNoMemory,
};

struct Status {
  StatusCode code = StatusCode::kOk;
  StageCode stage = kStageOk;
  // Refusals only: the first broken condition, e.g. "frame 12 at offset
  // 5241: cars not in ascending order of position", and for a condition of
  // a frame, the frame's number (from 0) and its offset in the replay.
  std::string condition;
  int64_t frame = -1;
  int64_t offset = -1;

  bool ok() const { return code == StatusCode::kOk; }
};

}  // namespace lpk
