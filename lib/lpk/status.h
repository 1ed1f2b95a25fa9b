// What a codec operation reports: a small outcome for the caller to act on,
// with the detail a message needs.
#pragma once

#include <cstdint>
#include <string>

namespace lpk::core {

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

  // kChecksum: which hash failed.
  kStageRawHash = 1,
  kStageEntryHash = 2,
};

enum class StatusCode : uint8_t {
  kOk,
  kReadFailed,   // a source (the replay when encoding, an archive file) ended or failed early
  kWriteFailed,  // the sink refused bytes
  kCorrupt,  // decoding: packed data that no encoder writes, or that ends (or fails to read) early
  kSizeMismatch,  // packed data that decodes to more or fewer bytes than its raw size
  kRefused,       // a replay the stream cannot give back byte for byte; see condition
  kNoMemory,

  // Archive operations; path names the file concerned.
  kMissing,         // nothing is at the name
  kOpenFailed,      // something is at the name that cannot be opened or locked as an archive
  kNoHeader,        // the archive's header cannot be read
  kVersionRefused,  // the archive's version (see version) does not allow the use
  kDamaged,         // the entries' records do not chain from the end back to the data start
  kTooLarge,        // the archive would grow past kLargestArchive bytes
  kReplayTooLarge,  // a replay of kLargestArchive + 1 bytes or more, which no entry can hold
  kTempFailed,      // the temporary file could not be made, written or closed
  kRecordFailed,    // an added entry's record could not be written
  kReplaceFailed,   // the finished file could not be put in place
  kNameTaken,       // a new archive's name came to be taken while it was written
  kRemoveFailed,    // an archive left without entries could not be removed

  // The rules of an update and of extraction, and the programs' own.
  kStoredTwice,   // two replays would get one stored name
  kCutName,       // a replay whose name was cut would take an entry's place
  kNotFound,      // no entry has the name or matches the pattern
  kNameForm,      // a name without wildcards that does not fit the stored form
  kUnsafeName,    // a stored name that is no plain file name in a folder
  kSourceDelete,  // a replay moved into an archive could not be deleted
  kArgument,      // a null handle, an index out of range, a call out of turn
  kStopped,       // a callback asked to stop
  kChecksum,      // an entry's bytes do not match the hash its archive keeps
};

// What the library was doing when a call failed; the values are those of
// the C face's LPK_OP_*.
enum class Operation : uint8_t {
  kNone,
  kOpen,
  kVersion,
  kDirectory,
  kNames,
  kCreate,
  kRewrite,
  kMerge,
  kPack,
  kUnpack,
  kPlace,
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
  // Archive operations: the file concerned, the version of a refused
  // archive, and the system's error number of a failed call (0 when none).
  std::string path;
  int32_t version = 0;
  int os_error = 0;
  // Filled in where the C face reports the failure: the step, what it was
  // about (a replay's path, an entry's stored name), the first replay of
  // two with one stored name, the stored name or pattern concerned, and
  // the entry's or replay's number.
  Operation operation = Operation::kNone;
  std::string subject;
  std::string other_path;
  std::string name;
  int64_t index = -1;

  bool ok() const { return code == StatusCode::kOk; }
};

}  // namespace lpk::core
