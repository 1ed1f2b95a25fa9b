// add: replays packed side by side into temporary spill files beside the
// archive, and written into the new archive in a fixed order (the old
// entries in place, replaced ones where they stood, new ones at the end),
// so that the result does not depend on the thread count.
#include <vector>

#include "lpk/codec.h"
#include "lpk/names.h"
#include "lpkcli/archive_access.h"
#include "lpkcli/archive_update.h"
#include "lpkcli/command.h"
#include "lpkcli/report.h"
#include "lpkcli/runner.h"
#include "platform/console_host.h"

using namespace lpk::host;

namespace lpkcli {
namespace {

struct Replay {
  std::string path;
  std::string stored;      // the name it is stored under, lower case
  bool fits_short = true;  // the host name is already in 8.3 form
  bool placed = false;     // takes the place of an old entry
};

std::string JoinFolder(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  char last = folder.back();
  return (last == '/' || last == '\\' || last == ':') ? folder + name : folder + "/" + name;
}

// The replays an argument names: itself, the matches of a wildcard, or with
// -r the .rpl files of a folder.
bool ExpandArgument(const std::string& argument, bool recursive, std::vector<std::string>* paths) {
  if (HostIsDirectory(argument)) {
    if (!recursive) {
      Error(argument, "is a folder (-r adds the replays in it)");
      return false;
    }
    std::vector<std::string> names;
    if (!HostFindFiles(JoinFolder(argument, "*.rpl"), &names)) {
      Error(argument, HostLastErrorText());
      return false;
    }
    for (const std::string& name : names) paths->push_back(JoinFolder(argument, name));
    return true;
  }
  if (!lpk::core::HasWildcard(argument)) {
    paths->push_back(ReplayPath(argument));
    return true;
  }
  std::string pattern = ReplayPath(argument);
  std::vector<std::string> names;
  if (!HostFindFiles(pattern, &names)) {
    Error(argument, HostLastErrorText());
    return false;
  }
  if (names.empty()) {
    Error(argument, "no file matches");
    return false;
  }
  lpk::core::PathParts parts = lpk::core::SplitPath(pattern);
  for (const std::string& name : names) paths->push_back(parts.drive + parts.directory + name);
  return true;
}

Replay DescribeReplay(const std::string& path) {
  lpk::core::PathParts parts = lpk::core::SplitPath(path);
  Replay replay;
  replay.path = path;
  replay.stored = lpk::core::StoredNameFor(path);
  replay.fits_short = parts.name.size() <= lpk::core::kStoredNameWidth &&
                      parts.extension.size() <= lpk::core::kStoredExtensionWidth;
  return replay;
}

// The identity of the file at path; a file that cannot be opened has none
// (its packing reports why).
bool IdentityOf(const std::string& path, HostFileId* id) {
  HostFile file;
  bool known = HostOpenRead(path, &file) && HostFileIdentity(file, id);
  HostClose(&file);
  return known;
}

bool SameId(const HostFileId& a, const HostFileId& b) {
  return a.volume == b.volume && a.file == b.file;
}

// One file is packed once; two files of one stored name refuse the command.
bool CollectReplays(const Operands& arguments, bool recursive, std::vector<Replay>* replays) {
  std::vector<std::string> paths;
  for (const std::string& argument : arguments) {
    if (!ExpandArgument(argument, recursive, &paths)) return false;
  }
  std::vector<HostFileId> seen;
  for (const std::string& path : paths) {
    HostFileId id;
    bool known = IdentityOf(path, &id);
    bool again = false;
    for (const HostFileId& earlier : seen) again = again || (known && SameId(earlier, id));
    if (again) continue;  // the same file by another name or a link
    if (known) seen.push_back(id);
    Replay replay = DescribeReplay(path);
    for (const Replay& earlier : *replays) {
      if (earlier.stored != replay.stored) continue;
      Error(replay.path, "would be stored as " + replay.stored + ", as " + earlier.path +
                             " would; nothing was changed");
      return false;
    }
    replays->push_back(replay);
  }
  return true;
}

// One step of writing the new archive: an old entry copied, or a replay packed.
struct Step {
  int old_entry = -1;  // index into the old directory, or -1
  int replay = -1;     // index into the replays, or -1
  bool replaces = false;
};

bool PlanSteps(const AccessView& view, std::vector<Replay>* replays, std::vector<Step>* steps) {
  for (size_t e = 0; e < view.entries.size(); ++e) {
    std::string name = lpk::core::ToLower(view.entries[e].name);
    bool replaced = false;
    for (size_t r = 0; r < replays->size(); ++r) {
      Replay& replay = (*replays)[r];
      if (replay.stored != name) continue;
      if (!replay.fits_short) {
        Error(replay.path, "would be stored as " + replay.stored +
                               ", which the archive holds already; rename the file to a short "
                               "name or delete the entry first; nothing was changed");
        return false;
      }
      steps->push_back(Step{-1, int(r), true});
      replay.placed = true;
      replaced = true;
    }
    if (!replaced) steps->push_back(Step{int(e), -1, false});
  }
  for (size_t r = 0; r < replays->size(); ++r) {
    if (!(*replays)[r].placed) steps->push_back(Step{-1, int(r), false});
  }
  return true;
}

struct Packing {
  std::string spill_path;
  uint32_t packed_size = 0;
  int64_t raw_size = 0;
  std::string subject;  // what failed
  std::string cause;    // why; empty on success
};

void PackToSpill(const Replay& replay, const std::string& folder, Packing* packing,
                 std::atomic<int64_t>* counter) {
  HostFile input;
  packing->subject = replay.path;
  if (!HostOpenRead(replay.path, &input) || !HostFileSize(input, &packing->raw_size)) {
    packing->cause = HostLastErrorText();
    HostClose(&input);
    return;
  }
  HostFile spill;
  if (packing->raw_size > lpk::core::kLargestArchive) {
    packing->cause = "too large to pack: 2147483648 bytes or more";
  } else if (!HostMakeTempFile(folder, &packing->spill_path, &spill)) {
    packing->subject = folder.empty() ? "." : folder;
    packing->cause = "cannot create a temporary file: " + HostLastErrorText();
  } else {
    FileReader reader{&input, false, "", counter};
    FileWriter writer{&spill, 0, false, "", nullptr};
    lpk::core::Status outcome =
        lpk::core::EncodeReplay(SourceOf(&reader), packing->raw_size, SinkOf(&writer),
                                lpk::core::ProgressSink{}, &packing->packed_size);
    if (reader.failed) {
      packing->cause = reader.error;
    } else if (writer.failed) {
      packing->subject = packing->spill_path;
      packing->cause = writer.error;
    } else if (!outcome.ok()) {
      packing->cause = CauseOf(outcome);
    }
    if (!HostClose(&spill) && packing->cause.empty()) packing->cause = HostLastErrorText();
  }
  HostClose(&input);
}

lpk::core::EntryInfo NewEntry(const Replay& replay, const Packing& packing) {
  lpk::core::EntryInfo info;
  info.name = replay.stored;
  HostDateTime now = HostNow();
  info.year = int16_t(now.year);
  info.month = int16_t(now.month);
  info.day = int16_t(now.day);
  info.hour = int16_t(now.hour);
  info.minute = int16_t(now.minute);
  info.raw_size = int32_t(packing.raw_size);
  info.packed_size = int32_t(packing.packed_size);
  return info;
}

bool AppendSpill(ArchiveUpdate* update, const Replay& replay, const Packing& packing,
                 std::string* subject, std::string* cause) {
  *subject = update->path;
  return AppendPackedFile(update, NewEntry(replay, packing), packing.spill_path, cause);
}

int64_t TotalSize(const std::vector<Replay>& replays) {
  int64_t total = 0;
  for (const Replay& replay : replays) {
    HostFile file;
    int64_t size = 0;
    if (HostOpenRead(replay.path, &file) && HostFileSize(file, &size)) total += size;
    HostClose(&file);
  }
  return total;
}

}  // namespace

int AddCommand(const Settings& settings, const Operands& operands) {
  std::string archive = ArchivePath(operands[0]);
  std::vector<Replay> replays;
  if (!CollectReplays(Operands(operands.begin() + 1, operands.end()), settings.recursive,
                      &replays)) {
    return kExitFailure;
  }
  AccessView view;
  ArchiveUpdate update;
  std::string cause;
  if (!BeginUpdate(archive, true, &view, &update, &cause)) {
    Error(archive, cause);
    return kExitFailure;
  }
  std::vector<Step> steps;
  if (!PlanSteps(view, &replays, &steps)) {
    AbandonUpdate(&update, &view);
    return kExitFailure;
  }
  std::string folder = FolderOf(archive);
  std::vector<Packing> packings(steps.size());
  StartProgress(TotalSize(replays));
  size_t added = 0;
  size_t updated = 0;
  OrderedRun run;
  run.count = steps.size();
  run.threads = settings.threads;
  run.work = [&](size_t i) {
    if (steps[i].replay < 0) return;
    PackToSpill(replays[steps[i].replay], folder, &packings[i], &TheReporter().progress.done);
  };
  run.waiting = [&](size_t i) {
    TickProgress(steps[i].replay < 0 ? view.entries[steps[i].old_entry].shown
                                     : replays[steps[i].replay].stored);
  };
  run.take = [&](size_t i) {
    const Step& step = steps[i];
    if (step.replay < 0) {
      if (CopyOldEntry(&update, view, view.entries[step.old_entry], &cause)) return true;
      Error(archive, cause);
      return false;
    }
    Packing& packing = packings[i];
    const Replay& replay = replays[step.replay];
    std::string subject = packing.subject;
    bool ok = packing.cause.empty() && AppendSpill(&update, replay, packing, &subject, &cause);
    if (!packing.cause.empty()) cause = packing.cause;
    if (!packing.spill_path.empty()) HostDeleteFile(packing.spill_path);
    packing.spill_path.clear();
    if (!ok) {
      Error(subject, cause);
      return false;
    }
    ++(step.replaces ? updated : added);
    Detail(std::string(step.replaces ? "updated " : "added ") + replay.stored + " (" +
           std::to_string(SavedPercent(packing.raw_size, packing.packed_size)) + "%)");
    return true;
  };
  bool whole = RunInOrder(run);
  EndProgress();
  // Work started before a failure stopped the run leaves spill files.
  for (Packing& packing : packings) {
    if (!packing.spill_path.empty()) HostDeleteFile(packing.spill_path);
  }
  if (!whole) {
    AbandonUpdate(&update, &view);
    Error(archive, update.existed ? "not changed" : "not created");
    return kExitFailure;
  }
  if (!CommitUpdate(&update, &view, &cause)) {
    Error(archive, cause);
    return kExitFailure;
  }
  Note(archive + ": " + std::to_string(added) + " added, " + std::to_string(updated) + " updated");
  return kExitOk;
}

}  // namespace lpkcli
