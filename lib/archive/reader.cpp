#include <algorithm>
#include <cstring>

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

Status ReadVersion(const ArchiveReader& reader, int32_t* version) {
  uint8_t bytes[kArchiveHeaderSize] = {};  // whole, for ReadArchiveHeader; only the version is read
  if (!ReadAt(FileOf(reader.file), 0, bytes, 4)) {
    Status status = Failure(StatusCode::kNoHeader, reader.path);
    status.offset = 0;
    return status;
  }
  *version = ReadArchiveHeader(bytes).version;
  return Status{};
}

// The records of an archive read from the end in large blocks: the chain
// runs backwards, each record's place given by the one after it, and most
// entries are small enough for many records to share one block. A record
// outside the block in hand brings in the block that ends with it.
constexpr int64_t kRecordBlockSize = 64 * 1024;

struct RecordBlocks {
  HostFile file;
  int64_t start = 0;  // file offset of bytes[0]
  std::vector<uint8_t> bytes;
};

bool ReadRecordAt(RecordBlocks* blocks, int64_t position, uint8_t record[kEntryRecordSize]) {
  const int64_t end = position + kEntryRecordSize;
  const int64_t held_end = blocks->start + static_cast<int64_t>(blocks->bytes.size());
  if (position < blocks->start || end > held_end) {
    const int64_t start = std::max<int64_t>(0, end - kRecordBlockSize);
    blocks->bytes.resize(static_cast<size_t>(end - start));
    blocks->start = start;
    if (!ReadAt(blocks->file, start, blocks->bytes.data(), blocks->bytes.size())) {
      blocks->bytes.clear();
      return false;
    }
  }
  std::memcpy(record, blocks->bytes.data() + (position - blocks->start), kEntryRecordSize);
  return true;
}

// Walks the records from the end of the file back to the data start. Every
// packed size must leave its data inside the entries, and the first entry
// must begin exactly at the data start; anything else is a damaged archive.
bool WalkRecords(const HostFile& archive, int64_t file_size, int32_t data_start,
                 std::vector<Entry>* entries) {
  if (data_start < kArchiveHeaderSize || data_start > file_size) return false;
  RecordBlocks blocks;
  blocks.file = archive;
  int64_t position = file_size - kEntryRecordSize;
  while (position >= data_start) {
    uint8_t bytes[kEntryRecordSize];
    if (!ReadRecordAt(&blocks, position, bytes)) return false;
    Entry entry;
    entry.info = ReadEntryRecord(bytes);
    int64_t packed_size = entry.info.packed_size;
    if (packed_size < 0 || position - packed_size < data_start) return false;
    entry.data_offset = position - packed_size;
    entries->push_back(entry);
    position -= packed_size + kEntryRecordSize;
  }
  if (position + kEntryRecordSize != data_start) return false;
  std::reverse(entries->begin(), entries->end());
  return true;
}

// Reads the entry's packed bytes from the archive, never past them. Reads
// go by position, so that entries of one open archive can be decoded on
// many threads at once.
struct PackedReader {
  HostFile file;
  int64_t offset = 0;
  int64_t left = 0;
};

size_t ReadPackedBytes(void* context, uint8_t* data, size_t size) {
  auto* packed = static_cast<PackedReader*>(context);
  size_t want = static_cast<size_t>(std::min<int64_t>(packed->left, static_cast<int64_t>(size)));
  size_t got = 0;
  if (want == 0 || !HostReadAt(packed->file, packed->offset, data, want, &got)) return 0;
  packed->offset += static_cast<int64_t>(got);
  packed->left -= static_cast<int64_t>(got);
  return got;
}

// Opens and locks the file the name leads to, waiting for any other command
// that changes it. When the name has come to lead to another file by the
// time the lock is held (a command before this one replaced or removed the
// archive), that file is locked instead.
Status OpenLocked(const std::string& path, ArchiveReader* reader) {
  for (;;) {
    reader->real_path = HostRealPath(path);
    if (reader->real_path.empty()) {
      if (HostProbeName(path) == HostNameKind::kNothing) {
        return Failure(StatusCode::kMissing, path);
      }
      // Created since the name was resolved: look again.
      if (!HostRealPath(path).empty()) continue;
      return Failure(StatusCode::kOpenFailed, path);
    }
    HostFile file;
    if (!HostOpenRead(reader->real_path, &file)) {
      // Gone since the name was resolved (an emptied archive removed): look again.
      if (HostProbeName(reader->real_path) == HostNameKind::kNothing) continue;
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

bool WriteToFile(void* context, const uint8_t* data, size_t size) {
  return HostWrite(*static_cast<const HostFile*>(context), data, size);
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
  if (!HostOpenRead(path, &file)) {
    Status status = Failure(StatusCode::kOpenFailed, path);
    if (HostProbeName(path) == HostNameKind::kNothing) status.code = StatusCode::kMissing;
    return status;
  }
  reader->file = file.handle;
  return Status{};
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
  HostFile file = FileOf(reader->file);
  uint8_t header_bytes[kArchiveHeaderSize] = {};
  if (!ReadAt(file, kDataStartAt, header_bytes + kDataStartAt, 4)) {
    Status status = Failure(StatusCode::kNoHeader, reader->path);
    status.offset = kDataStartAt;
    return status;
  }
  int32_t data_start = ReadArchiveHeader(header_bytes).data_start;
  int64_t file_size = 0;
  if (!HostFileSize(file, &file_size) ||
      !WalkRecords(file, file_size, data_start, &reader->entries)) {
    reader->entries.clear();
    return Failure(StatusCode::kDamaged, reader->path);
  }
  return status;
}

Status UnpackEntry(const ArchiveReader& reader, const Entry& entry, ByteSink replay,
                   ProgressSink progress) {
  PackedReader packed{FileOf(reader.file), entry.data_offset, entry.info.packed_size};
  return DecodeEntry(ByteSource{&packed, ReadPackedBytes},
                     static_cast<uint32_t>(entry.info.packed_size), entry.info.raw_size, replay,
                     progress);
}

Status UnpackEntryHeader(const ArchiveReader& reader, const Entry& entry, ByteSink replay) {
  PackedReader packed{FileOf(reader.file), entry.data_offset, entry.info.packed_size};
  return DecodeEntryHeader(ByteSource{&packed, ReadPackedBytes},
                           static_cast<uint32_t>(entry.info.packed_size), entry.info.raw_size,
                           replay);
}

Status ReadPackedData(const ArchiveReader& reader, const Entry& entry, ByteSink packed) {
  PackedReader source{FileOf(reader.file), entry.data_offset, entry.info.packed_size};
  uint8_t buffer[1 << 16];
  while (source.left > 0) {
    size_t got = ReadPackedBytes(&source, buffer, sizeof buffer);
    if (got == 0) return Failure(StatusCode::kReadFailed, reader.path);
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
  HostFile output;
  if (!OpenTempBeside(path, temp_path, &output)) return Failure(StatusCode::kTempFailed, path);
  Status status = UnpackEntry(reader, entry, ByteSink{&output, WriteToFile}, progress);
  if (!HostClose(&output) && status.ok()) {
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
  reader->entries.clear();
}

}  // namespace lpk::core
