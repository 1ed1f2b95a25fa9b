#include "codec/status.h"

namespace lpk::core {

namespace {

// A section's "Reading" side is the replay for the encoder and the packed
// stream for the decoder: a replay that ends early failed to be read, packed
// data that ends early (or names what no encoder writes) is corrupt.
bool ReadsSide(StageCode stage, Direction direction) {
  switch (stage) {
    case kStageReadingHeader:
    case kStageReadingPosition:
    case kStageReadingA1:
    case kStageReadingA2:
    case kStageReadingA3:
      return true;
    case kStageDriverList:
      return direction == Direction::kDecode;
    case kStageRecordSize:
      return direction == Direction::kEncode;
    default:
      return false;
  }
}

StatusCode CodeOf(StageCode stage, Direction direction) {
  switch (stage) {
    case kStageOk:
      return StatusCode::kOk;
    case kStageMemory:
      return StatusCode::kNoMemory;
    case kStageRefused:
      return StatusCode::kRefused;
    case kStageLengthMismatch:
      return StatusCode::kSizeMismatch;
    default:
      break;
  }
  if (!ReadsSide(stage, direction)) return StatusCode::kWriteFailed;
  return direction == Direction::kEncode ? StatusCode::kReadFailed : StatusCode::kCorrupt;
}

}  // namespace

Status StatusOf(StageCode stage, Direction direction) {
  Status status;
  status.code = CodeOf(stage, direction);
  status.stage = stage;
  return status;
}

}  // namespace lpk::core
