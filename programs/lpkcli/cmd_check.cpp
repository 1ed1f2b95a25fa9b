// check: would each replay come back byte for byte? The packer runs on it
// with its output thrown away.
#include <atomic>
#include <vector>

#include "lpkcli/command.h"
#include "lpkcli/io_sinks.h"
#include "lpkcli/report.h"
#include "platform/console_host.h"
#include "platform/ordered_run.h"

using namespace lpk::host;

namespace lpkcli {
namespace {

// At most one member tells of a failure: error is set when the file could not be opened or
// measured, and outcome is set only once the size is known.
struct CheckResult {
  std::string error;  // why the replay could not be read
  lpk::Error outcome;
};

lpk::Error TooLarge() {
  lpk::Error error;
  error.code = LPK_ERROR_REPLAY_TOO_LARGE;
  return error;
}

CheckResult CheckReplay(const std::string& path, std::atomic<int64_t>* counter) {
  CheckResult result;
  HostFile file;
  if (!HostOpenRead(path, &file)) {
    result.error = HostLastErrorText();
    return result;
  }
  int64_t size = 0;
  if (!HostFileSize(file, &size)) {
    result.error = HostLastErrorText();
  } else if (size > LPK_LARGEST_ARCHIVE) {
    // Encode is not called for such a size, so the outcome is made here instead of taken from
    // LastError.
    result.outcome = TooLarge();
  } else if (lpk::Encode(FileSource{&file, counter}, size, DiscardSink{}) != LPK_OK) {
    result.outcome = lpk::LastError();
  }
  HostClose(&file);
  return result;
}

}  // namespace

int CheckCommand(const Settings& settings, const Operands& operands) {
  std::vector<std::string> paths;
  for (const std::string& operand : operands) paths.push_back(ReplayPath(operand));
  // Sized before the run, so that each work call fills an element of its own and the vector does
  // not move meanwhile.
  std::vector<CheckResult> results(paths.size());
  ProgressState& progress = TheReporter().progress;
  StartProgress(ProgressWanted() ? TotalSize(paths) : 0);
  int status = kExitOk;
  OrderedRun run;
  run.count = paths.size();
  run.threads = settings.threads;
  run.work = [&](size_t i) { results[i] = CheckReplay(paths[i], &progress.done); };
  run.waiting = [&](size_t i) { TickProgress(paths[i]); };
  run.take = [&](size_t i) {
    const CheckResult& result = results[i];
    if (!result.error.empty()) {
      Error(paths[i], result.error);
      status = kExitFailure;
    } else if (result.outcome.code == LPK_ERROR_REFUSED) {
      // A refusal is an answer to the question the command asks, so it goes to Out, and kQuiet
      // does not hold it back here as it does the OK line.
      Out(paths[i] + ": " + result.outcome.Text() + "\n");
      status = kExitFailure;
    } else if (!result.outcome.ok()) {
      Error(paths[i], result.outcome.Text());
      status = kExitFailure;
    } else if (TheReporter().verbosity != Verbosity::kQuiet) {
      Out(paths[i] + ": OK\n");
    }
    // True after a failure too. The status is never set back to kExitOk, so one bad replay among
    // ten still gives kExitFailure.
    return true;
  };
  RunInOrder(run);
  EndProgress();
  return status;
}

}  // namespace lpkcli
