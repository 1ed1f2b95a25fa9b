// Reading an archive on the C face: the reader handle over a file, the
// caller's memory or the caller's read callback, its directory, and the
// calls that decode or read one entry (safe on many threads at once).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "archive/records.h"
#include "capi/entries.h"
#include "capi/errors.h"
#include "capi/handles.h"
#include "capi/streams.h"
#include "lpk.h"
#include "lpk/names.h"

namespace lpk::capi {

namespace {

// Opens an archive into an lpk_reader, reads its version and directory, and then answers calls by
// entry index. An open call makes the handle before anything else, so a later failure is recorded
// in a handle the caller holds and must still free. The calls that decode or read one entry look
// it up with EntryAt, leave the work to the core, and send the outcome through ReportEntry, which
// adds the entry's index and name. Long names are shared state, gathered on first need under a
// mutex; this value marks an entry that has none.
constexpr uint32_t kNoHeldName = UINT32_MAX;

// Reads every entry's long name into held, once.
Status LoadLongNames(const core::ArchiveReader& archive, HeldLongNames* held) {
  if (held->loaded) return Status{};
  std::vector<char> bytes;
  std::vector<uint32_t> at;
  // Without a current block the table stays empty and the loop does not run. The load still counts
  // as done, and HeldLongName then answers null for each index through its bounds check.
  if (archive.block.state == core::BlockState::kCurrent)
    at.assign(archive.entries.size(), kNoHeldName);
  for (size_t i = 0; i < at.size(); ++i) {
    const core::EntryExtras extras = core::ExtrasOf(archive, i);
    if (extras.unread) return core::ExtrasFailure(archive, extras);
    if (!extras.named) continue;
    // An offset is kept, not a pointer, because the bytes may move as later names are added. With
    // "ab" and then "cde", the offsets are 0 and 3, each name being followed by its zero byte.
    at[i] = static_cast<uint32_t>(bytes.size());
    bytes.insert(bytes.end(), extras.long_name.begin(), extras.long_name.end());
    bytes.push_back('\0');
  }
  // The held tables change only once every entry has been read. A failure in the loop returns
  // before this, leaving loaded false, so the next call tries again from the start.
  held->bytes.swap(bytes);
  held->at.swap(at);
  held->loaded = true;
  return Status{};
}

// The held long name of entry index; null when it has none.
Status HeldLongName(const core::ArchiveReader& archive, size_t index, HeldLongNames* held,
                    const char** name) {
  // Covers both the load and the lookup, so two threads cannot fill the tables at once. After a
  // load the bytes are not changed again, which is why the pointer handed out stays good once the
  // lock is released.
  std::lock_guard<std::mutex> lock(held->mutex);
  Status status = LoadLongNames(archive, held);
  if (!status.ok()) return status;
  *name = index < held->at.size() && held->at[index] != kNoHeldName
              ? held->bytes.data() + held->at[index]
              : nullptr;
  return status;
}

// The long name copied into the caller's buffer, with its zero byte.
Status CopyLongName(const core::EntryExtras& extras, LongNameRoom room, const char** name) {
  // An equal size is refused too, since the zero byte needs room: a name of 8 bytes takes a buffer
  // of 9.
  if (room.size <= extras.long_name.size()) {
    Status status;
    status.code = StatusCode::kArgument;
    status.condition = "the long name does not fit the buffer given";
    return status;
  }
  std::memcpy(room.buffer, extras.long_name.c_str(), extras.long_name.size() + 1);
  *name = room.buffer;
  return Status{};
}

}  // namespace

// Fills a complete record of this build's layout, then copies out only as much as the caller's
// size field covers. The index must be in range already; it is not checked here.
Status FillEntryInfo(const core::ArchiveReader& archive, size_t index, lpk_entry_info* info,
                     LongNameRoom room) {
  // The caller must set size before the call. A null info, or a size too small to cover the size
  // field itself, counts as success with nothing written.
  if (info == nullptr || info->size < sizeof(size_t)) return Status{};
  const core::Entry& entry = archive.entries[index];
  const core::EntryExtras extras = core::ExtrasOf(archive, index);
  if (extras.unread) return core::ExtrasFailure(archive, extras);
  lpk_entry_info full;
  // The caller's own size goes back in, so the copy at the end leaves that field as it was.
  full.size = info->size;
  full.name = core::TerminatedName(archive, index);
  full.raw_size = entry.info.raw_size;
  full.packed_size = entry.info.packed_size;
  full.data_offset = entry.data_offset;
  full.year = entry.info.year;
  full.month = entry.info.month;
  full.day = entry.info.day;
  full.hour = entry.info.hour;
  full.minute = entry.info.minute;
  // The stored name stands in until a long name is found, so the field is not null merely because
  // the entry has none.
  full.long_name = full.name;
  // Callers built before long names came give a record without room for
  // one: they are never made to keep them.
  if (extras.named && info->size > offsetof(lpk_entry_info, long_name)) {
    // A caller's buffer takes precedence; without one, room.held must be set, as the name is then
    // looked up in the reader's tables.
    Status status = room.buffer != nullptr
                        ? CopyLongName(extras, room, &full.long_name)
                        : HeldLongName(archive, index, room.held, &full.long_name);
    if (!status.ok()) return status;
    if (full.long_name == nullptr) full.long_name = full.name;
  }
  full.has_extras = extras.named ? 1 : 0;
  full.mtime = extras.mtime;
  full.mtime_nsec = extras.mtime_nsec;
  full.mode = extras.mode;
  full.has_checksums = extras.hashed ? 1 : 0;
  full.raw_hash = extras.raw_hash;
  full.entry_hash = extras.entry_hash;
  // The smaller size wins. A shorter record gets just its leading fields, and a longer one keeps
  // the bytes past this build's fields untouched.
  std::memcpy(info, &full, std::min(info->size, sizeof full));
  return Status{};
}

// Adds what the core may not have filled in. An operation or path already set is kept, while index
// is overwritten, and so is subject when the index is in range.
Status EntryFailure(Status status, const core::ArchiveReader& archive, size_t index,
                    Operation operation) {
  if (status.ok()) return status;
  if (status.operation == Operation::kNone) status.operation = operation;
  status.index = static_cast<int64_t>(index);
  if (index < archive.entries.size()) status.subject = archive.entries[index].info.name;
  // A failed write concerns the output, so the archive's path is not put in as the place of the
  // failure.
  if (status.path.empty() && status.code != StatusCode::kWriteFailed) status.path = archive.path;
  return status;
}

namespace {

// A damaged record's raw size is not trusted with more memory than this
// before its bytes arrive.
constexpr size_t kLargestUpFront = size_t{256} << 20;

Status NoMemory() {
  Status status;
  status.code = StatusCode::kNoMemory;
  return status;
}

// The read callback for lpk_reader_open_memory: 0 means success and -1 failure, with the byte
// count in got. A read that crosses the end is cut short: of 100 bytes, 20 asked for at offset 90
// give 10.
int ReadMemoryAt(void* context, int64_t offset, void* data, size_t size, size_t* got) {
  const auto* reader = static_cast<const lpk_reader*>(context);
  *got = 0;
  if (offset < 0) return -1;
  // Reading at or past the end succeeds with no bytes. This must come before the cast and the
  // subtraction below: it proves that the offset fits size_t and that memory_size - at cannot
  // wrap.
  if (static_cast<uint64_t>(offset) >= reader->memory_size) return 0;
  size_t at = static_cast<size_t>(offset);
  *got = std::min(size, reader->memory_size - at);
  std::memcpy(data, reader->memory + at, *got);
  return 0;
}

// Reads just the first 4 bytes; the rest of the header buffer stays zero. A failed or short read
// gives 0.
int32_t HeaderVersion(const core::ArchiveReader& archive) {
  uint8_t bytes[core::kArchiveHeaderSize] = {};
  size_t got = 0;
  if (!core::ReadArchiveAt(archive, 0, bytes, 4, &got) || got != 4) return 0;
  return core::ReadArchiveHeader(bytes).version;
}

// The version check and the directory of an archive opened already.
int ReadDirectory(lpk_reader* reader) {
  Status status = core::CheckArchiveVersion(reader->archive, core::VersionUse::kRead);
  // Set before the status is looked at, so lpk_reader_version can answer even when the archive is
  // refused. A refusal brings the version along in its status; otherwise it is read from the
  // header.
  reader->version =
      status.code == StatusCode::kVersionRefused ? status.version : HeaderVersion(reader->archive);
  if (!status.ok()) return Report(&reader->error, status, Operation::kVersion);
  status = core::ReadEntries(&reader->archive);
  // A damaged directory is reported together with the version found above.
  if (status.code == StatusCode::kDamaged) status.version = reader->version;
  if (!status.ok()) return Report(&reader->error, status, Operation::kDirectory);
  reader->opened = true;
  return LPK_OK;
}

// Makes the reader handed back: null only when no memory is left.
int NewReader(lpk_reader** out) {
  // There is no reader yet to hold the failure, so it is reported against null, as is running out
  // of memory below.
  if (out == nullptr) return ReportArgument(nullptr, "no place for the reader");
  *out = new (std::nothrow) lpk_reader;
  if (*out == nullptr) return Report(nullptr, NoMemory(), Operation::kOpen);
  return LPK_OK;
}

int OpenSource(lpk_reader* reader, const core::ArchiveSource& source, const char* name) {
  Status status = core::OpenArchiveSource(source, name != nullptr ? name : "", &reader->archive);
  if (!status.ok()) return Report(&reader->error, status, Operation::kOpen);
  return ReadDirectory(reader);
}

// Lets calls that take a const reader record a failure. Casting const away is allowed here because
// NewReader creates the object as non-const. A null reader gives a null record.
ErrorRecord* RecordOf(const lpk_reader* reader) {
  return reader != nullptr ? &const_cast<lpk_reader*>(reader)->error : nullptr;
}

// The entry a call on one entry works on; null with the failure reported
// (in *result) for a null reader or an index out of range.
const core::Entry* EntryAt(const lpk_reader* reader, size_t index, Operation operation,
                           int* result) {
  if (reader == nullptr) {
    *result = ReportArgument(nullptr, "no reader");
    return nullptr;
  }
  // Valid indexes run from 0 to the count less one. With 3 entries, index 5 gives "entry 5 out of
  // range (3 entries)".
  if (index >= reader->archive.entries.size()) {
    Status status;
    status.code = StatusCode::kArgument;
    status.condition = "entry " + std::to_string(index) + " out of range (" +
                       std::to_string(reader->archive.entries.size()) + " entries)";
    status.operation = operation;
    status.index = static_cast<int64_t>(index);
    status.path = reader->archive.path;
    *result = Report(RecordOf(reader), status);
    return nullptr;
  }
  return &reader->archive.entries[index];
}

// Callers may pass any status, failed or not, since EntryFailure returns an ok one unchanged.
int ReportEntry(lpk_reader* reader, size_t index, const Status& status,
                Operation operation = Operation::kUnpack) {
  return Report(&reader->error, EntryFailure(status, reader->archive, index, operation));
}

bool UsableSink(const lpk_sink* sink) { return sink != nullptr && sink->write != nullptr; }

// The replay of lpk_reader_extract_memory, in memory of malloc's for the
// caller to free with lpk_free.
struct MemoryOutput {
  uint8_t* data = nullptr;
  size_t size = 0;
  // Never less than size, so the capacity - size in WriteToMemory cannot wrap.
  size_t capacity = 0;
  // Remembers why a write was refused, as the sink itself can only return false.
  bool out_of_memory = false;
};

bool Reserve(MemoryOutput* output, size_t capacity) {
  // At least one byte is asked for, because realloc with a size of zero may return null. An entry
  // with no bytes thus still gets a block that can be freed, though capacity is noted as 0.
  void* grown = std::realloc(output->data, capacity > 0 ? capacity : 1);
  // A failed realloc leaves the old block alive and still in output->data, so the caller has to
  // free it.
  if (grown == nullptr) {
    output->out_of_memory = true;
    return false;
  }
  output->data = static_cast<uint8_t*>(grown);
  output->capacity = capacity;
  return true;
}

bool WriteToMemory(void* context, const uint8_t* data, size_t size) {
  auto* output = static_cast<MemoryOutput*>(context);
  if (size > output->capacity - output->size) {
    // Holds the sum of old and new bytes to SIZE_MAX / 2 at most, so the addition below cannot
    // wrap.
    if (size > SIZE_MAX / 2 - output->size) {
      output->out_of_memory = true;
      return false;
    }
    // Doubling keeps the number of moves low over many small writes. A first write of 10 bytes
    // into no capacity reserves 65536; one more byte after those are full makes it 131072; a write
    // of 200000 bytes instead makes it 265536.
    size_t capacity = std::max({output->capacity * 2, output->size + size, size_t{1} << 16});
    if (!Reserve(output, capacity)) return false;
  }
  std::memcpy(output->data + output->size, data, size);
  output->size += size;
  return true;
}

// Takes every byte, so that lpk_reader_test can decode an entry to its end without storing it.
bool Discard(void*, const uint8_t*, size_t) { return true; }

}  // namespace
}  // namespace lpk::capi

using lpk::capi::Operation;
using lpk::capi::Report;
using lpk::capi::ReportArgument;
using lpk::capi::Status;
using lpk::capi::StatusCode;

namespace lpk::capi {
namespace {

// Shared by both entry calls, which differ only in where a long name goes. A null info is refused
// here, since FillEntryInfo would pass it over as a success.
int FillReaderEntry(const lpk_reader* reader, size_t index, lpk_entry_info* info,
                    lpk::capi::LongNameRoom room) {
  int result = LPK_OK;
  const lpk::core::Entry* entry = lpk::capi::EntryAt(reader, index, Operation::kNone, &result);
  if (entry == nullptr) return result;
  if (info == nullptr) return ReportArgument(lpk::capi::RecordOf(reader), "no entry info to fill");
  Status status = lpk::capi::FillEntryInfo(reader->archive, index, info, room);
  if (status.ok()) return LPK_OK;
  return Report(lpk::capi::RecordOf(reader),
                lpk::capi::EntryFailure(status, reader->archive, index, Operation::kNone));
}

}  // namespace
}  // namespace lpk::capi

extern "C" {

int lpk_reader_open(const char* path, lpk_reader** out) {
  int result = lpk::capi::NewReader(out);
  if (result != LPK_OK) return result;
  lpk_reader* reader = *out;
  // From here on a failure is kept in the reader, where lpk_reader_error and lpk_reader_message
  // find it. The caller gets the handle even then.
  if (path == nullptr) return ReportArgument(&reader->error, "no archive path");
  Status status = lpk::core::OpenArchive(path, lpk::core::OpenMode::kRead, &reader->archive);
  if (!status.ok()) return Report(&reader->error, status, Operation::kOpen);
  return lpk::capi::ReadDirectory(reader);
}

int lpk_reader_open_memory(const void* data, size_t size, const char* name, lpk_reader** out) {
  int result = lpk::capi::NewReader(out);
  if (result != LPK_OK) return result;
  lpk_reader* reader = *out;
  if (data == nullptr && size > 0) return ReportArgument(&reader->error, "no archive bytes");
  // The source's size is an int64_t, so a larger value would not survive the cast below.
  if (size > static_cast<size_t>(INT64_MAX)) return ReportArgument(&reader->error, "too large");
  // The bytes are not copied: the caller must keep them in place and unchanged for as long as the
  // reader is used. Both fields must be set before OpenSource, which reads through ReadMemoryAt.
  reader->memory = static_cast<const uint8_t*>(data);
  reader->memory_size = size;
  lpk::core::ArchiveSource source;
  source.context = reader;
  source.read_at = lpk::capi::ReadMemoryAt;
  source.size = static_cast<int64_t>(size);
  return lpk::capi::OpenSource(reader, source, name != nullptr ? name : "");
}

int lpk_reader_open_callback(lpk_read_at_fn read_at, void* context, int64_t size, const char* name,
                             lpk_reader** out) {
  int result = lpk::capi::NewReader(out);
  if (result != LPK_OK) return result;
  lpk_reader* reader = *out;
  if (read_at == nullptr) return ReportArgument(&reader->error, "no read callback");
  // Only a negative size is refused here; a size of 0 goes on to the open.
  if (size < 0) return ReportArgument(&reader->error, "a negative archive size");
  lpk::core::ArchiveSource source;
  source.context = context;
  source.read_at = read_at;
  source.size = size;
  return lpk::capi::OpenSource(reader, source, name);
}

// Null is accepted and does nothing. The archive is a member of the reader, so it must be closed
// before the delete. Held long names handed out by lpk_reader_entry end here too.
void lpk_reader_free(lpk_reader* reader) {
  if (reader == nullptr) return;
  lpk::core::CloseArchive(&reader->archive);
  delete reader;
}

void lpk_reader_error(const lpk_reader* reader, lpk_error* error) {
  lpk::capi::FillRecordError(lpk::capi::RecordOf(reader), error);
}

const char* lpk_reader_message(const lpk_reader* reader) {
  return lpk::capi::RecordMessage(lpk::capi::RecordOf(reader));
}

// A result of 0 can mean a null reader or a header that could not be read.
int32_t lpk_reader_version(const lpk_reader* reader) {
  return reader != nullptr ? reader->version : 0;
}

size_t lpk_reader_count(const lpk_reader* reader) {
  return reader != nullptr ? reader->archive.entries.size() : 0;
}

// A long name from the held tables belongs to the reader and must not be used after
// lpk_reader_free. The first call that needs one loads the names of all entries.
int lpk_reader_entry(const lpk_reader* reader, size_t index, lpk_entry_info* info) {
  lpk::capi::LongNameRoom room;
  if (reader != nullptr) room.held = &reader->held_names;
  return lpk::capi::FillReaderEntry(reader, index, info, room);
}

int lpk_reader_entry_copy(const lpk_reader* reader, size_t index, lpk_entry_info* info,
                          char* long_name, size_t size) {
  // The buffer is required even for an entry without a long name. In that case it is left
  // unwritten, and info->long_name points at the stored name instead.
  if (long_name == nullptr || size == 0) {
    return ReportArgument(lpk::capi::RecordOf(reader), "no buffer for the long name");
  }
  return lpk::capi::FillReaderEntry(reader, index, info,
                                    lpk::capi::LongNameRoom{long_name, size, nullptr});
}

int lpk_reader_block(const lpk_reader* reader) {
  if (reader == nullptr) return LPK_BLOCK_NONE;
  switch (reader->archive.block.state) {
    case lpk::core::BlockState::kCurrent:
      return LPK_BLOCK_CURRENT;
    case lpk::core::BlockState::kStale:
      return LPK_BLOCK_STALE;
    case lpk::core::BlockState::kNone:
      break;
  }
  return LPK_BLOCK_NONE;
}

int lpk_reader_find(const lpk_reader* reader, const char* name, size_t* index) {
  if (reader == nullptr) return ReportArgument(nullptr, "no reader");
  if (name == nullptr) return ReportArgument(lpk::capi::RecordOf(reader), "no name");
  // The name is brought to its stored form once, before the search, so that like is compared with
  // like.
  std::string stored = lpk::core::StoredNameFor(name);
  const auto& entries = reader->archive.entries;
  // The directory is searched in order, so with duplicate names the first entry wins. A null index
  // turns the call into a plain test for presence.
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!lpk::core::SameStoredName(entries[i].info.name.str(), stored)) continue;
    if (index != nullptr) *index = i;
    return LPK_OK;
  }
  Status status;
  status.code = StatusCode::kNotFound;
  status.path = reader->archive.path;
  status.name = stored;
  return Report(lpk::capi::RecordOf(reader), status);
}

int lpk_reader_extract(lpk_reader* reader, size_t index, const lpk_sink* sink,
                       lpk_progress_fn progress, void* progress_context) {
  int result = LPK_OK;
  const lpk::core::Entry* entry = lpk::capi::EntryAt(reader, index, Operation::kUnpack, &result);
  if (entry == nullptr) return result;
  if (!lpk::capi::UsableSink(sink)) return ReportArgument(&reader->error, "no sink for the replay");
  // The adapter has to outlast the unpacking, as WithCallerFailure consults it afterwards together
  // with the status.
  lpk::capi::SinkAdapter adapter{sink};
  Status status = lpk::core::UnpackEntry(reader->archive, *entry, SinkOf(&adapter),
                                         lpk::capi::ProgressOf(progress, progress_context));
  return lpk::capi::ReportEntry(reader, index, WithCallerFailure(adapter, status));
}

int lpk_reader_extract_memory(lpk_reader* reader, size_t index, void** data, size_t* size) {
  int result = LPK_OK;
  const lpk::core::Entry* entry = lpk::capi::EntryAt(reader, index, Operation::kUnpack, &result);
  if (entry == nullptr) return result;
  if (data == nullptr || size == nullptr) {
    return ReportArgument(&reader->error, "no place for the replay");
  }
  *data = nullptr;
  *size = 0;
  lpk::capi::MemoryOutput output;
  // A negative raw size counts as 0, and a large one is capped. An entry claiming 300 MiB starts
  // with 256 MiB, and WriteToMemory grows the block only if the bytes really come.
  size_t up_front = std::min(static_cast<size_t>(std::max<int32_t>(entry->info.raw_size, 0)),
                             lpk::capi::kLargestUpFront);
  Status status;
  if (!lpk::capi::Reserve(&output, up_front)) {
    status = lpk::capi::NoMemory();
  } else {
    status = lpk::core::UnpackEntry(reader->archive, *entry,
                                    lpk::core::ByteSink{&output, lpk::capi::WriteToMemory},
                                    lpk::core::ProgressSink{});
    // The core saw just a refused write, so its status is replaced by the real cause.
    if (output.out_of_memory) status = lpk::capi::NoMemory();
  }
  // Partial output is freed and not handed over; the caller's data and size keep the null and 0
  // set above.
  if (!status.ok()) {
    std::free(output.data);
    return lpk::capi::ReportEntry(reader, index, status);
  }
  *data = output.data;
  *size = output.size;
  return LPK_OK;
}

int lpk_reader_extract_file(lpk_reader* reader, size_t index, const char* path,
                            lpk_progress_fn progress, void* progress_context) {
  int result = LPK_OK;
  const lpk::core::Entry* entry = lpk::capi::EntryAt(reader, index, Operation::kUnpack, &result);
  if (entry == nullptr) return result;
  if (path == nullptr) return ReportArgument(&reader->error, "no target path");
  Status status = lpk::core::UnpackEntryToFile(reader->archive, *entry, path,
                                               lpk::capi::ProgressOf(progress, progress_context));
  // Failing to replace the target is reported as a failure of placing the file, and any other
  // failure as one of unpacking.
  Operation operation =
      status.code == StatusCode::kReplaceFailed ? Operation::kPlace : Operation::kUnpack;
  return lpk::capi::ReportEntry(reader, index, status, operation);
}

int lpk_reader_extract_header(lpk_reader* reader, size_t index, const lpk_sink* sink) {
  int result = LPK_OK;
  const lpk::core::Entry* entry = lpk::capi::EntryAt(reader, index, Operation::kUnpack, &result);
  if (entry == nullptr) return result;
  if (!lpk::capi::UsableSink(sink)) return ReportArgument(&reader->error, "no sink for the header");
  lpk::capi::SinkAdapter adapter{sink};
  Status status = lpk::core::UnpackEntryHeader(reader->archive, *entry, SinkOf(&adapter));
  return lpk::capi::ReportEntry(reader, index, WithCallerFailure(adapter, status));
}

int lpk_reader_read_packed(lpk_reader* reader, size_t index, const lpk_sink* sink) {
  int result = LPK_OK;
  const lpk::core::Entry* entry = lpk::capi::EntryAt(reader, index, Operation::kUnpack, &result);
  if (entry == nullptr) return result;
  if (!lpk::capi::UsableSink(sink)) {
    return ReportArgument(&reader->error, "no sink for the packed data");
  }
  lpk::capi::SinkAdapter adapter{sink};
  Status status = lpk::core::ReadPackedData(reader->archive, *entry, SinkOf(&adapter));
  return lpk::capi::ReportEntry(reader, index, WithCallerFailure(adapter, status));
}

int lpk_reader_test(lpk_reader* reader, size_t index) {
  int result = LPK_OK;
  const lpk::core::Entry* entry = lpk::capi::EntryAt(reader, index, Operation::kUnpack, &result);
  if (entry == nullptr) return result;
  Status status = lpk::core::CheckStoredEntry(reader->archive, *entry);
  // Decoding is tried only when the stored entry passes its check, so the first failure found is
  // the one reported.
  if (status.ok()) {
    status = lpk::core::UnpackEntry(reader->archive, *entry,
                                    lpk::core::ByteSink{nullptr, lpk::capi::Discard},
                                    lpk::core::ProgressSink{});
  }
  return lpk::capi::ReportEntry(reader, index, status);
}

// Makes the same first check as lpk_reader_test but does not go on to unpack the entry.
int lpk_reader_check_packed(lpk_reader* reader, size_t index) {
  int result = LPK_OK;
  const lpk::core::Entry* entry = lpk::capi::EntryAt(reader, index, Operation::kUnpack, &result);
  if (entry == nullptr) return result;
  return lpk::capi::ReportEntry(reader, index,
                                lpk::core::CheckStoredEntry(reader->archive, *entry));
}

}  // extern "C"
