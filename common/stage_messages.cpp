#include "common/stage_messages.h"

namespace {

constexpr int kMessageCount = 16;

// Indexed by the code, as the packer reads the codes: it writes the driver
// list and reads the record size, where the unpacker does the opposite.
const char* const kPackerMessages[kMessageCount] = {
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

}  // namespace

const char* PackerStageMessage(lpk::StageCode code) {
  const int i = int(code);
  return i >= 0 && i < kMessageCount ? kPackerMessages[i] : "Unknown error";
}

const char* UnpackerStageMessage(lpk::StageCode code) {
  if (code == lpk::kStageReadingDriverList) return "Reading driver list";
  if (code == lpk::kStageWritingRecordSize) return "Writing record size";
  return PackerStageMessage(code);
}
