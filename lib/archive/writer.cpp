#include "archive/block.h"
#include "archive/records.h"
#include "lpk/archive.h"
#include "lpk/codec.h"
#include "lpk/names.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace lpk::core {

using namespace lpk::host;

namespace {

constexpr size_t kOutputBufferSize = 256 * 1024;

bool OutputFlush(ArchiveWriter* writer) {
  if (writer->used == 0) return true;
  bool ok = HostWrite(FileOf(writer->file), writer->buffer.data(), writer->used);
  writer->used = 0;
  return ok;
}

// Refuses, and remembers why, what would pass the format's size limit.
bool OutputHasRoom(ArchiveWriter* writer, int64_t size) {
  if (writer->written + size <= kLargestArchive) return true;
  writer->too_large = true;
  return false;
}

// Makes room for more bytes at the end of an archive built in memory,
// doubling as it grows so that an archive of many entries is copied only a
// few times over.
bool MemoryReserve(ArchiveWriter* writer, size_t more) {
  const size_t need = writer->memory_size + more;
  if (need <= writer->memory_capacity) return true;
  const size_t largest = static_cast<size_t>(kLargestArchive);
  size_t capacity = std::max(writer->memory_capacity * 2, size_t{64 * 1024});
  capacity = std::max(need, std::min(capacity, largest));
  void* grown = std::realloc(writer->memory, capacity);
  if (grown == nullptr) {
    writer->out_of_memory = true;
    return false;
  }
  writer->memory = static_cast<uint8_t*>(grown);
  writer->memory_capacity = capacity;
  return true;
}

bool MemoryWrite(ArchiveWriter* writer, const uint8_t* data, size_t size) {
  if (!MemoryReserve(writer, size)) return false;
  if (size != 0) std::memcpy(writer->memory + writer->memory_size, data, size);
  writer->memory_size += size;
  writer->written += static_cast<int64_t>(size);
  return true;
}

void MemoryRelease(ArchiveWriter* writer) {
  std::free(writer->memory);
  writer->memory = nullptr;
  writer->memory_size = 0;
  writer->memory_capacity = 0;
}

bool OutputWrite(ArchiveWriter* writer, const uint8_t* data, size_t size) {
  if (!OutputHasRoom(writer, static_cast<int64_t>(size))) return false;
  if (writer->in_memory) return MemoryWrite(writer, data, size);
  writer->written += static_cast<int64_t>(size);
  if (size >= writer->buffer.size()) {
    return OutputFlush(writer) && HostWrite(FileOf(writer->file), data, size);
  }
  if (writer->used + size > writer->buffer.size() && !OutputFlush(writer)) return false;
  std::memcpy(writer->buffer.data() + writer->used, data, size);
  writer->used += size;
  return true;
}

bool WriteToOutput(void* context, const uint8_t* data, size_t size) {
  return OutputWrite(static_cast<ArchiveWriter*>(context), data, size);
}

bool OutputClose(ArchiveWriter* writer) {
  HostFile file = FileOf(writer->file);
  bool flushed = HostFileIsOpen(file) && OutputFlush(writer);
  bool closed = HostClose(&file);
  writer->file = -1;
  writer->buffer.clear();
  writer->buffer.shrink_to_fit();
  return flushed && closed;
}

// A failed write: the size limit or the memory when that is what refused it.
Status WriteFailure(const ArchiveWriter& writer, StatusCode otherwise) {
  if (writer.too_large) return Failure(StatusCode::kTooLarge, writer.path);
  if (writer.out_of_memory) return Failure(StatusCode::kNoMemory, writer.path);
  return Failure(otherwise, writer.path);
}

// The archive copied from failed to give its bytes (0: it ended early).
Status CopyReadFailure(const ArchiveReader& from, int os_error) {
  Status status;
  status.code = StatusCode::kReadFailed;
  status.path = from.path;
  status.os_error = os_error;
  return status;
}

Status ReadIntoMemory(ArchiveWriter* writer, const ArchiveReader& from, int64_t offset,
                      int64_t count) {
  const size_t size = static_cast<size_t>(count);
  if (!MemoryReserve(writer, size)) return WriteFailure(*writer, StatusCode::kNoMemory);
  size_t got = 0;
  int os_error = 0;
  if (!ReadArchiveAt(from, offset, writer->memory + writer->memory_size, size, &got, &os_error) ||
      got != size) {
    return CopyReadFailure(from, os_error);
  }
  writer->memory_size += size;
  writer->written += count;
  return Status{};
}

// Into a file from what the kernel cannot copy from: the output's own
// buffer, flushed first, carries the bytes.
Status CopyThroughBuffer(ArchiveWriter* writer, const ArchiveReader& from, int64_t offset,
                         int64_t count) {
  if (!OutputFlush(writer)) return WriteFailure(*writer, StatusCode::kTempFailed);
  while (count > 0) {
    const size_t want =
        static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(writer->buffer.size())));
    size_t got = 0;
    int os_error = 0;
    if (!ReadArchiveAt(from, offset, writer->buffer.data(), want, &got, &os_error) || got != want) {
      return CopyReadFailure(from, os_error);
    }
    if (!HostWrite(FileOf(writer->file), writer->buffer.data(), want)) {
      return WriteFailure(*writer, StatusCode::kTempFailed);
    }
    writer->written += static_cast<int64_t>(want);
    offset += static_cast<int64_t>(want);
    count -= static_cast<int64_t>(want);
  }
  return Status{};
}

// Bytes that fit in what is left of the output's buffer are read into it,
// with the bytes before them, rather than written on their own.
Status ReadIntoBuffer(ArchiveWriter* writer, const ArchiveReader& from, int64_t offset,
                      int64_t count) {
  const size_t size = static_cast<size_t>(count);
  size_t got = 0;
  int os_error = 0;
  if (!ReadArchiveAt(from, offset, writer->buffer.data() + writer->used, size, &got, &os_error) ||
      got != size) {
    return CopyReadFailure(from, os_error);
  }
  writer->used += size;
  writer->written += count;
  return Status{};
}

// Copies count bytes of an archive from offset on: into the output's
// buffer where they fit, in the kernel from a file into a file, through
// memory otherwise.
Status OutputCopy(ArchiveWriter* writer, const ArchiveReader& from, int64_t offset, int64_t count) {
  if (!OutputHasRoom(writer, count)) return WriteFailure(*writer, StatusCode::kTempFailed);
  if (writer->in_memory) return ReadIntoMemory(writer, from, offset, count);
  if (count <= static_cast<int64_t>(writer->buffer.size() - writer->used)) {
    return ReadIntoBuffer(writer, from, offset, count);
  }
  if (from.file == -1) return CopyThroughBuffer(writer, from, offset, count);
  if (!OutputFlush(writer)) return WriteFailure(*writer, StatusCode::kTempFailed);
  writer->written += count;
  if (HostCopyRange(FileOf(from.file), offset, FileOf(writer->file), count)) return Status{};
  return WriteFailure(*writer, StatusCode::kTempFailed);
}

// Copies the run of entries CopyEntry gathered.
Status FlushCopies(ArchiveWriter* writer) {
  const int64_t size = writer->run_size;
  writer->run_size = 0;
  if (size == 0) return Status{};
  return OutputCopy(writer, *writer->run_from, writer->run_offset, size);
}

// Ends the writer on a failure: the temporary file goes, what was at the
// name stays as it was.
Status Abandoned(ArchiveWriter* writer, Status status) {
  AbandonArchive(writer);
  return status;
}

// Makes the temporary file beside the target and writes a fresh header.
Status StartOutput(ArchiveWriter* writer) {
  writer->temp_path.clear();
  writer->buffer.assign(kOutputBufferSize, 0);
  writer->used = 0;
  writer->written = 0;
  writer->too_large = false;
  HostFile file;
  bool opened = OpenTempBeside(writer->target_path, &writer->temp_path, &file);
  writer->file = file.handle;
  uint8_t header[kArchiveHeaderSize];
  WriteArchiveHeader(ArchiveHeader{}, header);
  if (!opened || !OutputWrite(writer, header, sizeof header)) {
    return Abandoned(writer, Failure(StatusCode::kTempFailed, writer->path));
  }
  return Status{};
}

Status StartMemoryOutput(ArchiveWriter* writer) {
  writer->in_memory = true;
  uint8_t header[kArchiveHeaderSize];
  WriteArchiveHeader(ArchiveHeader{}, header);
  if (!OutputWrite(writer, header, sizeof header)) {
    return Abandoned(writer, WriteFailure(*writer, StatusCode::kNoMemory));
  }
  return Status{};
}

// The entries' parts gather up to this before they go into the block's room.
constexpr size_t kBlockPendingSize = 64 * 1024;
// Where the first entry's part goes: after the archive's header and the block's.
constexpr int64_t kBlockPartsAt = kArchiveHeaderSize + kBlockHeaderSize;

// Where the bytes still in the output's buffer begin in the archive; those
// before have reached the temporary file.
int64_t BufferedFrom(const ArchiveWriter& writer) {
  return writer.written - static_cast<int64_t>(writer.used);
}

// Writes over bytes of the archive written before, at offset: in its
// memory, in the output's buffer where they have not reached the file yet,
// or in the temporary file by position.
bool OutputPut(ArchiveWriter* writer, int64_t offset, const uint8_t* data, size_t size) {
  if (writer->in_memory) {
    std::memcpy(writer->memory + offset, data, size);
    return true;
  }
  const int64_t buffered_from = BufferedFrom(*writer);
  const size_t in_file =
      offset < buffered_from ? std::min(size, static_cast<size_t>(buffered_from - offset)) : 0;
  if (in_file > 0 && !HostWriteAt(FileOf(writer->file), offset, data, in_file)) return false;
  if (in_file < size) {
    const auto at = static_cast<size_t>(offset + static_cast<int64_t>(in_file) - buffered_from);
    std::memcpy(writer->buffer.data() + at, data + in_file, size - in_file);
  }
  return true;
}

// The pending parts into the room, after the parts put there before them.
bool FlushBlockParts(ArchiveWriter* writer) {
  std::vector<uint8_t>& pending = writer->block_pending;
  const int64_t at =
      kBlockPartsAt + writer->block_parts_size - static_cast<int64_t>(pending.size());
  const bool ok = pending.empty() || OutputPut(writer, at, pending.data(), pending.size());
  pending.clear();
  return ok;
}

// The entry's part of the block, and its record in the directory's hash. A
// part that would pass the room is left out, and the commit refuses the
// archive.
Status AddToBlock(ArchiveWriter* writer, const EntryInfo& info, const EntryExtras& extras) {
  AddRecordToHash(&writer->directory_hash, info);
  ++writer->block_entries;
  const auto size = static_cast<int64_t>(BlockPartSize(extras));
  if (writer->block_outgrown ||
      writer->block_parts_size + size > writer->block_room - BlockRoomFor(0, 0)) {
    writer->block_outgrown = true;
    return Status{};
  }
  AppendBlockPart(extras, &writer->block_pending);
  writer->block_parts_size += size;
  if (writer->block_pending.size() < kBlockPendingSize || FlushBlockParts(writer)) return Status{};
  return WriteFailure(*writer, StatusCode::kTempFailed);
}

// Writes a new entry's record; with a block, its part too, its entry hash
// finished from packed (the hash of its packed bytes so far).
Status WriteRecord(ArchiveWriter* writer, const EntryInfo& info, HashState* packed,
                   EntryExtras extras) {
  uint8_t record[kEntryRecordSize];
  WriteEntryRecord(info, record);
  if (!OutputWrite(writer, record, sizeof record)) {
    return WriteFailure(*writer, StatusCode::kRecordFailed);
  }
  if (!HasBlockRoom(*writer)) return Status{};
  HashAdd(packed, record, sizeof record);
  extras.entry_hash = HashValue(*packed);
  return AddToBlock(writer, info, extras);
}

// A replay's bytes hashed as the encoder reads them, and its packed bytes
// as the encoder writes them.
struct HashingSource {
  ByteSource source;
  HashState state;
};

size_t ReadHashed(void* context, uint8_t* data, size_t size) {
  auto* hashing = static_cast<HashingSource*>(context);
  const size_t got = hashing->source.read(hashing->source.context, data, size);
  HashAdd(&hashing->state, data, got);
  return got;
}

struct HashingOutput {
  ArchiveWriter* writer = nullptr;
  HashState state;
};

bool WriteHashedToOutput(void* context, const uint8_t* data, size_t size) {
  auto* output = static_cast<HashingOutput*>(context);
  HashAdd(&output->state, data, size);
  return OutputWrite(output->writer, data, size);
}

// Adds count bytes of the archive from offset on, as written so far, to
// the hash: from memory, from the output's buffer while they are all still
// there, or read back from the temporary file a piece at a time through
// the output's buffer (flushed before).
bool HashWritten(ArchiveWriter* writer, int64_t offset, int64_t count, HashState* state) {
  if (writer->in_memory) {
    HashAdd(state, writer->memory + offset, static_cast<size_t>(count));
    return true;
  }
  const int64_t buffered_from = BufferedFrom(*writer);
  if (offset >= buffered_from) {
    HashAdd(state, writer->buffer.data() + (offset - buffered_from), static_cast<size_t>(count));
    return true;
  }
  if (writer->used != 0) return false;
  while (count > 0) {
    const size_t want =
        static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(writer->buffer.size())));
    size_t got = 0;
    if (!HostReadAt(FileOf(writer->file), offset, writer->buffer.data(), want, &got) ||
        got != want) {
      return false;
    }
    HashAdd(state, writer->buffer.data(), want);
    offset += static_cast<int64_t>(want);
    count -= static_cast<int64_t>(want);
  }
  return true;
}

// The block's hash: its header, the parts in the room and those pending,
// and the zeros of the room after them.
bool HashBlock(ArchiveWriter* writer, const uint8_t* block_header, uint64_t* hash) {
  const int64_t pending = static_cast<int64_t>(writer->block_pending.size());
  const int64_t parts_end = kBlockPartsAt + writer->block_parts_size;
  const int64_t hash_at = kArchiveHeaderSize + writer->block_room - kBlockHashSize;
  HashState state;
  HashStart(&state);
  HashAdd(&state, block_header, kBlockHeaderSize);
  if (!HashWritten(writer, kBlockPartsAt, writer->block_parts_size - pending, &state)) return false;
  HashAdd(&state, writer->block_pending.data(), writer->block_pending.size());
  if (!HashWritten(writer, parts_end, hash_at - parts_end, &state)) return false;
  *hash = HashValue(state);
  return true;
}

// The archive's header, and the block's header, last parts and hash over
// the room kept after it. Some file systems (a FUSE driver of FAT among
// them) misplace a write that goes back into the cluster that the one just
// made ended in. An archive whose bytes are all still in the output's
// buffer is therefore finished there and reaches the file in one write,
// front to back. A larger one is flushed, its bytes read for the hash, and
// these written from the start to the end, far behind the file's end.
// Nothing is written at the file's position after that, which a read or
// write by position may move on some systems.
Status WriteBlock(ArchiveWriter* writer) {
  if (writer->block_outgrown) {
    Status status;
    status.code = StatusCode::kArgument;
    status.condition = "the entries outgrew the room kept for the extension block";
    return status;
  }
  ArchiveHeader header;
  header.data_start = static_cast<int32_t>(kArchiveHeaderSize + writer->block_room);
  uint8_t headers[kBlockPartsAt];
  WriteArchiveHeader(header, headers);
  WriteBlockHeader(writer->block_entries, HashValue(writer->directory_hash), writer->block_room,
                   headers + kArchiveHeaderSize);
  uint64_t hash = 0;
  const bool all_buffered = BufferedFrom(*writer) == 0;
  bool ok = (all_buffered || OutputFlush(writer)) &&
            HashBlock(writer, headers + kArchiveHeaderSize, &hash);
  uint8_t hash_bytes[kBlockHashSize];
  WriteBlockHash(hash, hash_bytes);
  const int64_t hash_at = kArchiveHeaderSize + writer->block_room - kBlockHashSize;
  ok = ok && OutputPut(writer, 0, headers, sizeof headers) && FlushBlockParts(writer) &&
       OutputPut(writer, hash_at, hash_bytes, sizeof hash_bytes);
  return ok ? Status{} : WriteFailure(*writer, StatusCode::kTempFailed);
}

// The rewrite left no entry: the archive is removed, under the lock that
// kept any other command from adding to it meanwhile.
bool RemoveEmptied(ArchiveWriter* writer) {
  if (!HostIsSameFile(FileOf(writer->source->file), writer->target_path) ||
      !HostDeleteFile(writer->target_path)) {
    return false;
  }
  AbandonArchive(writer);
  return true;
}

// A new archive never replaces what came to its name meanwhile: it keeps
// its finished file for MergeNewArchive then.
Status PlaceNew(ArchiveWriter* writer) {
  switch (HostPlaceNewFile(writer->temp_path, writer->target_path)) {
    case HostPlaceResult::kPlaced:
      writer->temp_path.clear();
      return Status{};
    case HostPlaceResult::kTaken:
      return Failure(StatusCode::kNameTaken, writer->path);
    case HostPlaceResult::kFailed:
      break;
  }
  return Abandoned(writer, Failure(StatusCode::kReplaceFailed, writer->path));
}

Status PlaceFinished(ArchiveWriter* writer) {
  if (writer->source == nullptr) return PlaceNew(writer);
  if (!HostReplaceFile(writer->temp_path, writer->target_path)) {
    return Abandoned(writer, Failure(StatusCode::kReplaceFailed, writer->path));
  }
  writer->temp_path.clear();
  return Status{};
}

struct MergedEntry {
  size_t index = 0;     // of the fresh archive's entry
  std::string renamed;  // the stored name it takes in the merged archive; "" for its own
};

// Where the fresh archive's entries go: in the place of existing entries
// (by the existing entry's number; only those replaced are here), or after
// them all. What is held grows with the fresh entries, and by 8 bytes an
// existing entry, for an existing archive of any size.
struct MergePlan {
  std::unordered_map<size_t, std::vector<MergedEntry>> in_place_of;
  std::vector<MergedEntry> appended;
  // The existing entries' stored names, and those the fresh entries took.
  TakenNames names;
  size_t existing_name_bytes = 0;  // of the existing entries' long names
};

// What the fresh entries ask of the existing ones, found in one pass over
// them: the existing entries of each stored name of a fresh entry without
// a long name, and the first existing entry of each fresh long name.
struct FreshWants {
  std::unordered_map<std::string, std::vector<size_t>> by_stored;
  std::unordered_map<std::string, size_t> by_long_name;  // SIZE_MAX: none
};

Status FindWanted(const ArchiveReader& existing, FreshWants* wants, MergePlan* plan) {
  plan->names.kept.reserve(existing.entries.size());
  for (size_t e = 0; e < existing.entries.size(); ++e) {
    const std::string stored = ToLower(existing.entries[e].info.name.str());
    KeepName(&plan->names, stored);
    auto same = wants->by_stored.find(stored);
    if (same != wants->by_stored.end()) same->second.push_back(e);
    plan->existing_name_bytes += LongNameSizeOf(existing, e);
    if (wants->by_long_name.empty()) continue;
    const EntryExtras extras = ExtrasOf(existing, e);
    if (extras.unread) return ExtrasFailure(existing, extras);
    if (!extras.named) continue;
    auto wanted = wants->by_long_name.find(extras.long_name);
    if (wanted != wants->by_long_name.end() && wanted->second == SIZE_MAX) wanted->second = e;
  }
  SortKeptNames(&plan->names);
  return Status{};
}

// The existing archive's entries, each replaced by the fresh entries that
// take its place, then the other fresh entries. A fresh entry with a long
// name takes the place of the entry of its long name, under that entry's
// stored name; else it is new, and where its stored name (made without
// knowing the existing archive) is taken, it gets a generated one. A fresh
// entry without a long name takes the place of the entries of its stored
// name, as the stored-name rules have it.
Status PlanMerge(const ArchiveReader& existing, const ArchiveReader& fresh, MergePlan* plan) {
  FreshWants wants;
  std::vector<bool> named(fresh.entries.size());
  for (size_t i = 0; i < fresh.entries.size(); ++i) {
    const EntryExtras extras = ExtrasOf(fresh, i);
    if (extras.unread) return ExtrasFailure(fresh, extras);
    named[i] = extras.named;
    if (extras.named) {
      wants.by_long_name.emplace(extras.long_name, SIZE_MAX);
    } else {
      // Its name is the merged archive's whatever the others are called.
      const std::string stored = ToLower(fresh.entries[i].info.name.str());
      wants.by_stored.emplace(stored, std::vector<size_t>{});
      plan->names.taken.insert(stored);
    }
  }
  Status status = FindWanted(existing, &wants, plan);
  for (size_t i = 0; status.ok() && i < fresh.entries.size(); ++i) {
    const std::string stored = ToLower(fresh.entries[i].info.name.str());
    if (!named[i]) {
      const std::vector<size_t>& same = wants.by_stored[stored];
      for (size_t e : same) plan->in_place_of[e].push_back(MergedEntry{i, ""});
      if (same.empty()) plan->appended.push_back(MergedEntry{i, ""});
      continue;
    }
    const EntryExtras extras = ExtrasOf(fresh, i);
    if (extras.unread) return ExtrasFailure(fresh, extras);
    const size_t same = wants.by_long_name[extras.long_name];
    if (same != SIZE_MAX) {
      plan->in_place_of[same].push_back(MergedEntry{i, existing.entries[same].info.name.str()});
      continue;
    }
    const std::string free = TakeFreeName(&plan->names, stored, true);
    plan->appended.push_back(MergedEntry{i, free == stored ? "" : free});
  }
  return status;
}

// A block for the merged archive when either archive had a current one:
// the existing entries kept and every fresh entry placed.
Status ReserveMergedBlock(ArchiveWriter* merged, const MergePlan& plan,
                          const ArchiveReader& existing, const ArchiveReader& fresh) {
  if (existing.block.state != BlockState::kCurrent && fresh.block.state != BlockState::kCurrent) {
    return Status{};
  }
  size_t entries = existing.entries.size() + plan.appended.size();
  size_t names = plan.existing_name_bytes;
  for (const MergedEntry& entry : plan.appended) names += LongNameSizeOf(fresh, entry.index);
  for (const auto& [replaced, placed] : plan.in_place_of) {
    --entries;
    names -= LongNameSizeOf(existing, replaced);
    entries += placed.size();
    for (const MergedEntry& entry : placed) names += LongNameSizeOf(fresh, entry.index);
  }
  return ReserveBlock(merged, BlockRoomFor(entries, names));
}

// The hash of an entry's packed bytes as they stand in its archive.
Status HashPackedBytes(const ArchiveReader& from, const Entry& entry, HashState* hash) {
  return HashArchiveBytes(from, entry.data_offset, entry.info.packed_size, hash);
}

// Copies an entry under another stored name: its packed bytes as they are,
// a record of its own, its part of the block with the hash of both.
Status CopyEntryRenamed(ArchiveWriter* writer, const ArchiveReader& from, size_t index,
                        const std::string& name) {
  const Entry& entry = from.entries[index];
  Status status = FlushCopies(writer);
  HashState hash;
  HashStart(&hash);
  if (status.ok() && HasBlockRoom(*writer)) status = HashPackedBytes(from, entry, &hash);
  if (status.ok()) status = OutputCopy(writer, from, entry.data_offset, entry.info.packed_size);
  if (!status.ok()) return status;
  EntryInfo info = entry.info;
  info.name = name;
  const EntryExtras extras = ExtrasOf(from, index);
  if (extras.unread) return ExtrasFailure(from, extras);
  return WriteRecord(writer, info, &hash, extras);
}

// A fresh entry into the merged archive, under its own stored name or another.
Status PlaceFresh(ArchiveWriter* merged, const ArchiveReader& fresh, const MergedEntry& entry) {
  const Entry& stored = fresh.entries[entry.index];
  if (entry.renamed.empty() || entry.renamed == stored.info.name.str()) {
    return CopyEntry(merged, fresh, stored);
  }
  return CopyEntryRenamed(merged, fresh, entry.index, entry.renamed);
}

Status MergeEntries(ArchiveWriter* merged, const ArchiveReader& existing,
                    const ArchiveReader& fresh) {
  MergePlan plan;
  Status status = PlanMerge(existing, fresh, &plan);
  if (status.ok()) status = ReserveMergedBlock(merged, plan, existing, fresh);
  for (size_t e = 0; status.ok() && e < existing.entries.size(); ++e) {
    auto placed = plan.in_place_of.find(e);
    if (placed == plan.in_place_of.end()) {
      status = CopyEntry(merged, existing, existing.entries[e]);
      continue;
    }
    for (size_t p = 0; status.ok() && p < placed->second.size(); ++p) {
      status = PlaceFresh(merged, fresh, placed->second[p]);
    }
  }
  for (size_t a = 0; status.ok() && a < plan.appended.size(); ++a) {
    status = PlaceFresh(merged, fresh, plan.appended[a]);
  }
  return status;
}

}  // namespace

EntryInfo NewEntryInfo(const std::string& stored_name) {
  EntryInfo info;
  info.name = stored_name;
  HostDateTime now = HostNow();
  info.year = static_cast<int16_t>(now.year);
  info.month = static_cast<int16_t>(now.month);
  info.day = static_cast<int16_t>(now.day);
  info.hour = static_cast<int16_t>(now.hour);
  info.minute = static_cast<int16_t>(now.minute);
  return info;
}

Status BeginNewArchive(const std::string& path, ArchiveWriter* writer) {
  *writer = ArchiveWriter{};
  writer->path = path;
  writer->target_path = path;
  return StartOutput(writer);
}

Status BeginRewrite(const ArchiveReader& archive, bool remove_if_empty, ArchiveWriter* writer) {
  *writer = ArchiveWriter{};
  writer->path = archive.path;
  writer->target_path = archive.real_path;
  writer->source = &archive;
  writer->remove_if_empty = remove_if_empty;
  return StartOutput(writer);
}

Status BeginNewArchiveInMemory(const std::string& name, ArchiveWriter* writer) {
  *writer = ArchiveWriter{};
  writer->path = name;
  return StartMemoryOutput(writer);
}

Status BeginRewriteInMemory(const ArchiveReader& archive, bool remove_if_empty,
                            ArchiveWriter* writer) {
  *writer = ArchiveWriter{};
  writer->path = archive.path;
  writer->source = &archive;
  writer->remove_if_empty = remove_if_empty;
  return StartMemoryOutput(writer);
}

Status ReserveBlock(ArchiveWriter* writer, int64_t room) {
  if (!WriterIsEmpty(*writer) || HasBlockRoom(*writer) || room < BlockRoomFor(0, 0)) {
    Status status;
    status.code = StatusCode::kArgument;
    status.condition = "an extension block reserved after the entries began";
    return status;
  }
  const std::vector<uint8_t> zeros(static_cast<size_t>(std::min<int64_t>(room, 1 << 16)), 0);
  for (int64_t left = room; left > 0;) {
    const size_t now = static_cast<size_t>(std::min<int64_t>(left, zeros.size()));
    if (!OutputWrite(writer, zeros.data(), now)) {
      return WriteFailure(*writer,
                          writer->in_memory ? StatusCode::kNoMemory : StatusCode::kTempFailed);
    }
    left -= static_cast<int64_t>(now);
  }
  writer->block_room = room;
  writer->block_pending.reserve(kBlockPendingSize);
  HashStart(&writer->directory_hash);
  return Status{};
}

Status CopyEntry(ArchiveWriter* writer, const ArchiveReader& from, const Entry& entry,
                 const EntryExtras* extras) {
  if (HasBlockRoom(*writer)) {
    const EntryExtras kept =
        extras != nullptr ? *extras : ExtrasOf(from, IndexOfEntry(from, entry));
    if (kept.unread) return ExtrasFailure(from, kept);
    Status status = AddToBlock(writer, entry.info, kept);
    if (!status.ok()) return status;
  }
  const int64_t size = int64_t{entry.info.packed_size} + kEntryRecordSize;
  // A run that would pass the largest archive is copied as it stands, so
  // that the refusal comes with the entry that passes it.
  const bool joins = writer->run_size != 0 && writer->run_from == &from &&
                     writer->run_offset + writer->run_size == entry.data_offset &&
                     writer->written + writer->run_size + size <= kLargestArchive;
  if (!joins) {
    Status status = FlushCopies(writer);
    if (!status.ok()) return status;
    writer->run_from = &from;
    writer->run_offset = entry.data_offset;
  }
  writer->run_size += size;
  if (writer->written + writer->run_size > kLargestArchive) return FlushCopies(writer);
  return Status{};
}

Status AddReplay(ArchiveWriter* writer, const EntryInfo& info, ByteSource replay, int64_t raw_size,
                 ProgressSink progress, EntryInfo* added, const EntryExtras* extras) {
  if (raw_size > kLargestArchive) {
    Status status;
    status.code = StatusCode::kReplayTooLarge;
    return status;
  }
  Status status = FlushCopies(writer);
  if (!status.ok()) return status;
  uint32_t packed_size = 0;
  HashingSource hashed_replay{replay, {}};
  HashingOutput output{writer, {}};
  HashStart(&hashed_replay.state);
  HashStart(&output.state);
  if (HasBlockRoom(*writer)) {
    status = EncodeReplay(ByteSource{&hashed_replay, ReadHashed}, raw_size,
                          ByteSink{&output, WriteHashedToOutput}, progress, &packed_size);
  } else {
    status =
        EncodeReplay(replay, raw_size, ByteSink{writer, WriteToOutput}, progress, &packed_size);
  }
  if (!status.ok()) {
    if (writer->too_large) return WriteFailure(*writer, StatusCode::kTooLarge);
    return status;
  }
  *added = info;
  added->raw_size = static_cast<int32_t>(raw_size);
  added->packed_size = static_cast<int32_t>(packed_size);
  EntryExtras part = extras != nullptr ? *extras : EntryExtras{};
  part.hashed = true;
  part.raw_hash = HashValue(hashed_replay.state);
  return WriteRecord(writer, *added, &output.state, part);
}

Status AddPacked(ArchiveWriter* writer, const EntryInfo& info, ByteSource packed,
                 const EntryExtras* extras) {
  Status flushed = FlushCopies(writer);
  if (!flushed.ok()) return flushed;
  HashState hash;
  HashStart(&hash);
  uint8_t buffer[1 << 16];
  int64_t left = info.packed_size;
  while (left > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(left, sizeof buffer));
    size_t got = packed.read(packed.context, buffer, want);
    if (got == 0) {
      Status status;
      status.code = StatusCode::kReadFailed;
      return status;
    }
    if (!OutputWrite(writer, buffer, got)) return WriteFailure(*writer, StatusCode::kTempFailed);
    if (HasBlockRoom(*writer)) HashAdd(&hash, buffer, got);
    left -= static_cast<int64_t>(got);
  }
  return WriteRecord(writer, info, &hash, extras != nullptr ? *extras : EntryExtras{});
}

Status AddPackedFromFile(ArchiveWriter* writer, const EntryInfo& info, const std::string& path,
                         int64_t offset, const EntryExtras* extras) {
  Status flushed = FlushCopies(writer);
  if (!flushed.ok()) return flushed;
  HostFile file;
  if (!HostOpenRead(path, &file)) return Failure(StatusCode::kOpenFailed, path);
  int64_t size = 0;
  bool there = HostFileSize(file, &size) && offset >= 0 && offset + info.packed_size <= size;
  // The file read as an archive is read, by position, for OutputCopy; it is
  // closed here, never through the reader.
  ArchiveReader packed;
  packed.path = path;
  packed.file = file.handle;
  Status status = there ? OutputCopy(writer, packed, offset, info.packed_size) : Status{};
  HashState hash;
  HashStart(&hash);
  // With a block the bytes copied are hashed from the same open file.
  const Entry copied{info, offset};
  const bool hashed = !there || !status.ok() || !HasBlockRoom(*writer) ||
                      HashPackedBytes(packed, copied, &hash).ok();
  HostClose(&file);
  if (!there || !hashed) return Failure(StatusCode::kOpenFailed, path);
  if (!status.ok()) return status;
  return WriteRecord(writer, info, &hash, extras != nullptr ? *extras : EntryExtras{});
}

bool WriterIsEmpty(const ArchiveWriter& writer) {
  return writer.written + writer.run_size == kArchiveHeaderSize + writer.block_room;
}

Status CommitArchive(ArchiveWriter* writer, Committed* committed) {
  Status status = FlushCopies(writer);
  if (!status.ok()) return Abandoned(writer, status);
  const bool emptied = writer->remove_if_empty && WriterIsEmpty(*writer);
  // An emptied archive is finished too: where it cannot be removed, it stays
  // as an archive of no entries.
  if (HasBlockRoom(*writer)) status = WriteBlock(writer);
  if (!status.ok()) return Abandoned(writer, status);
  Committed done = writer->source ? Committed::kReplaced : Committed::kCreated;
  if (writer->in_memory) {
    if (emptied) {
      MemoryRelease(writer);
      done = Committed::kRemoved;
    }
    if (committed) *committed = done;
    return status;
  }
  if (emptied && RemoveEmptied(writer)) done = Committed::kRemoved;
  if (committed) *committed = done;
  if (done == Committed::kRemoved) return status;
  if (!OutputClose(writer)) {
    return Abandoned(writer, Failure(StatusCode::kTempFailed, writer->path));
  }
  status = PlaceFinished(writer);
  if (status.ok() && emptied) return Failure(StatusCode::kRemoveFailed, writer->path);
  return status;
}

Status PlaceTakenArchive(ArchiveWriter* fresh) { return PlaceNew(fresh); }

Status MergeNewArchive(ArchiveWriter* fresh, const ArchiveReader& existing) {
  ArchiveReader made;
  Status status = OpenArchive(fresh->temp_path, OpenMode::kRead, &made);
  made.path = fresh->path;
  if (!status.ok()) status = Failure(StatusCode::kOpenFailed, fresh->path);
  if (status.ok()) status = ReadEntries(&made);
  ArchiveWriter merged;
  if (status.ok()) status = BeginRewrite(existing, false, &merged);
  if (status.ok()) status = MergeEntries(&merged, existing, made);
  if (status.ok()) {
    status = CommitArchive(&merged, nullptr);
  } else {
    AbandonArchive(&merged);
  }
  CloseArchive(&made);
  AbandonArchive(fresh);
  return status;
}

void AbandonArchive(ArchiveWriter* writer) {
  MemoryRelease(writer);
  if (writer->in_memory) return;
  OutputClose(writer);
  if (!writer->temp_path.empty()) HostDeleteFile(writer->temp_path);
  writer->temp_path.clear();
}

void TakeArchiveMemory(ArchiveWriter* writer, void** data, size_t* size) {
  // The room kept for growth is given back; where it cannot be, the larger
  // block serves as well.
  if (writer->memory_size != 0 && writer->memory_capacity > writer->memory_size) {
    void* fitted = std::realloc(writer->memory, writer->memory_size);
    if (fitted != nullptr) writer->memory = static_cast<uint8_t*>(fitted);
  }
  *data = writer->memory;
  *size = writer->memory_size;
  writer->memory = nullptr;
  writer->memory_size = 0;
  writer->memory_capacity = 0;
}

}  // namespace lpk::core
