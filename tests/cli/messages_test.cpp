// The programs' texts: the codec's stage codes, and the message each
// command step prints for a library status.
#include <gtest/gtest.h>

#include "classic/messages.h"

#include <string>

using lpk::core::kStageLengthMismatch;
using lpk::core::kStageOk;
using lpk::core::kStageRefused;
using lpk::core::StageCode;

namespace {

// The two programs work in opposite directions, so one code can need opposite words: code 3 is
// writing the driver list when packing and reading it when unpacking. Each table therefore has to
// be checked separately.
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
  // Codes 4 to 11 read the same in both programs. Index 0 belongs to code 4 and index 7 to code
  // 11, so the subtraction of 4 and the loop's bounds must change together with this list.
  const char* both[] = {"Reading position data",
                        "Writing position data",
                        "Reading A1",
                        "Writing A1",
                        "Reading A2",
                        "Writing A2",
                        "Reading A3",
                        "Writing A3"};
  for (int code = 4; code <= 11; ++code) {
    EXPECT_STREQ(PackerStageMessage(StageCode(code)), both[code - 4]);
    EXPECT_STREQ(UnpackerStageMessage(StageCode(code)), both[code - 4]);
  }
  // Codes beyond either end of the tables, here 99 and -1, must give a fallback text instead of
  // indexing outside them.
  EXPECT_STREQ(PackerStageMessage(StageCode(99)), "Unknown error");
  EXPECT_STREQ(UnpackerStageMessage(StageCode(-1)), "Unknown error");
}

// Builds the base status for the helpers below. The path is fixed, which is why season.lpk appears
// in the expected texts that name the archive. The stage stays kStageOk unless a row needs a codec
// stage to choose its message.
lpk::core::Status StatusOf(lpk::core::StatusCode code, lpk::core::StageCode stage = kStageOk) {
  lpk::core::Status status;
  status.code = code;
  status.stage = stage;
  status.path = "season.lpk";
  return status;
}

// The offset says where a header was expected. Reading the entries gives the same text for a
// header missing at 0 and at 8.
lpk::core::Status NoHeaderAt(int64_t offset) {
  lpk::core::Status status = StatusOf(lpk::core::StatusCode::kNoHeader);
  status.offset = offset;
  return status;
}

// The version is held in hundredths and printed with two decimals: 101 becomes 1.01, 250 becomes
// 2.50 and 99 becomes 0.99.
lpk::core::Status Version(int32_t version) {
  lpk::core::Status status = StatusOf(lpk::core::StatusCode::kVersionRefused);
  status.version = version;
  return status;
}

// A refusal carries its own explanation. The report prints the condition after the replay's name
// and a colon, in place of the general text the stage table has for kStageRefused.
lpk::core::Status Refusal(const char* condition) {
  lpk::core::Status status = StatusOf(lpk::core::StatusCode::kRefused, kStageRefused);
  status.condition = condition;
  return status;
}

struct MessageCase {
  // The step decides the wording as much as the status does: kOpenFailed reads "Unable to find"
  // under kFindArchive but "Creating" under kCreate and kMerge.
  Step step;
  // For read, write and corrupt-data failures while packing or unpacking, the stage inside the
  // status selects the text. With kStageRecordSize, a failed read in kPack gives "Reading record
  // size", and a failed write in kUnpack gives "Writing record size".
  lpk::core::Status status;
  // The replay being packed or unpacked, empty for steps that concern the archive alone. It is not
  // always printed: under kPack, kReplayTooLarge names the replay, while kTooLarge names the
  // archive from the status path.
  const char* subject;
  // The whole output, with prefix and line end, since the comparison is exact. It is empty for
  // kOk, which must print nothing.
  const char* text;
};

// One status reads differently in each step of a command; every text here
// is one the programs have always printed for that failure.
TEST(ReportFailure, PrintsTheStepsTextForEachStatus) {
  using lpk::core::StatusCode;
  // clang-format off
  const MessageCase cases[] = {
      {Step::kListOpen, StatusOf(StatusCode::kMissing), "", "ERROR : Reading structure of season.lpk\n"},
      {Step::kFindArchive, StatusOf(StatusCode::kMissing), "", "ERROR : Unable to find season.lpk\n"},
      {Step::kFindArchive, StatusOf(StatusCode::kOpenFailed), "", "ERROR : Unable to find season.lpk\n"},
      {Step::kCreate, StatusOf(StatusCode::kOpenFailed), "", "ERROR : Creating season.lpk\n"},
      {Step::kExtractVersion, NoHeaderAt(0), "", "ERROR : Unable to read header\n"},
      {Step::kAddVersion, NoHeaderAt(0), "", "ERROR : Verifying archive version\n"},
      {Step::kDeleteVersion, NoHeaderAt(0), "", "ERROR : Verifying archive version\n"},
      {Step::kReadEntries, NoHeaderAt(0), "", "ERROR : Reading header\n"},
      {Step::kReadEntries, NoHeaderAt(8), "", "ERROR : Reading header\n"},
      {Step::kExtractVersion, Version(101), "", "ERROR : Version 1.00 cannot read version 1.01 archives\n"},
      {Step::kReadEntries, Version(250), "", "ERROR : Version 1.00 cannot read version 2.50 archives\n"},
      {Step::kAddVersion, Version(99), "", "ERROR : Version 1.00 cannot add files to a version 0.99 archive\n"},
      {Step::kMerge, Version(99), "", "ERROR : Version 1.00 cannot add files to a version 0.99 archive\n"},
      {Step::kMerge, NoHeaderAt(0), "", "ERROR : Verifying archive version\n"},
      {Step::kMerge, StatusOf(StatusCode::kOpenFailed), "", "ERROR : Creating season.lpk\n"},
      {Step::kMerge, StatusOf(StatusCode::kTempFailed), "", "ERROR : Creating temp file\n"},
      {Step::kMerge, StatusOf(StatusCode::kReplaceFailed), "", "ERROR : Unable to replace season.lpk\n"},
      {Step::kDeleteVersion, Version(101), "", "ERROR : Version 1.00 cannot delete files from a version 1.01 archive\n"},
      {Step::kReadEntries, StatusOf(StatusCode::kDamaged), "", "ERROR : Reading structure of season.lpk\n"},
      {Step::kRewrite, StatusOf(StatusCode::kTempFailed), "", "ERROR : Creating temp file\n"},
      {Step::kRewrite, StatusOf(StatusCode::kReplaceFailed), "", "ERROR : Unable to replace season.lpk\n"},
      {Step::kRewrite, StatusOf(StatusCode::kTooLarge), "", "ERROR : season.lpk would grow past 2147483647 bytes\n"},
      {Step::kRewrite, StatusOf(StatusCode::kRemoveFailed), "", "ERROR : Unable to remove empty archive\n"},
      {Step::kCreate, StatusOf(StatusCode::kTempFailed), "", "ERROR : Creating season.lpk\n"},
      {Step::kCreate, StatusOf(StatusCode::kReplaceFailed), "", "ERROR : Creating season.lpk\n"},
      {Step::kPack, Refusal("frame 3 at offset 9: x"), "r.rpl", "ERROR : r.rpl would not come back unchanged: frame 3 at offset 9: x\n"},
      {Step::kPack, StatusOf(StatusCode::kReplayTooLarge), "big.rpl", "ERROR : big.rpl is too large to pack: 2147483648 bytes or more\n"},
      {Step::kPack, StatusOf(StatusCode::kTooLarge), "r.rpl", "ERROR : season.lpk would grow past 2147483647 bytes\n"},
      {Step::kPack, StatusOf(StatusCode::kRecordFailed), "r.rpl", "ERROR : Writing file info\n"},
      {Step::kPack, StatusOf(StatusCode::kWriteFailed, lpk::core::kStageFinishing), "r.rpl", "ERROR : Writing packed file\n"},
      {Step::kPack, StatusOf(StatusCode::kWriteFailed, lpk::core::kStageDriverList), "r.rpl", "ERROR : Writing driver list\n"},
      {Step::kPack, StatusOf(StatusCode::kReadFailed, lpk::core::kStageRecordSize), "r.rpl", "ERROR : Reading record size\n"},
      {Step::kUnpack, StatusOf(StatusCode::kCorrupt, lpk::core::kStageDriverList), "r.rpl", "ERROR : Reading driver list\n"},
      {Step::kUnpack, StatusOf(StatusCode::kWriteFailed, lpk::core::kStageRecordSize), "r.rpl", "ERROR : Writing record size\n"},
      {Step::kUnpack, StatusOf(StatusCode::kSizeMismatch, kStageLengthMismatch), "r.rpl", "ERROR : Packed data does not match its size\n"},
      {Step::kUnpack, StatusOf(StatusCode::kTempFailed), "r.rpl", "ERROR : Unable to create r.rpl\n"},
      {Step::kUnpack, StatusOf(StatusCode::kReplaceFailed), "r.rpl", "ERROR : Unable to create r.rpl\n"},
      {Step::kRewrite, StatusOf(StatusCode::kOk), "", ""},
  };
  // clang-format on
  for (const MessageCase& c : cases) {
    // Capture has to start before the report and is ended by fetching the text, so each case sees
    // only its own output.
    testing::internal::CaptureStdout();
    ReportFailure(c.step, c.status, c.subject);
    // The step and status code are added as numbers because several rows share the same text,
    // which alone would not identify the failing one.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text)
        << static_cast<int>(c.step) << " " << static_cast<int>(c.status.code);
  }
}

}  // namespace
