// An update's commit: the plan of the next state (the old entries where
// they stood, each replaced by the replays of its stored name, then the
// other replays in the order added), written one replay at a time on the
// calling thread or packed side by side ahead of the writing, then put in
// place, merged into an archive created meanwhile, or handed over in
// memory. The bytes written are the same whatever the thread count.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "capi/errors.h"
#include "capi/update.h"
#include "lpk.h"
#include "lpk/codec.h"
#include "lpk/hash.h"
#include "lpk/names.h"
#include "platform/ordered_run.h"

namespace lpk::capi {
namespace {

enum class StepKind : uint32_t { kCopy, kLeaveOut, kPack };

// One step of writing the next state, an entry's or a replay's: 4 bytes.
// An archive's entries number fewer than 2^26 (a record alone takes 32 of
// the 2^31 bytes an archive may hold), and so do the replays that fit one.
// The fields share one type, so that every compiler's layout packs them.
struct Step {
  StepKind kind : 2;
  uint32_t replaces : 1;  // kPack: in an old entry's place
  uint32_t index : 29;    // kCopy, kLeaveOut: the old entry; kPack: the replay
};
static_assert(sizeof(Step) == 4);

Step StepOf(StepKind kind, size_t entry, size_t replay, bool replaces) {
  return Step{kind, replaces, static_cast<uint32_t>(kind == StepKind::kPack ? replay : entry)};
}

struct Commit {
  lpk_update* update = nullptr;
  lpk_commit_options options{};
  std::vector<Step> steps;
  core::ArchiveWriter writer;
  Operation writing = Operation::kCreate;  // or kRewrite: what a failure of the writer is marked
  size_t hold_limit = 0;                   // a replay packed ahead held in memory up to this
};

lpk_commit_options OptionsOf(const lpk_commit_options* given) {
  lpk_commit_options options{};
  if (given != nullptr) std::memcpy(&options, given, std::min(given->size, sizeof options));
  options.size = sizeof options;
  return options;
}

Status Marked(Status status, Operation operation) {
  if (!status.ok() && status.operation == Operation::kNone) status.operation = operation;
  return status;
}

bool Deleting(const lpk_update& update) { return (update.flags & LPK_UPDATE_DELETING) != 0; }

bool NothingToChange(const lpk_update& update) {
  const bool adds_block = (update.flags & LPK_UPDATE_ADD_BLOCK) != 0 &&
                          update.archive.block.state != core::BlockState::kCurrent;
  return update.exists && update.replays.empty() && update.deleted_count == 0 &&
         (update.flags & LPK_UPDATE_REWRITE) == 0 && !adds_block;
}

// The hash of stored names keeps the plan linear in the entries and the
// replays, for archives of a hundred thousand entries.
std::vector<Step> PlanSteps(const lpk_update& update) {
  std::unordered_map<std::string, std::vector<size_t>> replays_of;
  for (size_t r = 0; r < update.replays.size(); ++r) {
    replays_of[update.replays[r].stored].push_back(r);
  }
  std::vector<Step> steps;
  steps.reserve(update.archive.entries.size() + update.replays.size());
  std::vector<char> placed(update.replays.size(), 0);
  for (size_t e = 0; e < update.archive.entries.size(); ++e) {
    if (update.deleted[e]) {
      steps.push_back(StepOf(StepKind::kLeaveOut, e, 0, false));
      continue;
    }
    auto found = replays_of.find(core::ToLower(update.archive.entries[e].info.name.str()));
    if (found == replays_of.end()) {
      steps.push_back(StepOf(StepKind::kCopy, e, 0, false));
      continue;
    }
    for (size_t r : found->second) {
      steps.push_back(StepOf(StepKind::kPack, 0, r, true));
      placed[r] = 1;
    }
  }
  for (size_t r = 0; r < update.replays.size(); ++r) {
    if (!placed[r]) steps.push_back(StepOf(StepKind::kPack, 0, r, false));
  }
  return steps;
}

// What the block keeps of a new replay: the hashes come from its bytes.
core::EntryExtras ExtrasOfReplay(const UpdateReplay& replay) {
  core::EntryExtras extras;
  extras.named = !replay.long_name.empty();
  extras.long_name = replay.long_name;
  extras.timed = replay.timed;
  extras.mtime = replay.mtime;
  extras.mtime_nsec = replay.mtime_nsec;
  extras.mode = replay.mode;
  return extras;
}

bool HashReplayBytes(void* context, const uint8_t* data, size_t size) {
  core::HashAdd(static_cast<core::HashState*>(context), data, size);
  return true;
}

// The hashes of an old entry that a block is being made for: it is decoded
// whole first, so that no entry is vouched for that does not come back.
Status HashOldEntry(const core::ArchiveReader& archive, size_t index, core::EntryExtras* extras) {
  const core::Entry& entry = archive.entries[index];
  core::HashState raw;
  core::HashStart(&raw);
  Status status = core::UnpackEntry(archive, entry, core::ByteSink{&raw, HashReplayBytes},
                                    core::ProgressSink{});
  if (status.ok()) status = core::HashStoredEntry(archive, entry, &extras->entry_hash);
  if (!status.ok()) {
    status.operation = Operation::kUnpack;
    status.index = static_cast<int64_t>(index);
    status.subject = entry.info.name;
    if (status.path.empty()) status.path = archive.path;
    return status;
  }
  extras->hashed = true;
  extras->raw_hash = core::HashValue(raw);
  return status;
}

bool MakesBlockAnew(const Commit& commit) {
  return core::HasBlockRoom(commit.writer) &&
         commit.update->archive.block.state != core::BlockState::kCurrent;
}

// An old entry copied unchanged or left out.
Status PassEntry(Commit* commit, const Step& step) {
  if (step.kind == StepKind::kLeaveOut) {
    if (commit->options.deleted != nullptr)
      commit->options.deleted(commit->options.context, step.index);
    return Status{};
  }
  const core::ArchiveReader& archive = commit->update->archive;
  if (MakesBlockAnew(*commit)) {
    core::EntryExtras extras;
    Status status = HashOldEntry(archive, step.index, &extras);
    if (!status.ok()) return status;
    return Marked(core::CopyEntry(&commit->writer, archive, archive.entries[step.index], &extras),
                  commit->writing);
  }
  return Marked(core::CopyEntry(&commit->writer, archive, archive.entries[step.index]),
                commit->writing);
}

// ---- One replay at a time, on the calling thread -----------------------------------

struct ProgressRelay {
  const lpk_commit_options* options = nullptr;
  size_t replay = 0;
};

void RelayProgress(void* context, int percent) {
  const auto* relay = static_cast<const ProgressRelay*>(context);
  relay->options->progress(relay->options->context, relay->replay, percent);
}

core::ProgressSink ProgressFor(const lpk_commit_options& options, ProgressRelay* relay) {
  if (options.progress == nullptr) return core::ProgressSink{};
  return core::ProgressSink{relay, RelayProgress};
}

Status PackOpened(Commit* commit, const Step& step, ReplayInput* input) {
  const lpk_commit_options& options = commit->options;
  const UpdateReplay& replay = *input->replay;
  if (options.packing != nullptr) options.packing(options.context, step.index, step.replaces);
  ProgressRelay relay{&options, step.index};
  core::EntryInfo added;
  added.raw_size = -1;  // until the replay's data is in
  const core::EntryExtras extras = ExtrasOfReplay(replay);
  Status status =
      core::AddReplay(&commit->writer, StampFor(*commit->update, replay), SourceOf(input),
                      input->size, ProgressFor(options, &relay), &added, &extras);
  status = WithReadFailure(*input, status);
  // Packed once its data is in, whatever becomes of its record.
  if (added.raw_size >= 0 && options.packed != nullptr) {
    options.packed(options.context, step.index, step.replaces, added.raw_size, added.packed_size);
  }
  return status;
}

Status PackInPlace(Commit* commit, const Step& step) {
  const UpdateReplay& replay = commit->update->replays[step.index];
  ReplayInput input;
  Status status = OpenReplayInput(replay, &commit->options, &input);
  if (status.ok()) status = PackOpened(commit, step, &input);
  CloseReplayInput(&input);
  return PackFailure(status, replay, step.index);
}

Status WriteOneAtATime(Commit* commit) {
  for (const Step& step : commit->steps) {
    Status status =
        step.kind == StepKind::kPack ? PackInPlace(commit, step) : PassEntry(commit, step);
    if (!status.ok()) return status;
  }
  return Status{};
}

// ---- Side by side: packed ahead, taken in order ---------------------------------------

// Where a replay packed ahead waits for its turn: memory while its packed
// bytes are few, a spill file beside the archive once they outgrow that
// (never for an update in memory). A file made, appended and deleted per
// replay would cost a league's thousands of small replays more than their
// packing; the ordered run's window bounds how many are held at once. The
// archive's size limit holds here as it would in the archive.
struct AheadOutput {
  host::HostFile file;
  std::vector<uint8_t>* memory = nullptr;  // until the bytes are spilled
  size_t hold_limit = 0;                   // more is spilled
  bool may_spill = false;                  // false for an update in memory
  std::string spill_folder;
  std::string* spill_path = nullptr;
  std::vector<uint8_t> buffer;
  int64_t written = 0;
  bool too_large = false;
  bool failed = false;
  int os_error = 0;
};

constexpr size_t kSpillBufferSize = 64 * 1024;
constexpr size_t kHeldInMemory = 1024 * 1024;
// What all the replays waiting in the window hold in memory together at
// most: each holds its share (never more than kHeldInMemory), and one
// larger goes through a spill file.
constexpr size_t kHeldAheadInAll = 16 * 1024 * 1024;

bool FlushAhead(AheadOutput* output) {
  if (output->buffer.empty()) return true;
  bool ok = host::HostWrite(output->file, output->buffer.data(), output->buffer.size());
  output->buffer.clear();
  if (!ok) {
    output->failed = true;
    output->os_error = host::HostLastError();
  }
  return ok;
}

// The bytes held so far move to a new spill file, which takes the rest.
bool StartSpill(AheadOutput* output) {
  if (!host::HostMakeTempFile(output->spill_folder, output->spill_path, &output->file)) {
    output->spill_path->clear();
    output->failed = true;
    output->os_error = host::HostLastError();
    return false;
  }
  output->buffer.swap(*output->memory);
  std::vector<uint8_t>().swap(*output->memory);
  output->memory = nullptr;
  return FlushAhead(output);
}

bool WriteAhead(void* context, const uint8_t* data, size_t size) {
  auto* output = static_cast<AheadOutput*>(context);
  if (output->written + static_cast<int64_t>(size) > core::kLargestArchive) {
    output->too_large = true;
    return false;
  }
  output->written += static_cast<int64_t>(size);
  if (output->memory != nullptr) {
    output->memory->insert(output->memory->end(), data, data + size);
    return !output->may_spill || output->memory->size() <= output->hold_limit || StartSpill(output);
  }
  output->buffer.insert(output->buffer.end(), data, data + size);
  return output->buffer.size() < kSpillBufferSize || FlushAhead(output);
}

struct PackedAhead {
  Status status;
  std::string spill_path;
  std::vector<uint8_t> bytes;
  int64_t raw_size = 0;
  uint32_t packed_size = 0;
  uint64_t raw_hash = 0;
};

// The replay's bytes hashed as the encoder reads them.
struct HashedInput {
  core::ByteSource source;
  core::HashState state;
};

size_t ReadHashedInput(void* context, uint8_t* data, size_t size) {
  auto* input = static_cast<HashedInput*>(context);
  const size_t got = input->source.read(input->source.context, data, size);
  core::HashAdd(&input->state, data, got);
  return got;
}

std::string FolderOf(const std::string& path) {
  core::PathParts parts = core::SplitPath(path);
  return parts.drive + parts.directory;
}

// The failure of the output a replay was packed ahead into, said as the
// archive's: the spill stands for the archive's own bytes.
Status AheadFailure(const AheadOutput& output, const std::string& archive, Status status) {
  if (output.too_large) status.code = StatusCode::kTooLarge;
  if (output.failed) status.code = StatusCode::kTempFailed;
  if (output.too_large || output.failed) {
    status.path = archive;
    status.os_error = output.os_error;
    status.stage = core::kStageOk;
  }
  return status;
}

Status EncodeAhead(const Commit& commit, ReplayInput* input, PackedAhead* packed) {
  const lpk_update& update = *commit.update;
  if (input->size > core::kLargestArchive) {
    Status status;
    status.code = StatusCode::kReplayTooLarge;
    return status;
  }
  AheadOutput output;
  output.memory = &packed->bytes;
  output.hold_limit = commit.hold_limit;
  if (!update.in_memory) {
    output.may_spill = true;
    output.spill_folder = FolderOf(update.path);
    output.spill_path = &packed->spill_path;
  }
  HashedInput hashed{SourceOf(input), {}};
  core::HashStart(&hashed.state);
  Status status = core::EncodeReplay(core::ByteSource{&hashed, ReadHashedInput}, input->size,
                                     core::ByteSink{&output, WriteAhead}, core::ProgressSink{},
                                     &packed->packed_size);
  packed->raw_hash = core::HashValue(hashed.state);
  if (status.ok() && !FlushAhead(&output)) status.code = StatusCode::kTempFailed;
  if (host::HostFileIsOpen(output.file) && !host::HostClose(&output.file) && status.ok()) {
    output.failed = true;
    output.os_error = host::HostLastError();
    status.code = StatusCode::kTempFailed;
  }
  return AheadFailure(output, update.path, WithReadFailure(*input, status));
}

// Runs on a worker thread: touches nothing but the replay's own.
void PackAhead(const Commit& commit, const Step& step, PackedAhead* packed) {
  const UpdateReplay& replay = commit.update->replays[step.index];
  ReplayInput input;
  Status status = OpenReplayInput(replay, &commit.options, &input);
  packed->raw_size = input.size;
  if (status.ok()) status = EncodeAhead(commit, &input, packed);
  CloseReplayInput(&input);
  packed->status = status;
}

void DiscardAhead(PackedAhead* packed) {
  if (!packed->spill_path.empty()) host::HostDeleteFile(packed->spill_path);
  packed->spill_path.clear();
  packed->bytes.clear();
  packed->bytes.shrink_to_fit();
}

Status AppendAhead(Commit* commit, const core::EntryInfo& info, const PackedAhead& packed,
                   const UpdateReplay& replay) {
  core::EntryExtras extras = ExtrasOfReplay(replay);
  extras.hashed = true;
  extras.raw_hash = packed.raw_hash;
  if (packed.spill_path.empty()) {
    core::MemorySource memory{packed.bytes.data(), packed.bytes.size(), 0};
    return core::AddPacked(&commit->writer, info, core::SourceOf(&memory), &extras);
  }
  return core::AddPackedFromFile(&commit->writer, info, packed.spill_path, 0, &extras);
}

Status TakeAhead(Commit* commit, const Step& step, PackedAhead* packed) {
  const UpdateReplay& replay = commit->update->replays[step.index];
  Status status = packed->status;
  if (status.ok()) {
    const lpk_commit_options& options = commit->options;
    if (options.packed != nullptr) {
      options.packed(options.context, step.index, step.replaces, packed->raw_size,
                     packed->packed_size);
    }
    core::EntryInfo info = StampFor(*commit->update, replay);
    info.raw_size = static_cast<int32_t>(packed->raw_size);
    info.packed_size = static_cast<int32_t>(packed->packed_size);
    status = AppendAhead(commit, info, *packed, replay);
  }
  DiscardAhead(packed);
  return PackFailure(status, replay, step.index);
}

// Replays packed ahead of the one written, a thread.
constexpr size_t kPacksAhead = 32;

Status WriteSideBySide(Commit* commit, int threads) {
  std::vector<size_t> packs;  // the steps that pack, in order
  for (size_t i = 0; i < commit->steps.size(); ++i) {
    if (commit->steps[i].kind == StepKind::kPack) packs.push_back(i);
  }
  size_t next = 0;  // the next step to write
  Status failure;
  const lpk_commit_options& options = commit->options;
  host::OrderedRun run;
  run.count = packs.size();
  run.threads = threads;
  // Small replays take a moment each: a deeper window keeps the threads
  // from waiting on one another, and what waits is held at most 1 MiB a
  // replay in memory (more goes through a spill file).
  run.window = kPacksAhead * size_t(std::max(threads, 1));
  // A replay packed ahead waits in its slot of the window until written.
  std::vector<PackedAhead> slots(host::RunWindow(run));
  commit->hold_limit = std::min(kHeldInMemory, kHeldAheadInAll / slots.size());
  auto ahead = [&](size_t i) -> PackedAhead* { return &slots[i % slots.size()]; };
  run.work = [&](size_t i) { PackAhead(*commit, commit->steps[packs[i]], ahead(i)); };
  if (options.waiting != nullptr) {
    run.waiting = [&](size_t i) {
      options.waiting(options.context, commit->steps[packs[i]].index);
    };
  }
  run.take = [&](size_t i) {
    for (; next < packs[i]; ++next) {
      failure = PassEntry(commit, commit->steps[next]);
      if (!failure.ok()) return false;
    }
    ++next;
    failure = TakeAhead(commit, commit->steps[packs[i]], ahead(i));
    return failure.ok();
  };
  host::RunInOrder(run);
  // Work started before a failure stopped the run leaves its spills.
  for (PackedAhead& packed : slots) DiscardAhead(&packed);
  for (; failure.ok() && next < commit->steps.size(); ++next) {
    failure = PassEntry(commit, commit->steps[next]);
  }
  return failure;
}

Status WriteSteps(Commit* commit) {
  if (commit->options.threads > 1) return WriteSideBySide(commit, commit->options.threads);
  return WriteOneAtATime(commit);
}

// ---- Putting the next state in place ------------------------------------------------

int CommittedOf(core::Committed committed) {
  switch (committed) {
    case core::Committed::kCreated:
      return LPK_COMMITTED_CREATED;
    case core::Committed::kReplaced:
      return LPK_COMMITTED_REPLACED;
    case core::Committed::kRemoved:
      return LPK_COMMITTED_REMOVED;
  }
  return LPK_COMMITTED_NOTHING;
}

// Another command created the archive while this one wrote it: the new
// entries go into that archive, under its lock, as an update would put
// them, and under the same name rules. An archive that is gone again by the
// time it is locked (emptied and removed) leaves the name free, and the new
// archive takes it after all. *done says which was done.
Status MergeIntoExisting(Commit* commit, int* done) {
  const lpk_update& update = *commit->update;
  for (;;) {
    core::ArchiveReader existing;
    Status status = core::OpenArchive(update.path, core::OpenMode::kChange, &existing);
    if (status.code == StatusCode::kMissing) {
      status = core::PlaceTakenArchive(&commit->writer);
      if (status.code == StatusCode::kNameTaken) continue;
      if (status.ok()) *done = LPK_COMMITTED_CREATED;
      core::AbandonArchive(&commit->writer);
      return Marked(status, commit->writing);
    }
    status = Marked(status, Operation::kMerge);
    if (status.ok()) {
      status =
          Marked(core::CheckArchiveVersion(existing, core::VersionUse::kAdd), Operation::kMerge);
    }
    if (status.ok()) status = Marked(core::ReadEntries(&existing), Operation::kDirectory);
    if (status.ok()) status = CheckCutNames(update.replays, existing.entries);
    if (status.ok()) {
      status = Marked(core::MergeNewArchive(&commit->writer, existing), Operation::kMerge);
    }
    core::AbandonArchive(&commit->writer);
    core::CloseArchive(&existing);
    if (status.ok()) *done = LPK_COMMITTED_MERGED;
    return status;
  }
}

// The room of the next state's block: every entry written, and the long
// names of those kept and of the replays.
Status ReserveBlockFor(Commit* commit) {
  const lpk_update& update = *commit->update;
  size_t entries = 0;
  size_t names = 0;
  for (const Step& step : commit->steps) {
    if (step.kind == StepKind::kLeaveOut) continue;
    ++entries;
    names += step.kind == StepKind::kPack ? update.replays[step.index].long_name.size()
                                          : core::LongNameSizeOf(update.archive, step.index);
  }
  return core::ReserveBlock(&commit->writer, core::BlockRoomFor(entries, names));
}

Status BeginWriting(Commit* commit) {
  lpk_update& update = *commit->update;
  commit->writing = update.exists ? Operation::kRewrite : Operation::kCreate;
  Status status;
  if (update.in_memory) {
    status = update.exists
                 ? core::BeginRewriteInMemory(update.archive, Deleting(update), &commit->writer)
                 : core::BeginNewArchiveInMemory(update.path, &commit->writer);
  } else {
    status = update.exists ? core::BeginRewrite(update.archive, Deleting(update), &commit->writer)
                           : core::BeginNewArchive(update.path, &commit->writer);
  }
  if (status.ok() && WritesBlock(update)) status = ReserveBlockFor(commit);
  return Marked(status, commit->writing);
}

// Writes the plan and finishes the writer; *done says what was done (also
// when an emptied archive could not be removed and stays, emptied).
Status WriteAndFinish(Commit* commit, int* done) {
  Status status = BeginWriting(commit);
  if (status.ok()) status = WriteSteps(commit);
  if (!status.ok()) {
    core::AbandonArchive(&commit->writer);
    return status;
  }
  core::Committed how = core::Committed::kCreated;
  status = core::CommitArchive(&commit->writer, &how);
  if (status.code == StatusCode::kNameTaken) return MergeIntoExisting(commit, done);
  if (status.ok() || status.code == StatusCode::kRemoveFailed) *done = CommittedOf(how);
  if (!status.ok()) core::AbandonArchive(&commit->writer);
  return Marked(status, commit->writing);
}

// The old archive's bytes, as an update in memory hands back an archive
// that nothing changed.
Status CopyOfOld(const lpk_update& update, void** data, size_t* size) {
  *data = std::malloc(update.memory_size);
  if (*data == nullptr) {
    Status status;
    status.code = StatusCode::kNoMemory;
    return status;
  }
  std::memcpy(*data, update.memory, update.memory_size);
  *size = update.memory_size;
  return Status{};
}

Status CommitBegun(Commit* commit, int* done, void** data, size_t* size) {
  lpk_update& update = *commit->update;
  Status status = NameDeferredReplays(&update);
  if (status.ok()) status = CheckCutNames(update.replays, update.archive.entries);
  if (!status.ok()) return status;
  if (NothingToChange(update)) return update.in_memory ? CopyOfOld(update, data, size) : status;
  // The names' order served the deletions; the plan takes its room.
  std::vector<uint32_t>().swap(update.by_stored_name);
  commit->steps = PlanSteps(update);
  status = WriteAndFinish(commit, done);
  if (status.ok() && update.in_memory) core::TakeArchiveMemory(&commit->writer, data, size);
  core::AbandonArchive(&commit->writer);
  return status;
}

}  // namespace

int CommitUpdate(lpk_update* update, const lpk_commit_options* options, int* committed, void** data,
                 size_t* size) {
  int result = EnsureBegun(update);
  // Whatever its outcome, the update is over: only freeing it is left.
  update->stage = UpdateStage::kCommitted;
  if (result != LPK_OK) return result;
  Commit commit;
  commit.update = update;
  commit.options = OptionsOf(options);
  int done = LPK_COMMITTED_NOTHING;
  Status status = CommitBegun(&commit, &done, data, size);
  core::CloseArchive(&update->archive);
  if (committed != nullptr) *committed = done;
  return Report(&update->error, status);
}

}  // namespace lpk::capi
