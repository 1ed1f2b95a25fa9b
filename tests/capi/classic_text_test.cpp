// The DOS-era programs' lines: each failure, in the words of the command
// and of the step it happened in, as lpk_classic_text writes them.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "capi/classic_text.h"
#include "lpk.h"

namespace {

using lpk::core::StageCode;

// Stage codes are indexes into two message tables, one for the packer and one for the unpacker.
// Both programs share the words for codes 4 to 11, but codes 3 and 12 swap Reading and Writing,
// because what one program writes the other reads back. A code outside the table gives "Unknown
// error" instead of an out-of-bounds read.
TEST(ClassicStageMessages, AreIndexedByCodeInEachProgramsWords) {
  using lpk::capi::PackerStageMessage;
  using lpk::capi::UnpackerStageMessage;
  // The codes are given as bare numbers, so this pins the numeric order of the table. The same
  // numbers travel in lpk_error.stage, as the stage values 3, 12, 13 and 15 of the cases further
  // down show, so reordering the messages would change what a stored stage means.
  EXPECT_STREQ(PackerStageMessage(StageCode(0)), "No error");
  EXPECT_STREQ(PackerStageMessage(StageCode(1)), "Reading header");
  EXPECT_STREQ(PackerStageMessage(StageCode(2)), "Writing header");
  EXPECT_STREQ(PackerStageMessage(StageCode(3)), "Writing driver list");
  // Same code as the line above with the opposite verb: the packer writes the driver list into the
  // archive, and the unpacker reads it from there. Code 12 is the mirror image, read while packing
  // and written while unpacking.
  EXPECT_STREQ(UnpackerStageMessage(StageCode(3)), "Reading driver list");
  EXPECT_STREQ(PackerStageMessage(StageCode(12)), "Reading record size");
  EXPECT_STREQ(UnpackerStageMessage(StageCode(12)), "Writing record size");
  EXPECT_STREQ(UnpackerStageMessage(StageCode(13)), "Memory allocation failure");
  EXPECT_STREQ(PackerStageMessage(StageCode(14)), "Replay would not come back unchanged");
  EXPECT_STREQ(UnpackerStageMessage(StageCode(15)), "Packed data does not match its size");
  // Messages for codes 4 to 11, in code order. Both programs must give the same text here, so one
  // list serves for both.
  const char* both[] = {"Reading position data",
                        "Writing position data",
                        "Reading A1",
                        "Writing A1",
                        "Reading A2",
                        "Writing A2",
                        "Reading A3",
                        "Writing A3"};
  // The list starts at code 4, hence the subtraction: code 4 checks both[0] and code 11 checks
  // both[7]. The loop bounds and the eight strings have to change together, or the index runs off
  // the array.
  for (int code = 4; code <= 11; ++code) {
    EXPECT_STREQ(PackerStageMessage(StageCode(code)), both[code - 4]);
    EXPECT_STREQ(UnpackerStageMessage(StageCode(code)), both[code - 4]);
  }
  // One past the last message, 15, and one below the first. Stage 16 still occurs in an error: the
  // LPK_OP_PACK write failure below carries it and expects "Writing packed file", so that line
  // cannot come from this lookup.
  EXPECT_STREQ(PackerStageMessage(StageCode(16)), "Unknown error");
  EXPECT_STREQ(UnpackerStageMessage(StageCode(-1)), "Unknown error");
}

// One row of the table below: the failure to report, the command that met it and the line
// expected. Rows use designated initializers, which C++ requires in declaration order, so moving a
// member here breaks the rows that name it. The first three members have no default and are given
// in every row.
struct ClassicCase {
  int command;
  int operation;
  int code;
  // 0 is the "No error" stage, for failures that did not happen inside the packing or unpacking of
  // a replay.
  int stage = 0;
  // -1 stands for no position, since 0 is a real offset: a header missing at the very start of the
  // archive is reported with it.
  int64_t offset = -1;
  // The archive version in hundredths: 101 is printed as 1.01, 250 as 2.50 and 99 as 0.99, with
  // the leading zero.
  int32_t version = 0;
  // The archive in most rows, so expected lines can name season.lpk without the row setting it.
  // Rows about a source file, such as the failed deletion of r.rpl, put that file here instead.
  const char* path = "season.lpk";
  // The replay being packed or extracted when the failure came. Some lines still name the archive
  // although this is set: growing past the size limit while packing r.rpl is reported against
  // season.lpk.
  const char* subject = "";
  const char* other_path = "";
  const char* name = "";
  const char* condition = "";
  // The whole expected line without a line break. Left empty, it means that nothing may be
  // written, as for LPK_OK.
  const char* text = "";
};

// Builds the error a library call would have left behind. The strings are passed on as pointers,
// not copied, so they must outlive the result; here they are literals. The command is not part of
// lpk_error, so the caller hands it to lpk_classic_text separately.
lpk_error ErrorOf(const ClassicCase& c) {
  lpk_error error{};
  // The size tells the library which fields it may read. Left at 0 by the initializer above, it
  // would put every field out of reach, and the text would come out empty.
  error.size = sizeof error;
  error.code = c.code;
  error.operation = c.operation;
  error.stage = c.stage;
  error.offset = c.offset;
  error.version = c.version;
  // Frame and index count from 0, so -1 has to mark them as not applying; the zero from the
  // initializer would name a real frame.
  error.frame = -1;
  error.index = -1;
  error.path = c.path;
  error.subject = c.subject;
  error.other_path = c.other_path;
  error.name = c.name;
  error.condition = c.condition;
  return error;
}

// The command alone can change the words. A missing archive on opening is "Reading structure of
// season.lpk" for the list command, but "Unable to find season.lpk" for extract and delete.
constexpr int kList = LPK_CLASSIC_LIST;
constexpr int kExtract = LPK_CLASSIC_EXTRACT;
constexpr int kAdd = LPK_CLASSIC_ADD;
constexpr int kDelete = LPK_CLASSIC_DELETE;

// Every line the programs have always printed, reached from the failure
// the library reports and the command that met it.
TEST(ClassicText, SaysEachFailureInTheWordsOfItsCommandAndStep) {
  // clang-format off
  const ClassicCase cases[] = {
      // Opening.
      {.command = kList, .operation = LPK_OP_OPEN, .code = LPK_ERROR_MISSING, .text = "ERROR : Reading structure of season.lpk"},
      {.command = kList, .operation = LPK_OP_OPEN, .code = LPK_ERROR_OPEN, .text = "ERROR : Reading structure of season.lpk"},
      {.command = kExtract, .operation = LPK_OP_OPEN, .code = LPK_ERROR_MISSING, .text = "ERROR : Unable to find season.lpk"},
      {.command = kExtract, .operation = LPK_OP_OPEN, .code = LPK_ERROR_OPEN, .text = "ERROR : Unable to find season.lpk"},
      {.command = kDelete, .operation = LPK_OP_OPEN, .code = LPK_ERROR_MISSING, .text = "ERROR : Unable to find season.lpk"},
      {.command = kAdd, .operation = LPK_OP_OPEN, .code = LPK_ERROR_OPEN, .text = "ERROR : Creating season.lpk"},
      // The header and the version.
      {.command = kExtract, .operation = LPK_OP_VERSION, .code = LPK_ERROR_NO_HEADER, .offset = 0, .text = "ERROR : Unable to read header"},
      {.command = kAdd, .operation = LPK_OP_VERSION, .code = LPK_ERROR_NO_HEADER, .offset = 0, .text = "ERROR : Verifying archive version"},
      {.command = kDelete, .operation = LPK_OP_VERSION, .code = LPK_ERROR_NO_HEADER, .offset = 0, .text = "ERROR : Verifying archive version"},
      {.command = kList, .operation = LPK_OP_VERSION, .code = LPK_ERROR_NO_HEADER, .offset = 0, .text = "ERROR : Reading header"},
      {.command = kList, .operation = LPK_OP_DIRECTORY, .code = LPK_ERROR_NO_HEADER, .offset = 0, .text = "ERROR : Reading header"},
      {.command = kExtract, .operation = LPK_OP_DIRECTORY, .code = LPK_ERROR_NO_HEADER, .offset = 8, .text = "ERROR : Reading header"},
      {.command = kAdd, .operation = LPK_OP_DIRECTORY, .code = LPK_ERROR_NO_HEADER, .offset = 8, .text = "ERROR : Reading header"},
      {.command = kExtract, .operation = LPK_OP_VERSION, .code = LPK_ERROR_VERSION, .version = 101, .text = "ERROR : Version 1.00 cannot read version 1.01 archives"},
      {.command = kList, .operation = LPK_OP_VERSION, .code = LPK_ERROR_VERSION, .version = 250, .text = "ERROR : Version 1.00 cannot read version 2.50 archives"},
      {.command = kList, .operation = LPK_OP_DIRECTORY, .code = LPK_ERROR_VERSION, .version = 250, .text = "ERROR : Version 1.00 cannot read version 2.50 archives"},
      {.command = kAdd, .operation = LPK_OP_VERSION, .code = LPK_ERROR_VERSION, .version = 99, .text = "ERROR : Version 1.00 cannot add files to a version 0.99 archive"},
      {.command = kDelete, .operation = LPK_OP_VERSION, .code = LPK_ERROR_VERSION, .version = 101, .text = "ERROR : Version 1.00 cannot delete files from a version 1.01 archive"},
      {.command = kList, .operation = LPK_OP_DIRECTORY, .code = LPK_ERROR_DAMAGED, .text = "ERROR : Reading structure of season.lpk"},
      {.command = kExtract, .operation = LPK_OP_DIRECTORY, .code = LPK_ERROR_DAMAGED, .text = "ERROR : Reading structure of season.lpk"},
      // A merge into an archive created meanwhile.
      {.command = kAdd, .operation = LPK_OP_MERGE, .code = LPK_ERROR_VERSION, .version = 99, .text = "ERROR : Version 1.00 cannot add files to a version 0.99 archive"},
      {.command = kAdd, .operation = LPK_OP_MERGE, .code = LPK_ERROR_NO_HEADER, .offset = 0, .text = "ERROR : Verifying archive version"},
      {.command = kAdd, .operation = LPK_OP_MERGE, .code = LPK_ERROR_OPEN, .text = "ERROR : Creating season.lpk"},
      {.command = kAdd, .operation = LPK_OP_MERGE, .code = LPK_ERROR_MISSING, .text = "ERROR : Creating season.lpk"},
      {.command = kAdd, .operation = LPK_OP_MERGE, .code = LPK_ERROR_TEMP, .text = "ERROR : Creating temp file"},
      {.command = kAdd, .operation = LPK_OP_MERGE, .code = LPK_ERROR_REPLACE, .text = "ERROR : Unable to replace season.lpk"},
      // Writing an archive.
      {.command = kDelete, .operation = LPK_OP_REWRITE, .code = LPK_ERROR_TEMP, .text = "ERROR : Creating temp file"},
      {.command = kAdd, .operation = LPK_OP_REWRITE, .code = LPK_ERROR_REPLACE, .text = "ERROR : Unable to replace season.lpk"},
      {.command = kDelete, .operation = LPK_OP_REWRITE, .code = LPK_ERROR_TOO_LARGE, .text = "ERROR : season.lpk would grow past 2147483647 bytes"},
      {.command = kDelete, .operation = LPK_OP_REWRITE, .code = LPK_ERROR_REMOVE, .text = "ERROR : Unable to remove empty archive"},
      {.command = kAdd, .operation = LPK_OP_REWRITE, .code = LPK_ERROR_NAME_TAKEN, .text = "ERROR : Unable to find season.lpk"},
      {.command = kAdd, .operation = LPK_OP_CREATE, .code = LPK_ERROR_TEMP, .text = "ERROR : Creating season.lpk"},
      {.command = kAdd, .operation = LPK_OP_CREATE, .code = LPK_ERROR_REPLACE, .text = "ERROR : Creating season.lpk"},
      // Packing a replay.
      {.command = kAdd, .operation = LPK_OP_PACK, .code = LPK_ERROR_OPEN, .subject = "r.rpl", .text = "ERROR : Unable to open r.rpl"},
      {.command = kAdd, .operation = LPK_OP_PACK, .code = LPK_ERROR_REFUSED, .stage = 14, .subject = "r.rpl", .condition = "frame 3 at offset 9: x", .text = "ERROR : r.rpl would not come back unchanged: frame 3 at offset 9: x"},
      {.command = kAdd, .operation = LPK_OP_PACK, .code = LPK_ERROR_REPLAY_TOO_LARGE, .subject = "big.rpl", .text = "ERROR : big.rpl is too large to pack: 2147483648 bytes or more"},
      {.command = kAdd, .operation = LPK_OP_PACK, .code = LPK_ERROR_TOO_LARGE, .subject = "r.rpl", .text = "ERROR : season.lpk would grow past 2147483647 bytes"},
      {.command = kAdd, .operation = LPK_OP_PACK, .code = LPK_ERROR_RECORD, .subject = "r.rpl", .text = "ERROR : Writing file info"},
      {.command = kAdd, .operation = LPK_OP_PACK, .code = LPK_ERROR_WRITE, .stage = 16, .subject = "r.rpl", .text = "ERROR : Writing packed file"},
      {.command = kAdd, .operation = LPK_OP_PACK, .code = LPK_ERROR_WRITE, .stage = 3, .subject = "r.rpl", .text = "ERROR : Writing driver list"},
      {.command = kAdd, .operation = LPK_OP_PACK, .code = LPK_ERROR_READ, .stage = 12, .subject = "r.rpl", .text = "ERROR : Reading record size"},
      {.command = kAdd, .operation = LPK_OP_PACK, .code = LPK_ERROR_NO_MEMORY, .stage = 13, .subject = "r.rpl", .text = "ERROR : Memory allocation failure"},
      // Extracting an entry; its name shown printable.
      {.command = kExtract, .operation = LPK_OP_UNPACK, .code = LPK_ERROR_CORRUPT, .stage = 3, .subject = "r.rpl", .text = "ERROR : Reading driver list"},
      {.command = kExtract, .operation = LPK_OP_UNPACK, .code = LPK_ERROR_WRITE, .stage = 12, .subject = "r.rpl", .text = "ERROR : Writing record size"},
      {.command = kExtract, .operation = LPK_OP_UNPACK, .code = LPK_ERROR_SIZE_MISMATCH, .stage = 15, .subject = "r.rpl", .text = "ERROR : Packed data does not match its size"},
      {.command = kExtract, .operation = LPK_OP_UNPACK, .code = LPK_ERROR_TEMP, .subject = "r.rpl", .text = "ERROR : Unable to create r.rpl"},
      {.command = kExtract, .operation = LPK_OP_PLACE, .code = LPK_ERROR_REPLACE, .subject = "r\x1b.rpl", .text = "ERROR : Unable to create r?.rpl"},
      // The programs' own failures and the name rules.
      {.command = kExtract, .operation = LPK_OP_NONE, .code = LPK_ERROR_NOT_FOUND, .name = "r???????.rpl", .text = "r???????.rpl not found in LPK file"},
      {.command = kDelete, .operation = LPK_OP_NONE, .code = LPK_ERROR_NOT_FOUND, .name = "one.rpl", .text = "one.rpl not found in LPK file"},
      {.command = kAdd, .operation = LPK_OP_PACK, .code = LPK_ERROR_NOT_FOUND, .name = "races/*.rpl", .text = "ERROR : races/*.rpl not found"},
      {.command = kDelete, .operation = LPK_OP_NONE, .code = LPK_ERROR_NAME_FORM, .name = "longname.rpl", .text = "ERROR : longname.rpl does not fit the 8.3 form of stored names: nothing deleted"},
      {.command = kAdd, .operation = LPK_OP_NONE, .code = LPK_ERROR_SOURCE_DELETE, .path = "r.rpl", .text = "ERROR : Deleting r.rpl"},
      {.command = kAdd, .operation = LPK_OP_NAMES, .code = LPK_ERROR_STORED_TWICE, .path = "b/r.rpl", .other_path = "a/r.rpl", .name = "r.rpl", .text = "ERROR : a/r.rpl and b/r.rpl would both be stored as r.rpl: rename one of them"},
      {.command = kAdd, .operation = LPK_OP_NAMES, .code = LPK_ERROR_CUT_NAME, .path = "Monza Final.rpl", .name = "monza fi.rpl", .text = "ERROR : Monza Final.rpl would be stored as monza fi.rpl, which the archive already holds: rename the file to a short name or delete the entry first"},
      {.command = kExtract, .operation = LPK_OP_UNPACK, .code = LPK_ERROR_UNSAFE_NAME, .name = "../\x7f", .text = "ERROR : Unable to create ../?"},
      // What the old programs could not meet, in the library's words.
      {.command = kExtract, .operation = LPK_OP_NONE, .code = LPK_ERROR_STOPPED, .text = "ERROR : stopped"},
      {.command = kDelete, .operation = LPK_OP_REWRITE, .code = LPK_OK, .text = ""},
  };
  // clang-format on
  for (const ClassicCase& c : cases) {
    lpk_error error = ErrorOf(c);
    // Larger than the longest expected line, the one about a cut name, so no text is cut here and
    // the returned length can be compared with the text itself.
    char out[256];
    // Names pass through the printable form on their way into the line: the row with "r\x1b.rpl"
    // expects "r?.rpl", so a control byte in an archive never reaches the terminal.
    size_t length = lpk_classic_text(&error, c.command, out, sizeof out);
    // Rows have no names of their own, so the three numbers identify the one that failed.
    EXPECT_STREQ(out, c.text) << "command " << c.command << ", operation " << c.operation
                              << ", code " << c.code;
    // The length leaves out the terminator, so the LPK_OK row must return 0 along with its empty
    // string.
    EXPECT_EQ(length, std::string(c.text).size());
  }
}

// An older program's smaller struct: the fields past its size are not read.
TEST(ClassicText, ReadsOnlyTheFieldsInsideTheStructsSize) {
  // Sets no path, so the default season.lpk is what should appear, and then disappear once the
  // size shrinks.
  ClassicCase damaged{.command = kList, .operation = LPK_OP_DIRECTORY, .code = LPK_ERROR_DAMAGED};
  lpk_error error = ErrorOf(damaged);
  char out[64];
  lpk_classic_text(&error, kList, out, sizeof out);
  EXPECT_STREQ(out, "ERROR : Reading structure of season.lpk");
  // offsetof gives the number of bytes before path, so the struct now claims to end just short of
  // it. The pointer is still set in memory, which is the point: if the library ignored the size,
  // season.lpk would show up again. The code still lies inside, so the rest of the line survives.
  error.size = offsetof(lpk_error, path);
  lpk_classic_text(&error, kList, out, sizeof out);
  EXPECT_STREQ(out, "ERROR : Reading structure of ");
  // Now even the code is out of reach. With no failure to name, the result is an empty text of
  // length 0.
  error.size = offsetof(lpk_error, code);
  EXPECT_EQ(lpk_classic_text(&error, kList, out, sizeof out), 0u);

  // The same rule for lpk_error_text, which takes no command and puts no "ERROR : " in front.
  // Fields not set here stay zero or null.
  lpk_error refused{};
  refused.size = sizeof refused;
  refused.code = LPK_ERROR_REFUSED;
  refused.condition = "frame 3 at offset 9: cars not in ascending order of position";
  lpk_error_text(&refused, out, sizeof out);
  // The fixed words take 31 characters and the condition 60, more than the 64 bytes of out can
  // hold, so the check looks at the start of the text and not at the whole.
  EXPECT_EQ(std::string(out).find("would not come back unchanged: frame 3"), 0u) << out;
  // With the condition cut off, the fixed words remain, including the colon and the space that
  // would have led into it.
  refused.size = offsetof(lpk_error, condition);
  lpk_error_text(&refused, out, sizeof out);
  EXPECT_STREQ(out, "would not come back unchanged: ");
}

}  // namespace
