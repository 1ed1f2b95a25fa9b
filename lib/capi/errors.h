// How the C face reports a failure: the internal status kept by the handle
// the call was made on and for the calling thread, and turned into the
// caller's lpk_error.
#pragma once

#include <mutex>
#include <string>

#include "lpk.h"
#include "lpk/status.h"

namespace lpk::capi {

using core::Operation;
using core::Status;
using core::StatusCode;

// A handle's last failure. Guarded, since the calls on one reader's entries
// may fail on many threads at once.
struct ErrorRecord {
  mutable std::mutex mutex;
  Status status;
  std::string message;  // the failure in a sentence that names the file
};

// Keeps the failure for the handle (when not null) and for the thread, and
// gives back its code; a success is given back and kept nowhere.
int Report(ErrorRecord* record, const Status& status);
// As Report, the failure first marked with the step it happened in.
int Report(ErrorRecord* record, Status status, Operation operation);
// A failure of the caller's: a null handle, an index out of range.
int ReportArgument(ErrorRecord* record, const char* what);

// Fills the caller's struct as far as its size allows; its strings point
// into status.
void FillError(const Status& status, lpk_error* error);
void FillRecordError(const ErrorRecord* record, lpk_error* error);
// The caller's struct back as a status: only the fields inside error->size
// are read, so that a program built with a smaller struct is read right;
// its strings are copied.
Status StatusOfError(const lpk_error* error);
const char* RecordMessage(const ErrorRecord* record);

// The failure in a sentence without the file's name (lpk_error_text).
std::string CauseText(const Status& status);

// Writes text to out as snprintf would and gives back its length.
size_t CopyOut(const std::string& text, char* out, size_t size);

}  // namespace lpk::capi
