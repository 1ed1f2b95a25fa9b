// extract: entries decoded side by side, each into a temporary file in the
// target folder, and put in place in archive order, where the overwrite
// policy is applied.
#include <cstring>
#include <vector>

#include "lpk/names.h"
#include "lpkcli/archive_access.h"
#include "lpkcli/command.h"
#include "lpkcli/report.h"
#include "lpkcli/runner.h"
#include "platform/console_host.h"

using namespace lpk::host;

namespace lpkcli {
namespace {

// An empty file may be replaced without asking, as the classic unpacker
// does; anything else at the name (a link included) is an existing file.
bool ExistsWithData(const std::string& path) {
  return HostProbeName(path) == HostNameKind::kSomething;
}

const char kNotOverwritten[] = "exists; not overwritten (-f overwrites, -k keeps quietly)";

enum class Plan { kExtract, kSkipKept, kSkipRefused, kSkipUnsafe };

struct Extraction {
  Plan plan = Plan::kExtract;
  std::string target;
  std::string temp;
  lpk::core::Status outcome;
  std::string error;  // the system's text when the temporary file failed
};

void DecodeToTemp(const AccessView& view, const ArchiveEntry& entry, const std::string& folder,
                  Extraction* job, std::atomic<int64_t>* counter) {
  HostFile out;
  if (!HostMakeTempFile(folder, &job->temp, &out)) {
    job->error = HostLastErrorText();
    job->temp.clear();
    return;
  }
  FileWriter writer{&out, 0, false, "", counter};
  job->outcome = DecodeArchiveEntry(view, entry, SinkOf(&writer));
  if (writer.failed) job->error = writer.error;
  if (!HostClose(&out) && job->error.empty() && job->outcome.ok()) job->error = HostLastErrorText();
}

// Asks on the terminal; 'a' answers yes for the rest of the command.
bool AskOverwrite(const std::string& shown, bool* all) {
  std::string question = shown + " exists.  Overwrite (Yes/No/All) ? ";
  HostWriteStream(HostStream::kError, question.data(), question.size());
  for (;;) {
    int key = HostReadKey();
    if (key < 0) key = 'n';
    switch (key | 0x20) {
      case 'a':
        *all = true;
        [[fallthrough]];
      case 'y':
        HostWriteStream(HostStream::kError, "\n", 1);
        return true;
      case 'n':
        HostWriteStream(HostStream::kError, "\n", 1);
        return false;
      default:
        HostWriteStream(HostStream::kError, "\a", 1);
        break;
    }
  }
}

// A line about one entry, said in archive order: held back while earlier
// entries wait in the batch. queued is the entry's place in the batch, or
// -1 for a line said as it is.
struct EntryLine {
  long queued = -1;
  bool error = false;
  std::string subject;  // the entry's name, or the target for an error
  std::string text;     // the cause of an error
  std::string target;   // of a queued entry, named should it not be placed
};

// Decoded entries wait in a batch and are put in place together, with one
// flush to disk for them all; an entry is reported once it is in place.
struct ExtractState {
  const Settings* settings = nullptr;
  bool ask_on_terminal = false;
  bool overwrite_all = false;
  size_t extracted = 0;
  size_t refused = 0;
  bool failed = false;
  HostPlacementBatch batch;
  std::vector<EntryLine> held;
};

void SayLine(const EntryLine& line) {
  if (line.error) {
    Error(line.subject, line.text);
  } else {
    Detail(line.subject);
  }
}

void Say(ExtractState* state, const EntryLine& line) {
  if (state->batch.pending.empty()) {
    SayLine(line);
  } else {
    state->held.push_back(line);
  }
}

void SayError(ExtractState* state, const std::string& subject, const std::string& cause) {
  EntryLine line;
  line.error = true;
  line.subject = subject;
  line.text = cause;
  Say(state, line);
}

// Places the batch and says the lines held back: each queued entry is
// extracted, or reported with the cause when it could not be placed.
void PlaceDecoded(ExtractState* state) {
  if (state->batch.pending.empty()) return;
  size_t placed = state->batch.pending.size();
  std::string cause;
  if (!HostPlaceBatch(&state->batch, &placed)) {
    cause = HostLastErrorText();
    state->failed = true;
  }
  for (EntryLine& line : state->held) {
    if (line.queued >= 0 && size_t(line.queued) >= placed) {
      line.error = true;
      line.subject = line.target;
      line.text = cause;
    }
    SayLine(line);
  }
  state->extracted += placed;
  state->held.clear();
}

// Puts a decoded entry in place, or throws it away; in archive order.
void Finish(const AccessView& view, const ArchiveEntry& entry, Extraction* job,
            ExtractState* state) {
  std::string subject = EntrySubject(view, entry);
  if (job->plan == Plan::kSkipUnsafe) {
    SayError(state, subject, "not a plain file name; not extracted");
    state->failed = true;
    return;
  }
  if (job->plan == Plan::kSkipKept) {
    EntryLine kept;
    kept.subject = entry.shown + ": kept the existing file";
    Say(state, kept);
    return;
  }
  bool decoded = job->error.empty() && job->outcome.ok();
  if (!decoded) {
    if (!job->temp.empty()) HostDeleteFile(job->temp);
    SayError(state, job->error.empty() ? subject : job->target,
             job->error.empty() ? CauseOf(job->outcome) : job->error);
    state->failed = true;
    return;
  }
  if (HostBatchTakesName(state->batch, job->target)) PlaceDecoded(state);
  bool exists = ExistsWithData(job->target);
  bool replace =
      !exists || state->settings->overwrite == OverwritePolicy::kForce || state->overwrite_all;
  if (!replace && state->settings->overwrite == OverwritePolicy::kAsk && state->ask_on_terminal) {
    PlaceDecoded(state);
    ClearProgress();
    replace = AskOverwrite(job->target, &state->overwrite_all);
  } else if (!replace && state->settings->overwrite == OverwritePolicy::kAsk) {
    SayError(state, job->target, kNotOverwritten);
    ++state->refused;
  }
  if (!replace) {
    HostDeleteFile(job->temp);
    return;
  }
  long place = long(state->batch.pending.size());
  if (!HostQueuePlacement(&state->batch, job->temp, job->target, entry.info.raw_size)) {
    SayError(state, job->target, HostLastErrorText());
    state->failed = true;
    return;
  }
  EntryLine done;
  done.queued = place;
  done.subject = entry.shown;
  done.target = job->target;
  state->held.push_back(done);
  if (HostBatchFull(state->batch)) PlaceDecoded(state);
}

Plan PlanFor(const ArchiveEntry& entry, const std::string& target, const Settings& settings,
             bool ask_on_terminal) {
  if (!lpk::core::IsPlainFileName(entry.name)) return Plan::kSkipUnsafe;
  if (!ExistsWithData(target)) return Plan::kExtract;
  if (settings.overwrite == OverwritePolicy::kKeep) return Plan::kSkipKept;
  if (settings.overwrite == OverwritePolicy::kAsk && !ask_on_terminal) return Plan::kSkipRefused;
  return Plan::kExtract;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  char last = folder.back();
  return (last == '/' || last == '\\') ? folder + name : folder + "/" + name;
}

}  // namespace

int ExtractCommand(const Settings& settings, const Operands& operands) {
  AccessView view;
  if (!OpenOrReport(ArchivePath(operands[0]), &view)) return kExitFailure;
  bool all_found = true;
  std::vector<size_t> selected =
      SelectEntries(view, Operands(operands.begin() + 1, operands.end()), &all_found);
  std::string folder = settings.directory;
  if (!folder.empty() && !HostMakeDirectories(folder)) {
    Error(folder, HostLastErrorText());
    CloseArchive(&view);
    return kExitFailure;
  }
  ExtractState state;
  state.settings = &settings;
  state.ask_on_terminal = HostIsTerminal(HostStream::kInput) && HostIsTerminal(HostStream::kError);
  std::vector<Extraction> jobs(selected.size());
  int64_t total = 0;
  for (size_t i = 0; i < selected.size(); ++i) {
    const ArchiveEntry& entry = view.entries[selected[i]];
    jobs[i].target = JoinPath(folder, entry.name);
    jobs[i].plan = PlanFor(entry, jobs[i].target, settings, state.ask_on_terminal);
    if (jobs[i].plan == Plan::kExtract) total += entry.info.raw_size;
  }
  StartProgress(total);
  OrderedRun run;
  run.count = selected.size();
  run.threads = settings.threads;
  run.work = [&](size_t i) {
    if (jobs[i].plan != Plan::kExtract) return;
    DecodeToTemp(view, view.entries[selected[i]], folder, &jobs[i], &TheReporter().progress.done);
  };
  run.waiting = [&](size_t i) { TickProgress(view.entries[selected[i]].shown); };
  run.take = [&](size_t i) {
    if (jobs[i].plan == Plan::kSkipRefused) {
      SayError(&state, jobs[i].target, kNotOverwritten);
      ++state.refused;
      return true;
    }
    Finish(view, view.entries[selected[i]], &jobs[i], &state);
    return true;
  };
  RunInOrder(run);
  PlaceDecoded(&state);
  EndProgress();
  Note(view.path + ": " + std::to_string(state.extracted) +
       (state.extracted == 1 ? " replay" : " replays") + " extracted" +
       (state.refused > 0 ? ", " + std::to_string(state.refused) + " not overwritten" : ""));
  CloseArchive(&view);
  return all_found && !state.failed && state.refused == 0 ? kExitOk : kExitFailure;
}

}  // namespace lpkcli
