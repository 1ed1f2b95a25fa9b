// The programs' texts: every "ERROR : " message of both programs, each
// written once, and the turning of a library status into its message.
#pragma once

#include <string>

#include "lpk/status.h"

// The packer's (LAPPAK's) message for a code; "Unknown error" outside 0..15.
const char* PackerStageMessage(lpk::core::StageCode code);
// The unpacker's (LAPUNPAK's) message for a code; "Unknown error" outside 0..15.
const char* UnpackerStageMessage(lpk::core::StageCode code);

// The call of a command that failed: the same status reads differently in
// each (an archive that cannot be opened is "not found" to the extract and
// delete commands, a structure that cannot be read to the listing).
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

// Prints the message of a failed status that the step returned; tells
// whether the status was a success (and nothing was printed).
bool ReportFailure(Step step, const lpk::core::Status& status, const std::string& subject = "");

void ReportNotFound(const std::string& pattern);
void ReportArgumentNotFound(const std::string& argument);
void ReportUnableToOpen(const std::string& replay_path);
void ReportDeleting(const std::string& replay_path);
void ReportStoredTwice(const std::string& first_path, const std::string& second_path,
                       const std::string& stored_name);
void ReportCutNameOverEntry(const std::string& replay_path, const std::string& stored_name);
void ReportNotEightThree(const std::string& argument);
void ReportUnableToCreate(const std::string& shown_name);
