// lpk_reader_extract_all: entries decoded into temporary files in the folder
// and put in place in batches, the overwrite rule applied in the order of
// the entries, and every event told to the caller in that order.
//
// An entry's events that come while entries before it wait in the batch are
// held (a kept file) until that batch is placed, so that "placed" and
// "kept" reach the caller in the order of the entries whatever the batch
// does. Nothing is kept per entry beyond the batch, the held events and the
// results decoded ahead.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/records.h"
#include "capi/errors.h"
#include "capi/handles.h"
#include "lpk.h"
#include "lpk/archive.h"
#include "lpk/names.h"
#include "platform/host.h"
#include "platform/ordered_run.h"

namespace lpk::capi {
namespace {

using core::Entry;

std::string TargetOf(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  char last = folder.back();
  if (last == '/' || last == '\\' || last == ':') return folder + name;
  return folder + "/" + name;
}

// An event of an entry that waits for the batch before it: its placing (or
// its failure to be placed) or the file kept at its name.
struct HeldEvent {
  size_t entry = 0;
  std::string target;
  bool queued = false;
  int asked = 0;
};

struct Extraction {
  lpk_reader* reader = nullptr;
  lpk_extract_options options = {};  // the caller's as far as its size goes, the rest zero
  std::string folder;
  host::HostFolder held_folder;  // opened once: every name is made relative to it
  host::HostPlacementBatch batch;
  std::vector<host::HostPlacement> placed;  // the last batch's, kept for its room
  std::vector<HeldEvent> held;              // from the first entry queued in the batch on
  // The names, folded, that entries carry in more than one letter case: the
  // folder is listed again before such a name is looked at, so that it is
  // found in the case that an earlier entry placed. Mostly empty.
  std::unordered_set<std::string> other_cases;
  // The folders under held_folder that long names lead into, by their path
  // under it, each opened (or made) once and held while entries go there.
  std::unordered_map<std::string, std::unique_ptr<host::HostFolder>> subfolders;
  bool replace_all = false;     // answered All
  bool stopped = false;         // nothing more is told
  bool caller_stopped = false;  // a failed callback asked for the stop
  Status first_failure;
  Status stopping_failure;
};

const Entry& EntryOf(const Extraction& run, size_t entry) {
  return run.reader->archive.entries[entry];
}

std::string NameOf(const Extraction& run, size_t entry) {
  return EntryOf(run, entry).info.name.str();
}

bool UsesLongNames(const Extraction& run) {
  return (run.options.flags & LPK_EXTRACT_LONG_NAMES) != 0;
}

bool RestoresTimes(const Extraction& run) {
  return (run.options.flags & LPK_EXTRACT_RESTORE_TIMES) != 0;
}

// The entry's path under the folder: its long name where that is asked for
// and the block gives one, else its stored name.
std::string RelativeOf(const Extraction& run, size_t entry) {
  if (UsesLongNames(run)) {
    core::EntryExtras extras = core::ExtrasOf(run.reader->archive, entry);
    if (extras.named) return std::string(extras.long_name);
  }
  return NameOf(run, entry);
}

// A stored name must be a plain file name; a long name a relative path
// that stays below the folder.
bool IsSafeRelative(const Extraction& run, size_t entry, const std::string& relative) {
  if (relative == NameOf(run, entry) && core::IsPlainFileName(relative)) return true;
  return UsesLongNames(run) && core::IsSafeLongName(relative);
}

Status EntryStatus(const Extraction& run, size_t entry, StatusCode code, Operation operation) {
  Status status;
  status.code = code;
  status.operation = operation;
  status.index = static_cast<int64_t>(entry);
  status.subject = NameOf(run, entry);
  return status;
}

Status UnsafeName(const Extraction& run, size_t entry, const std::string& target,
                  const std::string& relative) {
  Status status = EntryStatus(run, entry, StatusCode::kUnsafeName, Operation::kPlace);
  status.name = relative;
  status.path = target;
  return status;
}

Status NotPlaced(const Extraction& run, size_t entry, const std::string& target, int os_error) {
  Status status = EntryStatus(run, entry, StatusCode::kReplaceFailed, Operation::kPlace);
  status.path = target;
  status.os_error = os_error;
  return status;
}

// The decoder's failure (or the temporary file's) marked with the entry; a
// failure of the packed data names the archive.
Status DecodeFailure(const Extraction& run, size_t entry, Status status) {
  if (status.operation == Operation::kNone) status.operation = Operation::kUnpack;
  status.index = static_cast<int64_t>(entry);
  status.subject = NameOf(run, entry);
  if (status.path.empty()) status.path = run.reader->archive.path;
  return status;
}

void TellFailure(Extraction* run, size_t entry, const std::string& target, const Status& status) {
  if (run->stopped) return;
  if (run->first_failure.ok()) run->first_failure = status;
  // Every entry after a full disk would fail as this one did, so the
  // caller hears of it once and the run ends there.
  if (host::HostIsDiskFull(status.os_error)) run->stopped = true;
  if (run->options.failed == nullptr) return;
  lpk_error error;
  std::memset(&error, 0, sizeof error);
  error.size = sizeof error;
  FillError(status, &error);
  if (run->options.failed(run->options.context, entry, target.c_str(), &error) != 0) {
    run->stopped = true;
    run->caller_stopped = true;
    run->stopping_failure = status;
  }
}

void TellKept(Extraction* run, const HeldEvent& event) {
  if (run->stopped || run->options.kept == nullptr) return;
  run->options.kept(run->options.context, event.entry, event.target.c_str(), event.asked);
}

void TellPlaced(Extraction* run, const HeldEvent& event) {
  if (run->stopped || run->options.placed == nullptr) return;
  run->options.placed(run->options.context, event.entry, event.target.c_str());
}

bool ReplaceAllowed(const Extraction& run) {
  return run.replace_all || run.options.overwrite == LPK_OVERWRITE_ALWAYS;
}

// A new name that someone made after it was looked at: the file there is
// theirs now, and is treated as any file found at the name, never replaced
// unless the rule or the answer says so.
void PlaceTaken(Extraction* run, const HeldEvent& event, const host::HostPlacement& placement) {
  bool replace = ReplaceAllowed(*run);
  int asked = 0;
  if (!replace && !run->stopped && run->options.overwrite == LPK_OVERWRITE_ASK) {
    asked = 1;
    int answer = run->options.ask == nullptr
                     ? LPK_ANSWER_NO
                     : run->options.ask(run->options.context, event.entry, event.target.c_str());
    if (answer == LPK_ANSWER_ALL) run->replace_all = true;
    replace = answer == LPK_ANSWER_YES || answer == LPK_ANSWER_ALL;
  }
  if (run->stopped || !replace) {
    host::HostDeleteIn(*placement.temp_folder, placement.temp);
    TellKept(run, HeldEvent{event.entry, event.target, false, asked});
    return;
  }
  if (host::HostPlaceOver(placement)) return TellPlaced(run, event);
  int os_error = host::HostLastError();
  host::HostDeleteIn(*placement.temp_folder, placement.temp);
  TellFailure(run, event.entry, event.target, NotPlaced(*run, event.entry, event.target, os_error));
}

// Places the batch, then tells what waited for it in order: a queued entry
// is placed, found its name taken, or failed; a kept file is told where it
// came.
void PlaceBatch(Extraction* run) {
  run->placed.clear();
  if (!run->batch.pending.empty()) host::HostPlaceBatch(&run->batch, &run->placed);
  std::vector<HeldEvent> held;
  held.swap(run->held);
  size_t queued = 0;
  for (const HeldEvent& event : held) {
    if (!event.queued) {
      TellKept(run, event);
      continue;
    }
    const host::HostPlacement& placement = run->placed[queued++];
    if (placement.result == host::HostPlaceResult::kPlaced) {
      TellPlaced(run, event);
    } else if (placement.result == host::HostPlaceResult::kTaken) {
      PlaceTaken(run, event, placement);
    } else {
      TellFailure(run, event.entry, event.target,
                  NotPlaced(*run, event.entry, event.target, placement.error));
    }
  }
  held.clear();
  run->held.swap(held);
}

// A failure is told once the entries before it are placed.
void Fail(Extraction* run, size_t entry, const std::string& target, const Status& status) {
  PlaceBatch(run);
  TellFailure(run, entry, target, status);
}

void Keep(Extraction* run, size_t entry, const std::string& target, int asked) {
  HeldEvent event{entry, target, false, asked};
  if (run->batch.pending.empty()) {
    TellKept(run, event);
  } else {
    run->held.push_back(event);
  }
}

// No temporary file can be made in a folder that could not be opened.
Status FolderNotOpen(const Extraction& run, size_t entry, const std::string& target) {
  Status status = EntryStatus(run, entry, StatusCode::kTempFailed, Operation::kUnpack);
  status.path = target;
  status.os_error = run.held_folder.error;
  return status;
}

// The most folders under the one given that are held at once: past it the
// batch is placed and they are let go, to be opened again when needed, so
// that a tree of many folders never runs out of descriptors.
constexpr size_t kMostHeldSubfolders = 128;

void LetGoOfSubfolders(Extraction* run) {
  for (auto& [path, folder] : run->subfolders) host::HostCloseFolder(folder.get());
  run->subfolders.clear();
}

// Where an entry goes: the held folder its name is in, and that name.
struct Destination {
  host::HostFolder* folder = nullptr;
  std::string leaf;
};

// Opens each folder on the way to the entry's relative path under the held
// folder, made where missing, never through a link; each is kept for the
// entries after it. A failure is the entry's.
Status FindDestination(Extraction* run, size_t entry, const std::string& target,
                       const std::string& relative, Destination* destination) {
  size_t cut = relative.rfind('/');
  destination->folder = &run->held_folder;
  destination->leaf = cut == std::string::npos ? relative : relative.substr(cut + 1);
  if (cut == std::string::npos) return Status();
  const std::string path = relative.substr(0, cut);
  auto found = run->subfolders.find(path);
  if (found != run->subfolders.end()) {
    destination->folder = found->second.get();
    return Status();
  }
  if (run->subfolders.size() >= kMostHeldSubfolders) {
    PlaceBatch(run);
    LetGoOfSubfolders(run);
  }
  host::HostFolder* parent = &run->held_folder;
  for (size_t at = 0;;) {
    size_t next = path.find('/', at);
    std::string so_far = path.substr(0, next);
    auto held = run->subfolders.find(so_far);
    if (held == run->subfolders.end()) {
      auto child = std::make_unique<host::HostFolder>();
      std::string component = path.substr(at, next == std::string::npos ? next : next - at);
      host::HostSubfolderResult result = host::HostOpenSubfolder(parent, component, child.get());
      if (result == host::HostSubfolderResult::kUnsafe) {
        return UnsafeName(*run, entry, target, relative);
      }
      if (result != host::HostSubfolderResult::kOpened) {
        Status status = EntryStatus(*run, entry, StatusCode::kTempFailed, Operation::kUnpack);
        status.path = TargetOf(run->folder, so_far);
        status.os_error = child->error;
        return status;
      }
      held = run->subfolders.emplace(so_far, std::move(child)).first;
    }
    parent = held->second.get();
    if (next == std::string::npos) break;
    at = next + 1;
  }
  destination->folder = parent;
  return Status();
}

enum class Choice { kReplace, kKeepUnasked, kKeepAsked };

// Where in its folder an entry goes: the name there in the letter case of
// a file found at it, and whether one was.
struct Spot {
  std::string name;
  bool replaces = false;
};

// What to do at the entry's target, looked at with the batch placed when it
// takes the name.
Choice Decide(Extraction* run, size_t entry, const std::string& target, const std::string& relative,
              const Destination& destination, Spot* spot) {
  const std::string& name = destination.leaf;
  if (host::HostBatchTakesName(run->batch, *destination.folder, name)) PlaceBatch(run);
  if (!run->other_cases.empty() && run->other_cases.count(core::ToLower(relative)) != 0) {
    host::HostListFolder(destination.folder);
  }
  host::HostNameKind kind = host::HostProbeIn(destination.folder, name, &spot->name);
  spot->replaces = kind != host::HostNameKind::kNothing;
  if (ReplaceAllowed(*run) || kind != host::HostNameKind::kSomething) return Choice::kReplace;
  if (run->options.overwrite == LPK_OVERWRITE_NEVER) return Choice::kKeepUnasked;
  PlaceBatch(run);
  if (run->stopped) return Choice::kKeepAsked;
  // No one to ask keeps the file, as an ended input answers No.
  int answer = run->options.ask == nullptr
                   ? LPK_ANSWER_NO
                   : run->options.ask(run->options.context, entry, target.c_str());
  if (answer == LPK_ANSWER_ALL) run->replace_all = true;
  if (answer == LPK_ANSWER_YES || answer == LPK_ANSWER_ALL) return Choice::kReplace;
  return Choice::kKeepAsked;
}

// The decoded replay's temporary file, its writes counted for the caller.
struct TempOutput {
  host::HostFile file;
  int os_error = 0;  // of the write that failed
  const lpk_extract_options* options = nullptr;
};

bool WriteToTemp(void* context, const uint8_t* data, size_t size) {
  auto* output = static_cast<TempOutput*>(context);
  if (!host::HostWrite(output->file, data, size)) {
    output->os_error = host::HostLastError();
    return false;
  }
  if (output->options->written != nullptr) output->options->written(output->options->context, size);
  return true;
}

// Makes the entry's temporary file in the held folder.
Status OpenTemp(const Extraction& run, size_t entry, const std::string& target, TempOutput* output,
                std::string* temp) {
  output->options = &run.options;
  if (host::HostMakeTempIn(run.held_folder, temp, &output->file)) return Status{};
  Status status = EntryStatus(run, entry, StatusCode::kTempFailed, Operation::kUnpack);
  status.path = target;
  status.os_error = host::HostLastError();
  return status;
}

// Gives the replay's file the time the archive keeps, where asked for. A
// file system that keeps no such time keeps its own: the replay is whole
// either way.
void RestoreTime(const Extraction& run, size_t entry, const host::HostFile& file) {
  if (!RestoresTimes(run)) return;
  core::EntryExtras extras = core::ExtrasOf(run.reader->archive, entry);
  if (extras.timed) host::HostSetModifiedTime(file, extras.mtime, extras.mtime_nsec);
}

// Ends the entry's temporary file: given its time and closed once written
// whole, and removed on any failure, so that nothing is left of it.
Status CloseTemp(const Extraction& run, size_t entry, const std::string& target, TempOutput* output,
                 Status status, std::string* temp) {
  if (status.ok()) RestoreTime(run, entry, output->file);
  if (!host::HostClose(&output->file) && status.ok()) {
    // The replay's last bytes are its last record size, written as the
    // codec's last stage.
    status.code = StatusCode::kWriteFailed;
    status.stage = core::kStageWritingRecordSize;
    status.path = target;
    status.os_error = host::HostLastError();
  }
  if (status.ok()) return status;
  host::HostDeleteIn(run.held_folder, *temp);
  temp->clear();
  return DecodeFailure(run, entry, status);
}

// Decodes the entry into a closed temporary file beside target, as
// core::UnpackEntryToTemp does; on a failure nothing is left.
Status DecodeToTemp(const Extraction& run, size_t entry, const std::string& target,
                    core::ProgressSink progress, std::string* temp) {
  TempOutput output;
  Status opened = OpenTemp(run, entry, target, &output, temp);
  if (!opened.ok()) return opened;
  Status status = core::UnpackEntry(run.reader->archive, EntryOf(run, entry),
                                    core::ByteSink{&output, WriteToTemp}, progress);
  if (status.code == StatusCode::kWriteFailed) {
    status.path = target;
    status.os_error = output.os_error;
  }
  return CloseTemp(run, entry, target, &output, status, temp);
}

// The permission bits the entry's replay gets: its own where asked for and
// known, else those of the file it replaces or of a new file.
int ModeOf(const Extraction& run, size_t entry) {
  if (!RestoresTimes(run)) return host::kHostDefaultMode;
  core::EntryExtras extras = core::ExtrasOf(run.reader->archive, entry);
  return extras.timed && extras.mode != 0 ? int(extras.mode & 07777) : host::kHostDefaultMode;
}

// Puts the decoded entry in the batch: told decoded at once, placed with
// the batch.
void Queue(Extraction* run, size_t entry, const std::string& target, const std::string& temp,
           const Destination& destination, const Spot& spot) {
  if (!host::HostQueuePlacement(&run->batch, run->held_folder, temp, destination.folder, spot.name,
                                spot.replaces, ModeOf(*run, entry),
                                EntryOf(*run, entry).info.raw_size)) {
    return Fail(run, entry, target, NotPlaced(*run, entry, target, host::HostLastError()));
  }
  if (run->options.decoded != nullptr)
    run->options.decoded(run->options.context, entry, target.c_str());
  run->held.push_back(HeldEvent{entry, target, true, 0});
  if (host::HostBatchFull(run->batch)) PlaceBatch(run);
}

// ---- One at a time: decided, then decoded -------------------------------------

struct EntryProgress {
  const lpk_extract_options* options = nullptr;
  size_t entry = 0;
};

void ShowEntryProgress(void* context, int percent) {
  auto* progress = static_cast<EntryProgress*>(context);
  progress->options->progress(progress->options->context, progress->entry, percent);
}

void ExtractOne(Extraction* run, size_t entry) {
  const std::string relative = RelativeOf(*run, entry);
  std::string target = TargetOf(run->folder, relative);
  if (!IsSafeRelative(*run, entry, relative)) {
    return Fail(run, entry, target, UnsafeName(*run, entry, target, relative));
  }
  if (!host::HostFolderIsOpen(run->held_folder)) {
    return Fail(run, entry, target, FolderNotOpen(*run, entry, target));
  }
  Destination destination;
  Status found = FindDestination(run, entry, target, relative, &destination);
  if (!found.ok()) return Fail(run, entry, target, found);
  Spot spot;
  Choice choice = Decide(run, entry, target, relative, destination, &spot);
  if (run->stopped) return;
  if (choice != Choice::kReplace) return Keep(run, entry, target, choice == Choice::kKeepAsked);
  EntryProgress progress{&run->options, entry};
  core::ProgressSink sink;
  if (run->options.progress != nullptr) sink = core::ProgressSink{&progress, ShowEntryProgress};
  std::string temp;
  Status status = DecodeToTemp(*run, entry, target, sink, &temp);
  if (!status.ok()) return Fail(run, entry, target, status);
  Queue(run, entry, target, temp, destination, spot);
}

// ---- Side by side: decoded ahead, decided in order ---------------------------------

// A replay up to this size is decoded ahead into memory and written to its
// file on the calling thread: such a file costs its file system more than
// its decoding, and files made side by side in one folder only wait on each
// other there, so the threads decode and the calling thread makes the
// files, as one thread would.
constexpr int64_t kLargestDecodedInMemory = int64_t{64} << 10;

struct Decoded {
  bool kept_unread = false;  // something was at the name under NEVER: not decoded
  bool in_memory = false;    // the replay is in bytes, not yet in a file
  std::string temp;
  std::vector<uint8_t> bytes;
  Status status;
};

// The results decoded and not yet taken: at most the run's window of them,
// and the buffers of the replays written, kept for the next ones.
struct DecodedAhead {
  std::mutex mutex;
  std::unordered_map<size_t, Decoded> items;
  std::vector<std::vector<uint8_t>> spare;

  std::vector<uint8_t> Buffer() {
    std::lock_guard<std::mutex> hold(mutex);
    if (spare.empty()) return {};
    std::vector<uint8_t> buffer = std::move(spare.back());
    spare.pop_back();
    buffer.clear();
    return buffer;
  }
  void GiveBack(std::vector<uint8_t> buffer) {
    std::lock_guard<std::mutex> hold(mutex);
    spare.push_back(std::move(buffer));
  }

  void Put(size_t item, Decoded decoded) {
    std::lock_guard<std::mutex> hold(mutex);
    items[item] = std::move(decoded);
  }
  Decoded Take(size_t item) {
    std::lock_guard<std::mutex> hold(mutex);
    auto found = items.find(item);
    if (found == items.end()) return Decoded{};
    Decoded decoded = std::move(found->second);
    items.erase(found);
    return decoded;
  }
  // What a stopped run decoded and will not place.
  void DeleteLeftOver(const host::HostFolder& folder) {
    for (auto& [item, decoded] : items) {
      if (!decoded.temp.empty()) host::HostDeleteIn(folder, decoded.temp);
    }
    items.clear();
  }
};

// On a worker. An unsafe name is left to the calling thread to report; a
// file at the name under NEVER stays, so the entry is not decoded.
// A name in a folder below is not looked at here: those folders are the
// calling thread's to open.
bool WriteToMemory(void* context, const uint8_t* data, size_t size) {
  auto* bytes = static_cast<std::vector<uint8_t>*>(context);
  bytes->insert(bytes->end(), data, data + size);
  return true;
}

Decoded DecodeAhead(const Extraction& run, DecodedAhead* ahead, size_t entry) {
  Decoded decoded;
  const std::string relative = RelativeOf(run, entry);
  if (!IsSafeRelative(run, entry, relative)) return decoded;
  std::string target = TargetOf(run.folder, relative);
  if (run.options.overwrite == LPK_OVERWRITE_NEVER && relative.find('/') == std::string::npos &&
      host::HostNameTakenIn(run.held_folder, relative)) {
    decoded.kept_unread = true;
    return decoded;
  }
  if (EntryOf(run, entry).info.raw_size <= kLargestDecodedInMemory) {
    decoded.in_memory = true;
    decoded.bytes = ahead->Buffer();
    decoded.bytes.reserve(size_t(EntryOf(run, entry).info.raw_size));
    decoded.status = core::UnpackEntry(run.reader->archive, EntryOf(run, entry),
                                       core::ByteSink{&decoded.bytes, WriteToMemory}, {});
    if (!decoded.status.ok()) decoded.status = DecodeFailure(run, entry, decoded.status);
    return decoded;
  }
  decoded.status = DecodeToTemp(run, entry, target, core::ProgressSink{}, &decoded.temp);
  return decoded;
}

// On the calling thread: a replay decoded into memory written to its
// temporary file, as DecodeToTemp leaves it.
Status WriteDecoded(const Extraction& run, size_t entry, const std::string& target,
                    const std::vector<uint8_t>& bytes, std::string* temp) {
  TempOutput output;
  Status opened = OpenTemp(run, entry, target, &output, temp);
  if (!opened.ok()) return opened;
  Status status;
  if (!bytes.empty() && !WriteToTemp(&output, bytes.data(), bytes.size())) {
    status.code = StatusCode::kWriteFailed;
    status.path = target;
    status.os_error = output.os_error;
  }
  return CloseTemp(run, entry, target, &output, status, temp);
}

// On the calling thread, in order.
void TakeDecoded(Extraction* run, size_t entry, Decoded& decoded) {
  const std::string relative = RelativeOf(*run, entry);
  std::string target = TargetOf(run->folder, relative);
  if (!IsSafeRelative(*run, entry, relative)) {
    return Fail(run, entry, target, UnsafeName(*run, entry, target, relative));
  }
  if (decoded.kept_unread) return Keep(run, entry, target, 0);
  if (!decoded.status.ok()) return Fail(run, entry, target, decoded.status);
  if (!host::HostFolderIsOpen(run->held_folder)) {
    return Fail(run, entry, target, FolderNotOpen(*run, entry, target));
  }
  Destination destination;
  Status found = FindDestination(run, entry, target, relative, &destination);
  if (!found.ok()) {
    host::HostDeleteIn(run->held_folder, decoded.temp);
    return Fail(run, entry, target, found);
  }
  Spot spot;
  Choice choice = Decide(run, entry, target, relative, destination, &spot);
  if (run->stopped || choice != Choice::kReplace) {
    host::HostDeleteIn(run->held_folder, decoded.temp);
    if (!run->stopped) Keep(run, entry, target, choice == Choice::kKeepAsked);
    return;
  }
  if (decoded.in_memory) {
    Status status = WriteDecoded(*run, entry, target, decoded.bytes, &decoded.temp);
    if (!status.ok()) return Fail(run, entry, target, status);
  }
  Queue(run, entry, target, decoded.temp, destination, spot);
}

// ---- The run ----------------------------------------------------------------------

size_t SelectedCount(const Extraction& run) {
  if (run.options.entries == nullptr) return run.reader->archive.entries.size();
  return run.options.entry_count;
}

size_t SelectedEntry(const Extraction& run, size_t item) {
  return run.options.entries == nullptr ? item : run.options.entries[item];
}

void ExtractSideBySide(Extraction* run) {
  DecodedAhead ahead;
  host::OrderedRun ordered;
  ordered.count = SelectedCount(*run);
  ordered.threads = run->options.threads;
  ordered.work = [&](size_t item) {
    ahead.Put(item, DecodeAhead(*run, &ahead, SelectedEntry(*run, item)));
  };
  ordered.take = [&](size_t item) {
    Decoded decoded = ahead.Take(item);
    TakeDecoded(run, SelectedEntry(*run, item), decoded);
    if (decoded.bytes.capacity() != 0) ahead.GiveBack(std::move(decoded.bytes));
    return !run->stopped;
  };
  ordered.waiting = [&](size_t item) {
    if (run->options.waiting != nullptr)
      run->options.waiting(run->options.context, SelectedEntry(*run, item));
  };
  host::RunInOrder(ordered);
  ahead.DeleteLeftOver(run->held_folder);
}

void ExtractOneAtATime(Extraction* run) {
  size_t count = SelectedCount(*run);
  for (size_t item = 0; item < count && !run->stopped; ++item) {
    ExtractOne(run, SelectedEntry(*run, item));
  }
}

uint32_t FoldedHash(const std::string& folded) {
  return static_cast<uint32_t>(std::hash<std::string>{}(folded));
}

// The entries' names that come in more than one letter case: found through
// a sorted hash of each folded name, so that only names whose hashes meet
// are compared, and nothing is kept per entry once they are known.
void FindOtherCases(Extraction* run) {
  size_t count = SelectedCount(*run);
  // 4 bytes an entry: hashes that meet by chance only cost a comparison.
  std::vector<uint32_t> hashes(count);
  for (size_t item = 0; item < count; ++item) {
    hashes[item] = FoldedHash(core::ToLower(RelativeOf(*run, SelectedEntry(*run, item))));
  }
  std::sort(hashes.begin(), hashes.end());
  std::unordered_set<uint32_t> shared;
  for (size_t item = 1; item < count; ++item) {
    if (hashes[item] == hashes[item - 1]) shared.insert(hashes[item]);
  }
  std::vector<uint32_t>().swap(hashes);
  if (shared.empty()) return;
  std::unordered_map<std::string, std::string> first_spelling;
  for (size_t item = 0; item < count; ++item) {
    const std::string name = RelativeOf(*run, SelectedEntry(*run, item));
    std::string folded = core::ToLower(name);
    if (shared.count(FoldedHash(folded)) == 0) continue;
    auto [at, added] = first_spelling.emplace(folded, name);
    if (!added && at->second != name) run->other_cases.insert(folded);
  }
}

// A call out of turn or with options no run can follow: reported before
// anything is touched.
const char* ArgumentProblem(const lpk_reader* reader, const lpk_extract_options* options) {
  if (!reader->opened) return "the archive's directory has not been read";
  if (options == nullptr || options->size < sizeof options->size) return "no extraction options";
  return nullptr;
}

const char* SelectionProblem(const Extraction& run) {
  int overwrite = run.options.overwrite;
  if (overwrite != LPK_OVERWRITE_NEVER && overwrite != LPK_OVERWRITE_ALWAYS &&
      overwrite != LPK_OVERWRITE_ASK) {
    return "an overwrite rule that is none of LPK_OVERWRITE_*";
  }
  if (run.options.entries == nullptr) return nullptr;
  size_t entries = run.reader->archive.entries.size();
  for (size_t item = 0; item < run.options.entry_count; ++item) {
    if (run.options.entries[item] >= entries) return "an entry index out of range";
  }
  return nullptr;
}

}  // namespace
}  // namespace lpk::capi

extern "C" {

int lpk_reader_extract_all(lpk_reader* reader, const lpk_extract_options* options) {
  using namespace lpk::capi;
  if (reader == nullptr) return ReportArgument(nullptr, "no reader");
  if (const char* problem = ArgumentProblem(reader, options)) {
    return ReportArgument(&reader->error, problem);
  }
  Extraction run;
  run.reader = reader;
  std::memcpy(&run.options, options, std::min(options->size, sizeof run.options));
  if (run.options.folder != nullptr) run.folder = run.options.folder;
  if (const char* problem = SelectionProblem(run)) return ReportArgument(&reader->error, problem);
  // A folder that cannot be opened fails every entry, each when it comes.
  lpk::host::HostOpenFolder(run.folder, &run.held_folder);
  run.batch.flush_all = (run.options.flags & LPK_EXTRACT_SYNC) != 0;
  FindOtherCases(&run);
  if (run.options.threads > 1) {
    ExtractSideBySide(&run);
  } else {
    ExtractOneAtATime(&run);
  }
  PlaceBatch(&run);
  LetGoOfSubfolders(&run);
  lpk::host::HostCloseFolder(&run.held_folder);
  if (run.caller_stopped) {
    Report(&reader->error, run.stopping_failure);
    return LPK_ERROR_STOPPED;
  }
  return Report(&reader->error, run.first_failure);
}

}  // extern "C"
