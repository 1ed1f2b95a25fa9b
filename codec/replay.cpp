/*
 * Turns stage codes into text, with one table for packing and one for unpacking. The strings must
 * stand in the order of the StageCode values, and a table with too few would still compile, with
 * null pointers at its end.
 */
#include "codec/replay.h"

namespace {

// Indexed by the code.
const char* const kPackerMessages[kStageCodeCount] = {
    "No error",
    "Reading header",
    "Writing header",
    "Writing driver list",
    "Reading position data",
    "Writing position data",
    "Reading A1",
    "Writing A1",
    "Reading A2",
    "Writing A2",
    "Reading A3",
    "Writing A3",
    "Reading record size",
    "Memory allocation failure",
    "Replay would not come back unchanged",
    "Packed data does not match its size",
};

// Differs from the packer's table at codes 3 and 12, where the driver list and the record size are
// read in one direction and written in the other.
const char* const kUnpackerMessages[kStageCodeCount] = {
    "No error",
    "Reading header",
    "Writing header",
    "Reading driver list",
    "Reading position data",
    "Writing position data",
    "Reading A1",
    "Writing A1",
    "Reading A2",
    "Writing A2",
    "Reading A3",
    "Writing A3",
    "Writing record size",
    "Memory allocation failure",
    "Replay would not come back unchanged",
    "Packed data does not match its size",
};

}  // namespace

const char* PackerStageMessage(StageCode code) {
  const int i = int(code);
  return i >= 0 && i < kStageCodeCount ? kPackerMessages[i] : "Unknown error";
}

const char* UnpackerStageMessage(StageCode code) {
  const int i = int(code);
  return i >= 0 && i < kStageCodeCount ? kUnpackerMessages[i] : "Unknown error";
}
