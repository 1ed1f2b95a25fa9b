/*
 * Turns the status of a failed step into the one line the user sees. ReportFailure lets a success
 * pass silently and hands a failure to PrintFailure, which sorts by status code; its helpers then
 * let the step choose between wordings. Codes without a case of their own are worded as codec
 * failures, from the stage texts. The other Report functions print one fixed text each and need no
 * status, though two of them also serve the status path. Nothing is kept between calls.
 */
#include "classic/messages.h"

#include "classic/console.h"
#include "lpk/archive.h"

namespace {

// Both sizes the table and bounds the lookup. Raised without a text to match, it would leave a
// null pointer that the range check lets through.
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

// The check is made on the int, so a value outside the table never indexes it: 15 gives the last
// text, 16 and -1 give "Unknown error".
const char* PackerStageMessage(lpk::core::StageCode code) {
  const int i = int(code);
  return i >= 0 && i < kMessageCount ? kPackerMessages[i] : "Unknown error";
}

// Answers the two codes that read the other way round here; the rest, those out of range included,
// go on to the packer's table.
const char* UnpackerStageMessage(lpk::core::StageCode code) {
  if (code == lpk::core::kStageReadingDriverList) return "Reading driver list";
  if (code == lpk::core::kStageWritingRecordSize) return "Writing record size";
  return PackerStageMessage(code);
}

namespace {

// The three formats take the same four numbers, this program's version first and the archive's
// second, so a new wording must keep that order.
void PrintVersionRefusal(Step step, int32_t version) {
  const char* format = "ERROR : Version %d.%02d cannot read version %d.%02d archives\n";
  if (step == Step::kAddVersion || step == Step::kMerge) {
    format = "ERROR : Version %d.%02d cannot add files to a version %d.%02d archive\n";
  } else if (step == Step::kDeleteVersion) {
    format = "ERROR : Version %d.%02d cannot delete files from a version %d.%02d archive\n";
  }
  // A version is held as major * 100 + minor: 205 gives 2 and 5, and %02d prints it as 2.05.
  Print(format, lpk::core::kArchiveVersion / 100, lpk::core::kArchiveVersion % 100, version / 100,
        version % 100);
}

// The header's version is its first word (offset 0); a header cut after it
// (offset 8 or later) is unreadable to every command alike.
void PrintNoHeader(Step step, int64_t offset) {
  bool version_unread = offset <= 0;
  if (version_unread && step == Step::kExtractVersion) {
    Print("ERROR : Unable to read header\n");
  } else if (version_unread &&
             (step == Step::kAddVersion || step == Step::kDeleteVersion || step == Step::kMerge)) {
    Print("ERROR : Verifying archive version\n");
  } else {
    // Also reached at offset 0 by steps without a wording of their own, such as opening an archive
    // to list it.
    Print("ERROR : Reading header\n");
  }
}

void PrintCreating(const std::string& archive_path) {
  Print("ERROR : Creating %s\n", archive_path.c_str());
}

void PrintReadingStructure(const std::string& archive_path) {
  Print("ERROR : Reading structure of %s\n", archive_path.c_str());
}

// A file the step could not open, make or put in place.
void PrintFileFailure(Step step, const lpk::core::Status& status, const std::string& subject) {
  // A case that returns has its own wording; one that breaks goes on to the texts chosen by code
  // below. A merge returns for two codes alone, so a failed replacement during it still says
  // "Unable to replace".
  switch (step) {
    case Step::kListOpen:
      return PrintReadingStructure(status.path);
    case Step::kCreate:
      return PrintCreating(status.path);
    case Step::kMerge:
      if (status.code == lpk::core::StatusCode::kMissing || status.code == lpk::core::StatusCode::kOpenFailed) {
        return PrintCreating(status.path);
      }
      break;
    // Whatever the code, a failed temp file or replacement included, an extraction names the entry
    // as shown and not the status's path.
    case Step::kUnpack:
      return ReportUnableToCreate(subject);
    case Step::kPack:
      if (status.code == lpk::core::StatusCode::kOpenFailed) return ReportUnableToOpen(subject);
      break;
    default:
      break;
  }
  if (status.code == lpk::core::StatusCode::kTempFailed) {
    Print("ERROR : Creating temp file\n");
  } else if (status.code == lpk::core::StatusCode::kReplaceFailed) {
    Print("ERROR : Unable to replace %s\n", status.path.c_str());
  } else {
    // An archive that cannot be opened to extract or delete ends here whether it is missing or
    // not, so the text does not tell the two apart.
    Print("ERROR : Unable to find %s\n", status.path.c_str());
  }
}

// A failure of the codec: in the unpacker's words when extracting.
void PrintCodecFailure(Step step, const lpk::core::Status& status, const std::string& subject) {
  // Tested before the step because this text carries the condition, which the stage texts have no
  // place for.
  if (status.code == lpk::core::StatusCode::kRefused) {
    Print("ERROR : %s would not come back unchanged: %s\n", subject.c_str(),
          status.condition.c_str());
  } else if (step == Step::kUnpack) {
    Print("ERROR : %s\n", UnpackerStageMessage(status.stage));
  } else if (status.stage == lpk::core::kStageFinishing) {
    Print("ERROR : Writing packed file\n");
  } else {
    Print("ERROR : %s\n", PackerStageMessage(status.stage));
  }
}

void PrintFailure(Step step, const lpk::core::Status& status, const std::string& subject) {
  using lpk::core::StatusCode;
  switch (status.code) {
    case StatusCode::kMissing:
    case StatusCode::kOpenFailed:
    case StatusCode::kTempFailed:
    case StatusCode::kReplaceFailed:
    case StatusCode::kNameTaken:
      return PrintFileFailure(step, status, subject);
    case StatusCode::kNoHeader:
      return PrintNoHeader(step, status.offset);
    case StatusCode::kVersionRefused:
      return PrintVersionRefusal(step, status.version);
    case StatusCode::kDamaged:
      return PrintReadingStructure(status.path);
    case StatusCode::kTooLarge:
      Print("ERROR : %s would grow past %lld bytes\n", status.path.c_str(),
            static_cast<long long>(lpk::core::kLargestArchive));
      return;
    case StatusCode::kReplayTooLarge:
      // The smallest refused size is shown, to agree with "or more"; the cast comes before the
      // addition, so the sum is made in long long.
      Print("ERROR : %s is too large to pack: %lld bytes or more\n", subject.c_str(),
            static_cast<long long>(lpk::core::kLargestArchive) + 1);
      return;
    case StatusCode::kRecordFailed:
      Print("ERROR : Writing file info\n");
      return;
    case StatusCode::kRemoveFailed:
      Print("ERROR : Unable to remove empty archive\n");
      return;
    // A status code added without a case lands here and is worded by its stage, whatever its path
    // or offset say.
    default:
      return PrintCodecFailure(step, status, subject);
  }
}

}  // namespace

// Returning the success lets a caller report and test in one expression. The subject is empty by
// default, so steps whose messages name a replay or an entry must pass it, or the line has a gap.
bool ReportFailure(Step step, const lpk::core::Status& status, const std::string& subject) {
  if (!status.ok()) PrintFailure(step, status, subject);
  return status.ok();
}

// Goes without the "ERROR : " that starts the other lines printed here.
void ReportNotFound(const std::string& pattern) {
  Print("%s not found in LPK file\n", pattern.c_str());
}

void ReportArgumentNotFound(const std::string& argument) {
  Print("ERROR : %s not found\n", argument.c_str());
}

// PrintFileFailure uses this text too, so a change to it also changes what a failed pack step
// says.
void ReportUnableToOpen(const std::string& replay_path) {
  Print("ERROR : Unable to open %s\n", replay_path.c_str());
}

void ReportDeleting(const std::string& replay_path) {
  Print("ERROR : Deleting %s\n", replay_path.c_str());
}

void ReportStoredTwice(const std::string& first_path, const std::string& second_path,
                       const std::string& stored_name) {
  Print("ERROR : %s and %s would both be stored as %s: rename one of them\n", first_path.c_str(),
        second_path.c_str(), stored_name.c_str());
}

void ReportCutNameOverEntry(const std::string& replay_path, const std::string& stored_name) {
  Print(
      "ERROR : %s would be stored as %s, which the archive already holds: "
      "rename the file to a short name or delete the entry first\n",
      replay_path.c_str(), stored_name.c_str());
}

void ReportNotEightThree(const std::string& argument) {
  Print("ERROR : %s does not fit the 8.3 form of stored names: nothing deleted\n",
        argument.c_str());
}

void ReportUnableToCreate(const std::string& shown_name) {
  Print("ERROR : Unable to create %s\n", shown_name.c_str());
}
