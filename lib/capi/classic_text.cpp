#include "capi/classic_text.h"

#include <cstdarg>
#include <cstdio>

#include "capi/errors.h"
#include "lpk.h"
#include "lpk/archive.h"

namespace lpk::capi {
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

// The step of a command a failure happened in: the same status reads
// differently in each (an archive that cannot be opened is "not found" to
// the extract and delete commands, a structure that cannot be read to the
// listing).
enum class Step {
  kListOpen,        // opening the archive to list it
  kFindArchive,     // opening the archive to extract from or delete in it
  kExtractVersion,  // the version checks of each command
  kAddVersion,
  kDeleteVersion,
  kReadEntries,  // reading the directory
  kRewrite,      // writing and committing the next state of an archive
  kCreate,       // opening for, writing and committing a new archive
  kMerge,        // putting a new archive into one created meanwhile
  kPack,         // adding a replay; subject: the replay's path
  kUnpack,       // extracting an entry; subject: its name as shown
};

std::string Format(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  int length = vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

// Where a step is not told by the operation (a failure reported outside
// the archive's steps), the command's own step at the heart of its work.
Step CommandStep(int command) {
  switch (command) {
    case LPK_CLASSIC_EXTRACT:
      return Step::kUnpack;
    case LPK_CLASSIC_ADD:
      return Step::kPack;
    case LPK_CLASSIC_DELETE:
      return Step::kRewrite;
    default:
      return Step::kReadEntries;
  }
}

// The steps of the commands, by what the library was doing. In a merge the
// directory read used kReadEntries and the version check kMerge; their
// texts are the same whichever is named, as they always were.
Step StepOf(int command, Operation operation) {
  if (operation == Operation::kDirectory) return Step::kReadEntries;
  switch (command) {
    case LPK_CLASSIC_LIST:
      if (operation == Operation::kOpen) return Step::kListOpen;
      if (operation == Operation::kVersion) return Step::kReadEntries;
      break;
    case LPK_CLASSIC_EXTRACT:
      if (operation == Operation::kOpen) return Step::kFindArchive;
      if (operation == Operation::kVersion) return Step::kExtractVersion;
      if (operation == Operation::kUnpack || operation == Operation::kPlace) return Step::kUnpack;
      break;
    case LPK_CLASSIC_DELETE:
      if (operation == Operation::kOpen) return Step::kFindArchive;
      if (operation == Operation::kVersion) return Step::kDeleteVersion;
      if (operation == Operation::kRewrite) return Step::kRewrite;
      break;
    case LPK_CLASSIC_ADD:
      switch (operation) {
        case Operation::kOpen:
        case Operation::kCreate:
          return Step::kCreate;
        case Operation::kVersion:
          return Step::kAddVersion;
        case Operation::kRewrite:
          return Step::kRewrite;
        case Operation::kMerge:
          return Step::kMerge;
        case Operation::kPack:
          return Step::kPack;
        default:
          break;
      }
      break;
    default:
      break;
  }
  return CommandStep(command);
}

std::string VersionRefusal(Step step, int32_t version) {
  const char* format = "ERROR : Version %d.%02d cannot read version %d.%02d archives";
  if (step == Step::kAddVersion || step == Step::kMerge) {
    format = "ERROR : Version %d.%02d cannot add files to a version %d.%02d archive";
  } else if (step == Step::kDeleteVersion) {
    format = "ERROR : Version %d.%02d cannot delete files from a version %d.%02d archive";
  }
  return Format(format, core::kArchiveVersion / 100, core::kArchiveVersion % 100, version / 100,
                version % 100);
}

// The header's version is its first word (offset 0); a header cut after it
// (offset 8 or later) is unreadable to every command alike.
std::string NoHeader(Step step, int64_t offset) {
  bool version_unread = offset <= 0;
  if (version_unread && step == Step::kExtractVersion) return "ERROR : Unable to read header";
  if (version_unread &&
      (step == Step::kAddVersion || step == Step::kDeleteVersion || step == Step::kMerge)) {
    return "ERROR : Verifying archive version";
  }
  return "ERROR : Reading header";
}

std::string Creating(const std::string& archive_path) { return "ERROR : Creating " + archive_path; }

std::string ReadingStructure(const std::string& archive_path) {
  return "ERROR : Reading structure of " + archive_path;
}

std::string UnableToCreate(const std::string& shown_name) {
  return "ERROR : Unable to create " + shown_name;
}

// A file the step could not open, make or put in place.
std::string FileFailure(Step step, const Status& status, const std::string& subject) {
  switch (step) {
    case Step::kListOpen:
      return ReadingStructure(status.path);
    case Step::kCreate:
      return Creating(status.path);
    case Step::kMerge:
      if (status.code == StatusCode::kMissing || status.code == StatusCode::kOpenFailed) {
        return Creating(status.path);
      }
      break;
    case Step::kUnpack:
      return UnableToCreate(subject);
    case Step::kPack:
      if (status.code == StatusCode::kOpenFailed) return "ERROR : Unable to open " + subject;
      break;
    default:
      break;
  }
  if (status.code == StatusCode::kTempFailed) return "ERROR : Creating temp file";
  if (status.code == StatusCode::kReplaceFailed) return "ERROR : Unable to replace " + status.path;
  return "ERROR : Unable to find " + status.path;
}

// A failure of the codec: in the unpacker's words when extracting.
std::string CodecFailure(Step step, const Status& status, const std::string& subject) {
  if (status.code == StatusCode::kRefused) {
    return "ERROR : " + subject + " would not come back unchanged: " + status.condition;
  }
  if (step == Step::kUnpack) return std::string("ERROR : ") + UnpackerStageMessage(status.stage);
  if (status.stage == core::kStageFinishing) return "ERROR : Writing packed file";
  return std::string("ERROR : ") + PackerStageMessage(status.stage);
}

// A failure of one of the library's steps, as the step's command said it.
std::string StepFailure(Step step, const Status& status, const std::string& subject) {
  switch (status.code) {
    case StatusCode::kMissing:
    case StatusCode::kOpenFailed:
    case StatusCode::kTempFailed:
    case StatusCode::kReplaceFailed:
    case StatusCode::kNameTaken:
      return FileFailure(step, status, subject);
    case StatusCode::kNoHeader:
      return NoHeader(step, status.offset);
    case StatusCode::kVersionRefused:
      return VersionRefusal(step, status.version);
    case StatusCode::kDamaged:
      return ReadingStructure(status.path);
    case StatusCode::kTooLarge:
      return Format("ERROR : %s would grow past %lld bytes", status.path.c_str(),
                    static_cast<long long>(core::kLargestArchive));
    case StatusCode::kReplayTooLarge:
      return Format("ERROR : %s is too large to pack: %lld bytes or more", subject.c_str(),
                    static_cast<long long>(core::kLargestArchive) + 1);
    case StatusCode::kRecordFailed:
      return "ERROR : Writing file info";
    case StatusCode::kRemoveFailed:
      return "ERROR : Unable to remove empty archive";
    case StatusCode::kChecksum:
      return "ERROR : " + subject + " does not match its checksum";
    default:
      return CodecFailure(step, status, subject);
  }
}

// The programs' own failures and the name rules, which read the same in
// every step; false for a failure of a step.
bool RuleFailure(const Status& status, std::string* text) {
  switch (status.code) {
    case StatusCode::kNotFound:
      // A pattern that matched no entry; a replay argument that matched no file.
      *text = status.operation == Operation::kPack ? "ERROR : " + status.name + " not found"
                                                   : status.name + " not found in LPK file";
      return true;
    case StatusCode::kNameForm:
      *text =
          "ERROR : " + status.name + " does not fit the 8.3 form of stored names: nothing deleted";
      return true;
    case StatusCode::kSourceDelete:
      *text = "ERROR : Deleting " + status.path;
      return true;
    case StatusCode::kStoredTwice:
      *text = "ERROR : " + status.other_path + " and " + status.path + " would both be stored as " +
              status.name + ": rename one of them";
      return true;
    case StatusCode::kCutName:
      *text = "ERROR : " + status.path + " would be stored as " + status.name +
              ", which the archive already holds: rename the file to a short name or delete "
              "the entry first";
      return true;
    case StatusCode::kUnsafeName:
      *text = UnableToCreate(PrintableName(status.name));
      return true;
    case StatusCode::kArgument:
    case StatusCode::kStopped:
      // Failures the old programs could not meet: said as the library says them.
      *text = "ERROR : " + CauseText(status);
      return true;
    default:
      return false;
  }
}

}  // namespace

const char* PackerStageMessage(core::StageCode code) {
  const int i = int(code);
  return i >= 0 && i < kMessageCount ? kPackerMessages[i] : "Unknown error";
}

const char* UnpackerStageMessage(core::StageCode code) {
  if (code == core::kStageReadingDriverList) return "Reading driver list";
  if (code == core::kStageWritingRecordSize) return "Writing record size";
  return PackerStageMessage(code);
}

std::string ClassicText(const Status& status, int command) {
  if (status.ok()) return "";
  std::string text;
  if (RuleFailure(status, &text)) return text;
  Step step = StepOf(command, status.operation);
  std::string subject = step == Step::kUnpack ? PrintableName(status.subject) : status.subject;
  return StepFailure(step, status, subject);
}

}  // namespace lpk::capi

extern "C" size_t lpk_classic_text(const lpk_error* error, int command, char* out, size_t size) {
  return lpk::capi::CopyOut(lpk::capi::ClassicText(lpk::capi::StatusOfError(error), command), out,
                            size);
}
