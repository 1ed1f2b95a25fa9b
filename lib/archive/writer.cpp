#include "archive/records.h"
#include "lpk/archive.h"
#include "lpk/codec.h"
#include "lpk/names.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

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

// Copies count bytes of an archive from offset on: in the kernel from a
// file into a file, through memory otherwise.
Status OutputCopy(ArchiveWriter* writer, const ArchiveReader& from, int64_t offset, int64_t count) {
  if (!OutputHasRoom(writer, count)) return WriteFailure(*writer, StatusCode::kTempFailed);
  if (writer->in_memory) return ReadIntoMemory(writer, from, offset, count);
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

Status WriteRecord(ArchiveWriter* writer, const EntryInfo& info) {
  uint8_t record[kEntryRecordSize];
  WriteEntryRecord(info, record);
  if (!OutputWrite(writer, record, sizeof record)) {
    return WriteFailure(*writer, StatusCode::kRecordFailed);
  }
  return Status{};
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

// Writes the existing archive's entries, each replaced by the fresh entries
// of its stored name, then the other fresh entries.
Status MergeEntries(ArchiveWriter* merged, const ArchiveReader& existing,
                    const ArchiveReader& fresh) {
  std::vector<bool> placed(fresh.entries.size(), false);
  for (const Entry& entry : existing.entries) {
    bool replaced = false;
    for (size_t i = 0; i < fresh.entries.size(); ++i) {
      if (!SameStoredName(entry.info.name, fresh.entries[i].info.name)) continue;
      Status status = CopyEntry(merged, fresh, fresh.entries[i]);
      if (!status.ok()) return status;
      placed[i] = replaced = true;
    }
    Status status = replaced ? Status{} : CopyEntry(merged, existing, entry);
    if (!status.ok()) return status;
  }
  for (size_t i = 0; i < fresh.entries.size(); ++i) {
    Status status = placed[i] ? Status{} : CopyEntry(merged, fresh, fresh.entries[i]);
    if (!status.ok()) return status;
  }
  return Status{};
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

Status CopyEntry(ArchiveWriter* writer, const ArchiveReader& from, const Entry& entry) {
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
                 ProgressSink progress, EntryInfo* added) {
  if (raw_size > kLargestArchive) {
    Status status;
    status.code = StatusCode::kReplayTooLarge;
    return status;
  }
  Status status = FlushCopies(writer);
  if (!status.ok()) return status;
  uint32_t packed_size = 0;
  status = EncodeReplay(replay, raw_size, ByteSink{writer, WriteToOutput}, progress, &packed_size);
  if (!status.ok()) {
    if (writer->too_large) return WriteFailure(*writer, StatusCode::kTooLarge);
    return status;
  }
  *added = info;
  added->raw_size = static_cast<int32_t>(raw_size);
  added->packed_size = static_cast<int32_t>(packed_size);
  return WriteRecord(writer, *added);
}

Status AddPacked(ArchiveWriter* writer, const EntryInfo& info, ByteSource packed) {
  Status flushed = FlushCopies(writer);
  if (!flushed.ok()) return flushed;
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
    left -= static_cast<int64_t>(got);
  }
  return WriteRecord(writer, info);
}

Status AddPackedFromFile(ArchiveWriter* writer, const EntryInfo& info, const std::string& path,
                         int64_t offset) {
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
  HostClose(&file);
  if (!there) return Failure(StatusCode::kOpenFailed, path);
  if (!status.ok()) return status;
  return WriteRecord(writer, info);
}

bool WriterIsEmpty(const ArchiveWriter& writer) {
  return writer.written + writer.run_size == kArchiveHeaderSize;
}

Status CommitArchive(ArchiveWriter* writer, Committed* committed) {
  Status status = FlushCopies(writer);
  if (!status.ok()) return Abandoned(writer, status);
  const bool emptied = writer->remove_if_empty && WriterIsEmpty(*writer);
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
