/*
 * Carries a failure from the library's status to the caller and back. Report puts it in the
 * calling thread's slot and, where a handle is given, in that handle's record with a ready
 * sentence. FillError lends it out as a struct whose strings still belong to the status, and
 * StatusOfError rebuilds a status from such a struct, so that CauseText can word it later without
 * the handle. A record is shared between threads and is reached under its mutex; the thread's slot
 * needs none.
 */
#include "capi/errors.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "lpk/archive.h"
#include "platform/console_host.h"

namespace lpk::capi {
namespace {

// A success does not clear this slot, so callers should look at it after a call that failed:
// otherwise they may read an older failure.
thread_local Status thread_failure;

// 205 becomes "2.05"; without the two-digit padding it would read "2.5", as if it were 250.
std::string VersionText(int32_t version) {
  char text[32];
  snprintf(text, sizeof text, "%d.%02d", version / 100, version % 100);
  return text;
}

// Every writer of the format wrote a small positive version, 100 so far: a
// header word outside what a later writer could write is no version at
// all, but the first bytes of some other kind of file.
bool PlausibleVersion(int32_t version) { return version >= 1 && version <= 9999; }

// An os_error of 0 means the system gave no reason, and the sentence then stands without a colon.
std::string WithSystemText(const std::string& what, const Status& status) {
  if (status.os_error == 0) return what;
  return what + ": " + host::HostErrorText(status.os_error);
}

// What a decoder stage that stopped on the packed stream found.
std::string DamageText(const Status& status) {
  // A stage without a case here falls to the general sentence, so a new stage still gets a
  // readable text.
  switch (status.stage) {
    case core::kStageReadingHeader:
      return "the header cannot be decoded";
    case core::kStageReadingDriverList:
      return "the driver list cannot be decoded";
    case core::kStageReadingPosition:
      return "position data cannot be decoded";
    case core::kStageReadingA1:
      return "A1 events cannot be decoded";
    case core::kStageReadingA2:
      return "A2 events cannot be decoded";
    case core::kStageReadingA3:
      return "A3 events cannot be decoded";
    default:
      return "the packed data cannot be decoded";
  }
}

// The file a sentence names: the file concerned, else what the step was about.
std::string SubjectOf(const Status& status) {
  // The order matters: with both a path and a subject set, the path is named. All three may be
  // empty, as for a bad argument, and Report then leaves the prefix out.
  if (!status.path.empty()) return status.path;
  if (!status.subject.empty()) return status.subject;
  return status.name;
}

}  // namespace

// The switch has no default, which lets a compiler that checks enum switches point at a code
// without a case. The return after it is still needed: StatusOfError casts whatever integer the
// caller's struct holds.
std::string CauseText(const Status& status) {
  switch (status.code) {
    case StatusCode::kOk:
      return "no error";
    case StatusCode::kCorrupt:
      return "damaged entry: " + DamageText(status);
    case StatusCode::kSizeMismatch:
      return "damaged entry: the packed data does not match its size";
    case StatusCode::kReadFailed:
      // Packing reads a replay, not an entry: one that ends before its
      // frames do is cut short, or no replay at all.
      if (status.os_error == 0 && status.operation == Operation::kPack)
        return "the replay ends early (cut short, or not a replay)";
      if (status.os_error == 0) return "damaged entry: the packed data ends early";
      return host::HostErrorText(status.os_error);
    case StatusCode::kWriteFailed:
      return status.os_error != 0 ? host::HostErrorText(status.os_error) : "cannot be written";
    case StatusCode::kRefused:
      return "would not come back unchanged: " + status.condition;
    case StatusCode::kNoMemory:
      return "out of memory";
    case StatusCode::kMissing:
      return "No such file or directory";
    case StatusCode::kOpenFailed:
      return status.os_error != 0 ? host::HostErrorText(status.os_error) : "cannot be opened";
    case StatusCode::kNoHeader:
      // The system's reason goes first: a header that could not be read for a system error says
      // nothing about what kind of file it is.
      if (status.os_error != 0) return host::HostErrorText(status.os_error);
      return "not an archive: too short for its header";
    case StatusCode::kVersionRefused:
      // Plausibility is tested before age, or a word of 0 would be called an old archive. So 0 and
      // 10000 give "not an archive", while 250 gives "archive version 2.50 is newer than 1.00".
      if (!PlausibleVersion(status.version)) return "not an archive";
      // An older archive is refused only for a change: it is read as it is.
      if (status.version < core::kArchiveVersion)
        return "only archives of version 1.00 can be changed";
      return "archive version " + VersionText(status.version) + " is newer than 1.00";
    case StatusCode::kDamaged:
      if (status.os_error != 0) return host::HostErrorText(status.os_error);
      // A negative version reads as an older one; only the directory's
      // failure to hold together shows that it never was an archive.
      if (status.version < 0) return "not an archive";
      return "damaged archive: its directory does not hold together";
    case StatusCode::kTooLarge:
      return "the archive would grow past " + std::to_string(core::kLargestArchive) + " bytes";
    case StatusCode::kReplayTooLarge:
      return "too large to pack: 2147483648 bytes or more";
    case StatusCode::kTempFailed:
      return WithSystemText("cannot write a temporary file", status);
    case StatusCode::kRecordFailed:
      return WithSystemText("cannot write an entry's record", status);
    case StatusCode::kReplaceFailed:
      return WithSystemText("cannot be replaced", status);
    case StatusCode::kNameTaken:
      return "another command created it meanwhile";
    case StatusCode::kRemoveFailed:
      return WithSystemText("cannot be removed", status);
    case StatusCode::kStoredTwice:
      // Completed by the subject that Report puts in front: "B: would be stored as X, as A would",
      // where B is the path, A the other path and X the name they share.
      return "would be stored as " + status.name + ", as " + status.other_path + " would";
    case StatusCode::kCutName:
      return "would be stored as " + status.name +
             ", which the archive holds already; rename the file to a short name or delete "
             "the entry first";
    case StatusCode::kNotFound:
      return "not in the archive";
    case StatusCode::kNameForm:
      return "longer than a stored name (8.3)";
    case StatusCode::kUnsafeName:
      return "not a plain file name";
    case StatusCode::kSourceDelete:
      return WithSystemText("cannot be deleted", status);
    case StatusCode::kArgument:
      return "invalid argument: " + status.condition;
    case StatusCode::kStopped:
      return "stopped";
    case StatusCode::kChecksum:
      // Two checksums share this code, and the stage tells them apart: one over the entry's packed
      // bytes, the other over the decoded replay.
      return status.stage == core::kStageEntryHash
                 ? "damaged entry: its packed bytes do not match their checksum"
                 : "damaged entry: the replay does not match its checksum";
  }
  return "unknown failure";
}

// The result is the full length without the zero byte, so a result of size or more means the text
// was cut. "stopped" into 5 bytes leaves "stop" and gives 7. A null out or a size of 0 just
// measures, and the test also keeps size - 1 from wrapping round.
size_t CopyOut(const std::string& text, char* out, size_t size) {
  if (out != nullptr && size > 0) {
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
  }
  return text.size();
}

int Report(ErrorRecord* record, const Status& status) {
  if (status.ok()) return LPK_OK;
  thread_failure = status;
  if (record != nullptr) {
    // Made before the record is held: threads failing at once on one
    // reader wait only for the swap.
    std::string subject = SubjectOf(status);
    std::string message = subject.empty() ? CauseText(status) : subject + ": " + CauseText(status);
    // The swap hands the old texts to these locals, which are destroyed after the lock is
    // released, since hold is declared last. Pointers lent out from the record's old texts end
    // here.
    Status kept = status;
    std::lock_guard<std::mutex> hold(record->mutex);
    std::swap(record->status, kept);
    std::swap(record->message, message);
  }
  return static_cast<int>(status.code);
}

// Takes the status by value to mark its own copy. A step already set deeper in the library is
// kept, being closer to the failure than the caller's.
int Report(ErrorRecord* record, Status status, Operation operation) {
  if (status.operation == Operation::kNone) status.operation = operation;
  return Report(record, status);
}

// The text is copied into the status, so what need not outlive the call.
int ReportArgument(ErrorRecord* record, const char* what) {
  Status status;
  status.code = StatusCode::kArgument;
  status.condition = what;
  return Report(record, status);
}

// The caller must set size beforehand. One too small to cover the size field itself leaves the
// struct untouched.
void FillError(const Status& status, lpk_error* error) {
  if (error == nullptr || error->size < sizeof(size_t)) return;
  lpk_error full;
  // The copy below starts by writing over the caller's size, so it is carried along to come back
  // unchanged.
  full.size = error->size;
  full.code = static_cast<int>(status.code);
  full.operation = static_cast<int>(status.operation);
  full.stage = static_cast<int>(status.stage);
  full.os_error = status.os_error;
  full.version = status.version;
  full.offset = status.offset;
  full.frame = status.frame;
  full.index = status.index;
  // These pointers are borrowed and hold while status is neither changed nor destroyed. An unset
  // text comes out as "", not as null.
  full.path = status.path.c_str();
  full.subject = status.subject.c_str();
  full.other_path = status.other_path.c_str();
  full.name = status.name.c_str();
  full.condition = status.condition.c_str();
  // A shorter struct gets the leading part and a longer one keeps its tail as it was. This relies
  // on new fields being added at the end of lpk_error.
  std::memcpy(error, &full, error->size < sizeof full ? error->size : sizeof full);
}

namespace {

// Whether the caller's struct reaches to the end of a field.
template <typename Field>
bool Holds(const lpk_error* error, const Field& field) {
  // Works from the field's address and does not read its value. A 4-byte field at offset 8 needs a
  // size of at least 12; with 10 it counts as absent rather than half read.
  size_t end = static_cast<size_t>(reinterpret_cast<const char*>(&field) -
                                   reinterpret_cast<const char*>(error)) +
               sizeof field;
  return error->size >= end;
}

// The pointer is taken by reference so that Holds measures its place inside the caller's struct; a
// by-value parameter would have an address of its own.
void CopyText(const lpk_error* error, const char* const& field, std::string* text) {
  if (Holds(error, field) && field != nullptr) *text = field;
}

}  // namespace

// A null error gives a fresh status, which CauseText words as "no error". Fields beyond the
// caller's size keep their defaults.
Status StatusOfError(const lpk_error* error) {
  Status status;
  if (error == nullptr) return status;
  if (Holds(error, error->code)) status.code = static_cast<StatusCode>(error->code);
  if (Holds(error, error->operation)) status.operation = static_cast<Operation>(error->operation);
  if (Holds(error, error->stage)) status.stage = static_cast<core::StageCode>(error->stage);
  if (Holds(error, error->os_error)) status.os_error = error->os_error;
  if (Holds(error, error->version)) status.version = error->version;
  if (Holds(error, error->offset)) status.offset = error->offset;
  if (Holds(error, error->frame)) status.frame = error->frame;
  if (Holds(error, error->index)) status.index = error->index;
  CopyText(error, error->path, &status.path);
  CopyText(error, error->subject, &status.subject);
  CopyText(error, error->other_path, &status.other_path);
  CopyText(error, error->name, &status.name);
  CopyText(error, error->condition, &status.condition);
  return status;
}

void FillRecordError(const ErrorRecord* record, lpk_error* error) {
  if (record == nullptr) return FillError(Status{}, error);
  std::lock_guard<std::mutex> hold(record->mutex);
  FillError(record->status, error);
}

// The pointer leads into the record, so it holds until the next failure is kept there or the
// record goes away. The lock covers taking the pointer, not the caller's reading.
const char* RecordMessage(const ErrorRecord* record) {
  if (record == nullptr) return "";
  std::lock_guard<std::mutex> hold(record->mutex);
  return record->message.c_str();
}

}  // namespace lpk::capi

extern "C" {

// Indexed by the number Report returns, so the texts must stand in the order of StatusCode: 6
// gives "out of memory". The limit follows the table's length, and the texts are static, so
// callers may keep the pointer.
const char* lpk_error_string(int code) {
  static const char* const kTexts[] = {
      "no error",
      "a source ended or failed early",
      "a sink refused bytes",
      "damaged packed data",
      "packed data that does not match its size",
      "a replay that would not come back unchanged",
      "out of memory",
      "nothing is at the name",
      "cannot be opened",
      "no archive header",
      "an archive version that does not allow it",
      "damaged archive",
      "the archive would grow too large",
      "a replay too large to pack",
      "cannot write a temporary file",
      "cannot write an entry's record",
      "cannot be replaced",
      "the name was taken meanwhile",
      "cannot remove the emptied archive",
      "two replays would get one stored name",
      "a cut name would replace an entry",
      "not in the archive",
      "longer than a stored name",
      "not a plain file name",
      "a moved replay cannot be deleted",
      "invalid argument",
      "stopped",
      "an entry that does not match its checksum",
  };
  if (code < 0 || size_t(code) >= sizeof kTexts / sizeof kTexts[0]) return "unknown error";
  return kTexts[code];
}

// Works from the struct alone, but the strings it points to must still be alive.
size_t lpk_error_text(const lpk_error* error, char* out, size_t size) {
  return lpk::capi::CopyOut(lpk::capi::CauseText(lpk::capi::StatusOfError(error)), out, size);
}

// The strings lent here lie in this thread's slot: its next failure overwrites them, and they end
// with the thread.
void lpk_last_error(lpk_error* error) { lpk::capi::FillError(lpk::capi::thread_failure, error); }

}  // extern "C"
