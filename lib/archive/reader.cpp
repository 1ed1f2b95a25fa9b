#include <algorithm>
#include <cstring>

#include "archive/block.h"
#include "archive/records.h"
#include "lpk/archive.h"
#include "lpk/codec.h"

namespace lpk::core {

using namespace lpk::host;

namespace {

constexpr int64_t kDataStartAt = 8;

Status VersionRefusal(const ArchiveReader& reader, int32_t version) {
  Status status;
  status.code = StatusCode::kVersionRefused;
  status.path = reader.path;
  status.version = version;
  return status;
}

// A failure of code about the reader's archive; os_error is that of the
// read that failed, 0 when the archive merely ended.
Status ArchiveFailure(StatusCode code, const ArchiveReader& reader, int os_error) {
  Status status;
  status.code = code;
  status.path = reader.path;
  status.os_error = os_error;
  return status;
}

// Reads exactly size bytes at offset.
bool ReadWhole(const ArchiveReader& reader, int64_t offset, uint8_t* data, size_t size,
               int* os_error) {
  size_t got = 0;
  *os_error = 0;
  return ReadArchiveAt(reader, offset, data, size, &got, os_error) && got == size;
}

Status NoHeader(const ArchiveReader& reader, int64_t offset, int os_error) {
  Status status = ArchiveFailure(StatusCode::kNoHeader, reader, os_error);
  status.offset = offset;
  return status;
}

Status ReadVersion(const ArchiveReader& reader, int32_t* version) {
  uint8_t bytes[kArchiveHeaderSize] = {};  // whole, for ReadArchiveHeader; only the version is read
  int os_error = 0;
  if (!ReadWhole(reader, 0, bytes, 4, &os_error)) return NoHeader(reader, 0, os_error);
  *version = ReadArchiveHeader(bytes).version;
  return Status{};
}

// The records of an archive read from the end in large blocks: the chain
// runs backwards, each record's place given by the one after it, and most
// entries are small enough for many records to share one block. A record
// outside the block in hand brings in the block that ends with it.
constexpr int64_t kRecordBlockSize = 64 * 1024;

struct RecordBlocks {
  const ArchiveReader* reader = nullptr;
  int64_t start = 0;  // file offset of bytes[0]
  std::vector<uint8_t> bytes;
  int os_error = 0;  // of the read that failed
};

bool ReadRecordAt(RecordBlocks* blocks, int64_t position, uint8_t record[kEntryRecordSize]) {
  const int64_t end = position + kEntryRecordSize;
  const int64_t held_end = blocks->start + static_cast<int64_t>(blocks->bytes.size());
  if (position < blocks->start || end > held_end) {
    const int64_t start = std::max<int64_t>(0, end - kRecordBlockSize);
    blocks->bytes.resize(static_cast<size_t>(end - start));
    blocks->start = start;
    if (!ReadWhole(*blocks->reader, start, blocks->bytes.data(), blocks->bytes.size(),
                   &blocks->os_error)) {
      blocks->bytes.clear();
      return false;
    }
  }
  std::memcpy(record, blocks->bytes.data() + (position - blocks->start), kEntryRecordSize);
  return true;
}

// Walks the records from the end of the file back to the data start, each
// handed to take (last entry first). Every packed size must leave its data
// inside the entries, and the first entry must begin exactly at the data
// start; anything else is a damaged archive. *os_error receives the error of
// a read that failed.
template <class Take>
bool WalkRecords(const ArchiveReader& archive, int64_t file_size, int32_t data_start, Take take,
                 int* os_error) {
  if (data_start < kArchiveHeaderSize || data_start > file_size) return false;
  RecordBlocks blocks;
  blocks.reader = &archive;
  int64_t position = file_size - kEntryRecordSize;
  while (position >= data_start) {
    uint8_t bytes[kEntryRecordSize];
    if (!ReadRecordAt(&blocks, position, bytes)) {
      *os_error = blocks.os_error;
      return false;
    }
    Entry entry;
    entry.info = ReadEntryRecord(bytes);
    int64_t packed_size = entry.info.packed_size;
    if (packed_size < 0 || position - packed_size < data_start) return false;
    entry.data_offset = position - packed_size;
    take(entry);
    position -= packed_size + kEntryRecordSize;
  }
  return position + kEntryRecordSize == data_start;
}

// The directory is walked twice, first to count it: the entries are then
// held in one array of their exact number, with no growth on the way that
// would for a moment hold them twice or more.
bool ReadDirectoryEntries(const ArchiveReader& archive, int64_t file_size, int32_t data_start,
                          std::vector<Entry>* entries, int* os_error) {
  size_t count = 0;
  if (!WalkRecords(
          archive, file_size, data_start, [&](const Entry&) { ++count; }, os_error)) {
    return false;
  }
  std::vector<Entry> read(count);
  size_t placed = 0;
  auto place = [&](const Entry& entry) {
    if (placed < count) read[count - 1 - placed] = entry;
    ++placed;
  };
  // The file can change between the walks only when someone writes into it
  // in place, which no command does; a second walk that disagrees is
  // damage all the same.
  if (!WalkRecords(archive, file_size, data_start, place, os_error) || placed != count) {
    return false;
  }
  *entries = std::move(read);
  return true;
}

void KeepFullNames(ArchiveReader* reader) {
  reader->full_names.clear();
  for (size_t i = 0; i < reader->entries.size(); ++i) {
    const RecordName& name = reader->entries[i].info.name;
    if (name.size() == sizeof name.bytes) reader->full_names.emplace_back(i, name.str());
  }
}

// Reads the entry's packed bytes from the archive, never past them. Reads
// go by position, so that entries of one open archive can be decoded on
// many threads at once.
struct PackedReader {
  const ArchiveReader* reader = nullptr;
  int64_t offset = 0;
  int64_t left = 0;
  bool failed = false;  // a read failed, rather than the archive ending
  int os_error = 0;
};

PackedReader PackedReaderOf(const ArchiveReader& reader, const Entry& entry) {
  PackedReader packed;
  packed.reader = &reader;
  packed.offset = entry.data_offset;
  packed.left = entry.info.packed_size;
  return packed;
}

size_t ReadPackedBytes(void* context, uint8_t* data, size_t size) {
  auto* packed = static_cast<PackedReader*>(context);
  size_t want = static_cast<size_t>(std::min<int64_t>(packed->left, static_cast<int64_t>(size)));
  size_t got = 0;
  if (want == 0) return 0;
  if (!ReadArchiveAt(*packed->reader, packed->offset, data, want, &got, &packed->os_error)) {
    packed->failed = true;
    return 0;
  }
  packed->offset += static_cast<int64_t>(got);
  packed->left -= static_cast<int64_t>(got);
  return got;
}

// The decoder sees a failed read as packed data that ends early; the
// archive's own failure is said as what it is.
Status WithReadFailure(const PackedReader& packed, Status status) {
  if (status.ok() || !packed.failed) return status;
  status.code = StatusCode::kReadFailed;
  status.path = packed.reader->path;
  status.os_error = packed.os_error;
  return status;
}

bool ReadSourceAt(const ArchiveSource& source, int64_t offset, void* data, size_t size, size_t* got,
                  int* os_error) {
  *got = 0;
  if (source.read_at == nullptr) {
    if (os_error != nullptr) *os_error = 0;
    return false;
  }
  auto* bytes = static_cast<uint8_t*>(data);
  while (*got < size) {
    size_t now = 0;
    int result = source.read_at(source.context, offset + static_cast<int64_t>(*got), bytes + *got,
                                size - *got, &now);
    if (result != 0) {
      if (os_error != nullptr) *os_error = result > 0 ? result : 0;
      return false;
    }
    if (now == 0) break;
    *got += std::min(now, size - *got);
  }
  return true;
}

// Opens and locks the file the name leads to, waiting for any other command
// that changes it. When the name has come to lead to another file by the
// time the lock is held (a command before this one replaced or removed the
// archive), that file is locked instead. A name that leads nowhere only
// while another command replaces the archive is not missing.
Status OpenLocked(const std::string& path, ArchiveReader* reader) {
  for (;;) {
    reader->real_path = HostRealPath(path);
    if (reader->real_path.empty()) {
      if (HostProbeNameBetweenReplacements(path) == HostNameKind::kNothing) {
        return Failure(StatusCode::kMissing, path);
      }
      // Created or replaced since the name was resolved: look again.
      if (!HostRealPath(path).empty()) continue;
      return Failure(StatusCode::kOpenFailed, path);
    }
    HostFile file;
    if (!HostOpenRead(reader->real_path, &file)) {
      // Gone since the name was resolved (an emptied archive removed, or
      // the archive in the middle of its replacement): look again.
      if (HostIsNotFound(HostLastError())) continue;
      return Failure(StatusCode::kOpenFailed, path);
    }
    if (!HostLockFile(file)) {
      Status status = Failure(StatusCode::kOpenFailed, path);
      HostClose(&file);
      return status;
    }
    if (HostIsSameFile(file, reader->real_path) && HostRealPath(path) == reader->real_path) {
      reader->file = file.handle;
      return Status{};
    }
    HostClose(&file);
  }
}

struct FileOutput {
  HostFile file;
  int os_error = 0;  // of the write that failed
};

bool WriteToFile(void* context, const uint8_t* data, size_t size) {
  auto* output = static_cast<FileOutput*>(context);
  if (HostWrite(output->file, data, size)) return true;
  output->os_error = HostLastError();
  return false;
}

}  // namespace

bool VersionAllows(VersionUse use, int32_t version) {
  return use == VersionUse::kRead ? version <= kArchiveVersion : version == kArchiveVersion;
}

Status OpenArchive(const std::string& path, OpenMode mode, ArchiveReader* reader) {
  CloseArchive(reader);
  reader->path = path;
  reader->real_path = path;
  if (mode == OpenMode::kChange) return OpenLocked(path, reader);
  HostFile file;
  // Missing only for the moment another command replaces it: opened after.
  if (!HostOpenRead(path, &file) &&
      !(HostIsNotFound(HostLastError()) &&
        HostProbeNameBetweenReplacements(path) != HostNameKind::kNothing &&
        HostOpenRead(path, &file))) {
    Status status = Failure(StatusCode::kOpenFailed, path);
    if (HostProbeName(path) == HostNameKind::kNothing) status.code = StatusCode::kMissing;
    return status;
  }
  reader->file = file.handle;
  return Status{};
}

Status OpenArchiveSource(const ArchiveSource& source, const std::string& name,
                         ArchiveReader* reader) {
  CloseArchive(reader);
  reader->path = name;
  reader->real_path = name;
  if (source.read_at == nullptr || source.size < 0) {
    return ArchiveFailure(StatusCode::kOpenFailed, *reader, 0);
  }
  reader->source = source;
  return Status{};
}

bool ReadArchiveAt(const ArchiveReader& reader, int64_t offset, void* data, size_t size,
                   size_t* got, int* os_error) {
  if (reader.file != -1) {
    if (HostReadAt(FileOf(reader.file), offset, data, size, got)) return true;
    if (os_error != nullptr) *os_error = HostLastError();
    return false;
  }
  return ReadSourceAt(reader.source, offset, data, size, got, os_error);
}

Status CheckArchiveVersion(const ArchiveReader& reader, VersionUse use) {
  int32_t version = 0;
  Status status = ReadVersion(reader, &version);
  if (!status.ok()) return status;
  if (!VersionAllows(use, version)) return VersionRefusal(reader, version);
  return status;
}

Status ReadEntries(ArchiveReader* reader) {
  reader->entries.clear();
  Status status = CheckArchiveVersion(*reader, VersionUse::kRead);
  if (!status.ok()) return status;
  uint8_t header_bytes[kArchiveHeaderSize] = {};
  int os_error = 0;
  if (!ReadWhole(*reader, kDataStartAt, header_bytes + kDataStartAt, 4, &os_error)) {
    return NoHeader(*reader, kDataStartAt, os_error);
  }
  int32_t data_start = ReadArchiveHeader(header_bytes).data_start;
  int64_t file_size = reader->source.size;
  if (reader->file != -1 && !HostFileSize(FileOf(reader->file), &file_size)) {
    return ArchiveFailure(StatusCode::kDamaged, *reader, HostLastError());
  }
  if (!ReadDirectoryEntries(*reader, file_size, data_start, &reader->entries, &os_error)) {
    reader->entries.clear();
    return ArchiveFailure(StatusCode::kDamaged, *reader, os_error);
  }
  status = ReadBlock(reader, data_start);
  if (!status.ok()) reader->entries.clear();
  KeepFullNames(reader);
  return status;
}

namespace {

// The replay on its way to the caller's sink, hashed as it goes.
struct HashingSink {
  ByteSink sink;
  HashState state;
};

bool WriteHashed(void* context, const uint8_t* data, size_t size) {
  auto* hashing = static_cast<HashingSink*>(context);
  HashAdd(&hashing->state, data, size);
  return hashing->sink.write(hashing->sink.context, data, size);
}

Status DecodeStored(const ArchiveReader& reader, const Entry& entry, ByteSink replay,
                    ProgressSink progress) {
  PackedReader packed = PackedReaderOf(reader, entry);
  return WithReadFailure(packed, DecodeEntry(ByteSource{&packed, ReadPackedBytes},
                                             static_cast<uint32_t>(entry.info.packed_size),
                                             entry.info.raw_size, replay, progress));
}

}  // namespace

Status UnpackEntry(const ArchiveReader& reader, const Entry& entry, ByteSink replay,
                   ProgressSink progress) {
  const EntryExtras extras = ExtrasOf(reader, IndexOfEntry(reader, entry));
  if (extras.unread) return ExtrasFailure(reader, extras);
  if (!extras.hashed) return DecodeStored(reader, entry, replay, progress);
  HashingSink hashing;
  hashing.sink = replay;
  HashStart(&hashing.state);
  Status status = DecodeStored(reader, entry, ByteSink{&hashing, WriteHashed}, progress);
  if (status.ok() && HashValue(hashing.state) != extras.raw_hash) {
    status.code = StatusCode::kChecksum;
    status.stage = kStageRawHash;
    status.path = reader.path;
  }
  return status;
}

Status UnpackEntryHeader(const ArchiveReader& reader, const Entry& entry, ByteSink replay) {
  PackedReader packed = PackedReaderOf(reader, entry);
  return WithReadFailure(packed, DecodeEntryHeader(ByteSource{&packed, ReadPackedBytes},
                                                   static_cast<uint32_t>(entry.info.packed_size),
                                                   entry.info.raw_size, replay));
}

Status ReadPackedData(const ArchiveReader& reader, const Entry& entry, ByteSink packed) {
  PackedReader source = PackedReaderOf(reader, entry);
  uint8_t buffer[1 << 16];
  while (source.left > 0) {
    size_t got = ReadPackedBytes(&source, buffer, sizeof buffer);
    if (got == 0) return ArchiveFailure(StatusCode::kReadFailed, reader, source.os_error);
    if (!packed.write(packed.context, buffer, got)) {
      Status status;
      status.code = StatusCode::kWriteFailed;
      return status;
    }
  }
  return Status{};
}

Status UnpackEntryToTemp(const ArchiveReader& reader, const Entry& entry, const std::string& path,
                         ProgressSink progress, std::string* temp_path) {
  FileOutput output;
  if (!OpenTempBeside(path, temp_path, &output.file)) {
    return Failure(StatusCode::kTempFailed, path);
  }
  Status status = UnpackEntry(reader, entry, ByteSink{&output, WriteToFile}, progress);
  if (status.code == StatusCode::kWriteFailed) {
    status.path = path;
    status.os_error = output.os_error;
  }
  if (!HostClose(&output.file) && status.ok()) {
    // The replay's last bytes are its last record size, written as the
    // codec's last stage.
    status = Failure(StatusCode::kWriteFailed, path);
    status.stage = kStageWritingRecordSize;
  }
  if (!status.ok()) {
    HostDeleteFile(*temp_path);
    temp_path->clear();
  }
  return status;
}

Status UnpackEntryToFile(const ArchiveReader& reader, const Entry& entry, const std::string& path,
                         ProgressSink progress) {
  std::string temp_path;
  Status status = UnpackEntryToTemp(reader, entry, path, progress, &temp_path);
  if (status.ok() && !HostReplaceFile(temp_path, path)) {
    HostDeleteFile(temp_path);
    status = Failure(StatusCode::kReplaceFailed, path);
  }
  return status;
}

void CloseArchive(ArchiveReader* reader) {
  HostFile file = FileOf(reader->file);
  HostClose(&file);
  reader->file = -1;
  reader->source = ArchiveSource{};
  reader->entries.clear();
  reader->block = ExtensionBlock{};
  reader->full_names.clear();
}

const char* TerminatedName(const ArchiveReader& reader, size_t index) {
  const RecordName& name = reader.entries[index].info.name;
  if (name.size() < sizeof name.bytes) return name.data();
  auto full = std::lower_bound(reader.full_names.begin(), reader.full_names.end(), index,
                               [](const std::pair<size_t, std::string>& held, size_t wanted) {
                                 return held.first < wanted;
                               });
  return full != reader.full_names.end() && full->first == index ? full->second.c_str() : "";
}

}  // namespace lpk::core
