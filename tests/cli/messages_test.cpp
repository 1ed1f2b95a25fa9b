// The programs' texts for the codec's stage codes.
#include <gtest/gtest.h>

#include "cli/messages.h"

using lpk::StageCode;
using lpk::kStageLengthMismatch;
using lpk::kStageOk;
using lpk::kStageRefused;

namespace {

TEST(StageMessages, TablesAreIndexedByCode) {
  EXPECT_STREQ(PackerStageMessage(kStageOk), "No error");
  EXPECT_STREQ(PackerStageMessage(StageCode(1)), "Reading header");
  EXPECT_STREQ(PackerStageMessage(StageCode(3)), "Writing driver list");
  EXPECT_STREQ(UnpackerStageMessage(StageCode(3)), "Reading driver list");
  EXPECT_STREQ(PackerStageMessage(StageCode(12)), "Reading record size");
  EXPECT_STREQ(UnpackerStageMessage(StageCode(12)), "Writing record size");
  EXPECT_STREQ(UnpackerStageMessage(StageCode(13)), "Memory allocation failure");
  EXPECT_STREQ(PackerStageMessage(kStageRefused), "Replay would not come back unchanged");
  EXPECT_STREQ(UnpackerStageMessage(kStageLengthMismatch), "Packed data does not match its size");
  const char* both[] = {"Reading position data", "Writing position data", "Reading A1", "Writing A1",
                        "Reading A2", "Writing A2", "Reading A3", "Writing A3"};
  for (int code = 4; code <= 11; ++code) {
    EXPECT_STREQ(PackerStageMessage(StageCode(code)), both[code - 4]);
    EXPECT_STREQ(UnpackerStageMessage(StageCode(code)), both[code - 4]);
  }
  EXPECT_STREQ(PackerStageMessage(StageCode(99)), "Unknown error");
  EXPECT_STREQ(UnpackerStageMessage(StageCode(-1)), "Unknown error");
}


}  // namespace
