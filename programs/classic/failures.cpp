/*
 * Words each failure through the library's table and prints it as one line. The programs' own
 * failures are first filled into a library error, so they share ReportFailure.
 */
#include "classic/failures.h"

#include "classic/console.h"

namespace {

lpk::Error NotFound(const std::string& name, int operation) {
  lpk::Error error;
  error.code = LPK_ERROR_NOT_FOUND;
  error.operation = operation;
  error.name = name;
  return error;
}

}  // namespace

void ReportFailure(const lpk::Error& error, int command) {
  if (error.ok()) return;
  PrintText(error.Classic(command) + "\n");
}

void ReportNotFound(const std::string& pattern) {
  // Said the same by every command that selects entries.
  ReportFailure(NotFound(pattern, LPK_OP_NONE), LPK_CLASSIC_EXTRACT);
}

void ReportArgumentNotFound(const std::string& argument) {
  // The operation and the command tell this from an unmatched pattern, as both carry the same
  // code.
  ReportFailure(NotFound(argument, LPK_OP_PACK), LPK_CLASSIC_ADD);
}

void ReportSourceDelete(const std::string& path) {
  lpk::Error error;
  error.code = LPK_ERROR_SOURCE_DELETE;
  error.path = path;
  ReportFailure(error, LPK_CLASSIC_ADD);
}
