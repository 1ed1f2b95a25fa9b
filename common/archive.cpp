/*
 * Reads and rebuilds archives laid out as a 12-byte header, then for each entry its packed data
 * followed by a 32-byte record. The directory comes from walking those records backwards from the
 * end of the file. A change runs LockArchive, BeginRewrite, the entry copies, then FinishRewrite
 * or AbandonRewrite, with UnlockArchive last. New bytes go through ArchiveOutput, which buffers
 * small writes and counts the total against the size limit.
 */
#include "common/archive.h"

#include <algorithm>
#include <cstring>

#include "common/console.h"
#include "common/paths.h"

namespace {

constexpr size_t kOutputBufferSize = 256 * 1024;

// Stores the low byte first whatever the host's byte order; the unsigned copy keeps the shifts
// well defined for negative values. -100 becomes 9C FF FF FF.
void Put32(uint8_t* bytes, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
}

void Put16(uint8_t* bytes, int16_t value) {
  uint16_t v = static_cast<uint16_t>(value);
  bytes[0] = static_cast<uint8_t>(v);
  bytes[1] = static_cast<uint8_t>(v >> 8);
}

int32_t Get32(const uint8_t* bytes) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  return static_cast<int32_t>(v);
}

int16_t Get16(const uint8_t* bytes) {
  return static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
}

// Seeks on each call, so callers need not track the file position; a short read counts as failure.
bool ReadExactly(const HostFile& file, int64_t offset, uint8_t* data, size_t size) {
  size_t got = 0;
  return HostSeek(file, offset) && HostRead(file, data, size, &got) && got == size;
}

// The records of an archive read from the end in large blocks: the chain
// runs backwards, each record's place given by the one after it, and most
// entries are small enough for many records to share one block. A record
// outside the block in hand brings in the block that ends with it.
constexpr int64_t kRecordBlockSize = 64 * 1024;

struct RecordBlocks {
  const HostFile* file = nullptr;
  int64_t start = 0;  // file offset of bytes[0]
  std::vector<uint8_t> bytes;
};

bool ReadRecordAt(RecordBlocks* blocks, int64_t position, uint8_t record[kEntryInfoSize]) {
  const int64_t end = position + kEntryInfoSize;
  const int64_t held_end = blocks->start + static_cast<int64_t>(blocks->bytes.size());
  if (position < blocks->start || end > held_end) {
    // For a record ending at 100000 the block covers 34464 to 100000, which leaves the records
    // before it at hand for the backward walk. Near the front the block starts at 0 and is
    // shorter.
    const int64_t start = std::max<int64_t>(0, end - kRecordBlockSize);
    blocks->bytes.resize(static_cast<size_t>(end - start));
    blocks->start = start;
    if (!ReadExactly(*blocks->file, start, blocks->bytes.data(), blocks->bytes.size())) {
      // Drops half-read bytes, so that a later call cannot take them for a record.
      blocks->bytes.clear();
      return false;
    }
  }
  std::memcpy(record, blocks->bytes.data() + (position - blocks->start), kEntryInfoSize);
  return true;
}

// Walks the records from the end of the file back to the data start. Every
// packed size must leave its data inside the entries, and the first entry
// must begin exactly at the data start; anything else is a damaged archive.
bool WalkRecords(const HostFile& archive, int64_t file_size, int32_t data_start,
                 Directory* directory) {
  if (data_start < kArchiveHeaderSize || data_start > file_size) return false;
  RecordBlocks blocks;
  blocks.file = &archive;
  int64_t position = file_size - kEntryInfoSize;
  while (position >= data_start) {
    uint8_t bytes[kEntryInfoSize];
    if (!ReadRecordAt(&blocks, position, bytes)) return false;
    DirectoryNode node;
    node.info = ReadEntryInfo(bytes);
    int64_t packed_size = node.info.packed_size;
    // Each pass steps back at least 32 bytes, so the loop ends. In a 144-byte file whose one entry
    // is packed to 100 bytes, the record is at 112, the data at 12, and position ends at -20.
    if (packed_size < 0 || position - packed_size < data_start) return false;
    node.data_offset = static_cast<int32_t>(position - packed_size);
    directory->push_back(node);
    position -= packed_size + kEntryInfoSize;
  }
  // In that example -20 + 32 gives 12, the data start, so the chain is whole. A file holding just
  // the 12-byte header passes too, with no entries.
  if (position + kEntryInfoSize != data_start) return false;
  std::reverse(directory->begin(), directory->end());
  return true;
}

}  // namespace

void WriteArchiveHeader(const ArchiveHeader& header, uint8_t bytes[kArchiveHeaderSize]) {
  Put32(bytes, header.version);
  Put32(bytes + 4, header.second_word);
  Put32(bytes + 8, header.data_start);
}

ArchiveHeader ReadArchiveHeader(const uint8_t bytes[kArchiveHeaderSize]) {
  ArchiveHeader header;
  header.version = Get32(bytes);
  header.second_word = Get32(bytes + 4);
  header.data_start = Get32(bytes + 8);
  return header;
}

// Puts each field at its fixed offset instead of copying the struct, whose padding and byte order
// depend on the host. ReadEntryInfo must use the same offsets.
void WriteEntryInfo(const EntryInfo& info, uint8_t bytes[kEntryInfoSize]) {
  std::memcpy(bytes, info.name, kStoredNameSize);
  Put32(bytes + 14, info.raw_size);
  Put32(bytes + 18, info.packed_size);
  Put16(bytes + 22, info.year);
  Put16(bytes + 24, info.month);
  Put16(bytes + 26, info.day);
  Put16(bytes + 28, info.hour);
  Put16(bytes + 30, info.minute);
}

EntryInfo ReadEntryInfo(const uint8_t bytes[kEntryInfoSize]) {
  EntryInfo info;
  std::memcpy(info.name, bytes, kStoredNameSize);
  info.raw_size = Get32(bytes + 14);
  info.packed_size = Get32(bytes + 18);
  info.year = Get16(bytes + 22);
  info.month = Get16(bytes + 24);
  info.day = Get16(bytes + 26);
  info.hour = Get16(bytes + 28);
  info.minute = Get16(bytes + 30);
  return info;
}

std::string EntryName(const EntryInfo& info) {
  return std::string(info.name, strnlen(info.name, kStoredNameSize));
}

void SetEntryName(EntryInfo* info, const std::string& name) {
  std::memset(info->name, 0, kStoredNameSize);
  // Copies at most 13 bytes, so the last byte stays zero from the memset; a 16-letter name loses
  // its last three.
  std::memcpy(info->name, name.data(), std::min(name.size(), size_t{kStoredNameSize - 1}));
}

bool VersionAllows(VersionUse use, int32_t version) {
  return use == VersionUse::kRead ? version <= kProgramVersion : version == kProgramVersion;
}

void ReportVersion(VersionUse use, int32_t version) {
  static const char* const kMessages[] = {
      "ERROR : Version %d.%02d cannot read version %d.%02d archives\n",
      "ERROR : Version %d.%02d cannot add files to a version %d.%02d archive\n",
      "ERROR : Version %d.%02d cannot delete files from a version %d.%02d archive\n",
  };
  // The messages stand in the order of VersionUse, whose value is the index. Version 100 prints as
  // 1.00.
  PrintError(kMessages[static_cast<int>(use)], kProgramVersion / 100, kProgramVersion % 100,
             version / 100, version % 100);
}

bool ReadVersion(const HostFile& archive, int32_t* version) {
  uint8_t bytes[4];
  if (!ReadExactly(archive, 0, bytes, sizeof bytes)) return false;
  *version = Get32(bytes);
  return true;
}

bool CheckVersion(const HostFile& archive, VersionUse use, const char* unreadable_message) {
  int32_t version = 0;
  if (!ReadVersion(archive, &version)) {
    PrintError("%s", unreadable_message);
    return false;
  }
  if (!VersionAllows(use, version)) {
    ReportVersion(use, version);
    return false;
  }
  return true;
}

bool ReadDirectory(const std::string& path, Directory* directory) {
  directory->clear();
  HostFile archive;
  if (!HostOpenRead(path, &archive)) {
    PrintError("ERROR : Reading structure of %s\n", path.c_str());
    return false;
  }
  bool ok = ReadDirectoryFrom(archive, path, directory);
  HostClose(&archive);
  return ok;
}

// The tests are chained so that the first failure prints its one message and skips the rest. The
// version is judged before the records, so a newer archive is reported as newer, not as damaged.
bool ReadDirectoryFrom(const HostFile& archive, const std::string& path, Directory* directory) {
  directory->clear();
  int32_t version = 0;
  uint8_t start_bytes[4];
  int64_t file_size = 0;
  bool ok = false;
  if (!ReadVersion(archive, &version)) {
    PrintError("ERROR : Reading header\n");
  } else if (!VersionAllows(VersionUse::kRead, version)) {
    ReportVersion(VersionUse::kRead, version);
  } else if (!ReadExactly(archive, 8, start_bytes, sizeof start_bytes)) {
    PrintError("ERROR : Reading header\n");
  } else if (!HostFileSize(archive, &file_size) ||
             !WalkRecords(archive, file_size, Get32(start_bytes), directory)) {
    PrintError("ERROR : Reading structure of %s\n", path.c_str());
  } else {
    ok = true;
  }
  // WalkRecords may have added entries before it met the damage.
  if (!ok) directory->clear();
  return ok;
}

void FreeDirectory(Directory* directory) {
  directory->clear();
  directory->shrink_to_fit();
}

void OutputStart(ArchiveOutput* output, HostFile file) {
  output->file = file;
  output->buffer.assign(kOutputBufferSize, 0);
  output->used = 0;
  output->written = 0;
  output->too_large = false;
}

void ReportOutputFailure(const ArchiveOutput& output, const std::string& archive_path,
                         const char* message) {
  if (output.too_large) {
    PrintError("ERROR : %s would grow past %lld bytes\n", archive_path.c_str(),
               static_cast<long long>(kLargestArchive));
  } else {
    PrintError("ERROR : %s\n", message);
  }
}

bool OutputFlush(ArchiveOutput* output) {
  if (output->used == 0) return true;
  bool ok = HostWrite(output->file, output->buffer.data(), output->used);
  // Emptied even when the write fails, so a later flush would find nothing to report: the caller
  // must stop at the first false.
  output->used = 0;
  return ok;
}

bool OutputWrite(ArchiveOutput* output, const uint8_t* data, size_t size) {
  if (output->written + static_cast<int64_t>(size) > kLargestArchive) {
    output->too_large = true;
    return false;
  }
  output->written += static_cast<int64_t>(size);
  // A block at least as large as the buffer bypasses it, after a flush that keeps the bytes in
  // order.
  if (size >= output->buffer.size()) {
    return OutputFlush(output) && HostWrite(output->file, data, size);
  }
  // With 200000 bytes held, 100000 more would pass 262144, so the held bytes go out first.
  if (output->used + size > output->buffer.size() && !OutputFlush(output)) return false;
  std::memcpy(output->buffer.data() + output->used, data, size);
  output->used += size;
  return true;
}

ByteSink OutputSink(ArchiveOutput* output) {
  ByteSink sink;
  // The sink keeps a bare pointer, so the output must stay in place for as long as the sink is
  // used.
  sink.context = output;
  sink.write = [](void* context, const uint8_t* data, size_t size) {
    return OutputWrite(static_cast<ArchiveOutput*>(context), data, size);
  };
  return sink;
}

bool OutputCopy(ArchiveOutput* output, const HostFile& source, int64_t offset, int64_t count) {
  if (output->written + count > kLargestArchive) {
    output->too_large = true;
    return false;
  }
  // HostCopyRange writes straight to the file, so the buffered bytes must go first or they would
  // land after the copied ones.
  if (!OutputFlush(output)) return false;
  output->written += count;
  return HostCopyRange(source, offset, output->file, count);
}

bool OutputClose(ArchiveOutput* output) {
  bool flushed = HostFileIsOpen(output->file) && OutputFlush(output);
  bool closed = HostClose(&output->file);
  output->buffer.clear();
  output->buffer.shrink_to_fit();
  return flushed && closed;
}


namespace {

// The temporary file in the directory of path; *temp receives its name.
bool MakeTempName(const std::string& path, std::string* temp) {
  PathParts parts = SplitPath(path);
  // The archive's own directory is used because a rename cannot cross file systems.
  return HostMakeTempFile(parts.drive + parts.directory, temp);
}

}  // namespace

bool OpenTempBeside(const std::string& path, std::string* temp_path, HostFile* file) {
  temp_path->clear();
  if (MakeTempName(path, temp_path) && HostOpenWrite(*temp_path, file)) return true;
  // A name here means the file was made but could not be opened, so it is removed again.
  if (!temp_path->empty()) HostDeleteFile(*temp_path);
  temp_path->clear();
  return false;
}

bool CopyBytes(const HostFile& source, ArchiveOutput* output, int32_t start, int32_t count) {
  return OutputCopy(output, source, start, count);
}

LockResult LockArchive(const std::string& path, LockedArchive* archive) {
  archive->path = path;
  for (;;) {
    archive->real_path = HostRealPath(path);
    if (archive->real_path.empty()) {
      if (HostProbeName(path) == HostNameKind::kNothing) return LockResult::kMissing;
      // Created since the name was resolved: look again.
      if (!HostRealPath(path).empty()) continue;
      return LockResult::kUnopenable;
    }
    if (!HostOpenRead(archive->real_path, &archive->file)) {
      // Gone since the name was resolved (an emptied archive removed): look again.
      if (HostProbeName(archive->real_path) == HostNameKind::kNothing) continue;
      return LockResult::kUnopenable;
    }
    if (!HostLockFile(archive->file)) {
      HostClose(&archive->file);
      return LockResult::kUnopenable;
    }
    // While this command waited for the lock, another may have put a new file under the name,
    // leaving this descriptor on the replaced one. Both the file and the resolved name must still
    // match; otherwise the lock is dropped and the search starts over.
    if (HostIsSameFile(archive->file, archive->real_path) &&
        HostRealPath(path) == archive->real_path) {
      return LockResult::kLocked;
    }
    HostClose(&archive->file);
  }
}

void UnlockArchive(LockedArchive* archive) { HostClose(&archive->file); }

// The rewrite borrows the archive's descriptor, so the archive must stay locked until the rewrite
// is finished or abandoned. The gathered run is not reset here: pass a fresh ArchiveRewrite.
bool BeginRewrite(const LockedArchive& archive, ArchiveRewrite* rewrite) {
  rewrite->archive_path = archive.path;
  rewrite->target_path = archive.real_path;
  rewrite->source = archive.file;
  rewrite->temp_path.clear();
  HostFile temp;
  if (!OpenTempBeside(archive.real_path, &rewrite->temp_path, &temp)) {
    PrintError("ERROR : Creating temp file\n");
    return false;
  }
  uint8_t header[kArchiveHeaderSize];
  // The defaults give version 100 and data start 12; the old header is not carried over, whatever
  // data start it had.
  WriteArchiveHeader(ArchiveHeader{}, header);
  OutputStart(&rewrite->output, temp);
  if (!OutputWrite(&rewrite->output, header, sizeof header)) {
    PrintError("ERROR : Creating temp file\n");
    AbandonRewrite(rewrite);
    return false;
  }
  return true;
}

bool FlushCopies(ArchiveRewrite* rewrite) {
  const int64_t size = rewrite->run_size;
  // Cleared before the copy, so a failed run is not tried again.
  rewrite->run_size = 0;
  if (size == 0 || OutputCopy(&rewrite->output, rewrite->source, rewrite->run_offset, size)) {
    return true;
  }
  ReportOutputFailure(rewrite->output, rewrite->archive_path, "Creating temp file");
  return false;
}

bool CopyEntry(ArchiveRewrite* rewrite, const DirectoryNode& node) {
  const int64_t size = int64_t{node.info.packed_size} + kEntryInfoSize;
  // A run that would pass the largest archive is copied as it stands, so
  // that the refusal comes with the entry that passes it.
  const bool joins = rewrite->run_size != 0 &&
                     rewrite->run_offset + rewrite->run_size == node.data_offset &&
                     rewrite->output.written + rewrite->run_size + size <= kLargestArchive;
  // An entry at 12 packed to 100 bytes ends at 144 with its record. One that starts at 144 joins
  // it and both go out in one copy; if the entry between was left out, the offsets do not meet and
  // a new run begins.
  if (!joins) {
    if (!FlushCopies(rewrite)) return false;
    rewrite->run_offset = node.data_offset;
  }
  rewrite->run_size += size;
  // Copying now makes OutputCopy refuse the run and set too_large, so the message names the size
  // limit.
  if (rewrite->output.written + rewrite->run_size > kLargestArchive) return FlushCopies(rewrite);
  return true;
}

bool CopyEntryFrom(ArchiveRewrite* rewrite, const HostFile& source, const DirectoryNode& node) {
  // Gathered entries go out first, or this one would land ahead of them.
  if (!FlushCopies(rewrite)) return false;
  if (CopyBytes(source, &rewrite->output, node.data_offset,
                node.info.packed_size + kEntryInfoSize)) {
    return true;
  }
  ReportOutputFailure(rewrite->output, rewrite->archive_path, "Creating temp file");
  return false;
}

bool RewriteIsEmpty(const ArchiveRewrite& rewrite) {
  // Gathered entries are not yet counted in written, so both values are needed.
  return rewrite.run_size == 0 && rewrite.output.written == kArchiveHeaderSize;
}

// The order matters: the gathered run is copied, the close writes out the buffer's tail, and only
// a complete file replaces the old archive. Each failure path deletes the temporary file, so the
// caller has just the lock to release. The lock outlasts the replacement, which lets a waiting
// LockArchive notice the new file.
bool FinishRewrite(ArchiveRewrite* rewrite) {
  if (!FlushCopies(rewrite)) {
    AbandonRewrite(rewrite);
    return false;
  }
  if (!OutputClose(&rewrite->output)) {
    PrintError("ERROR : Creating temp file\n");
    HostDeleteFile(rewrite->temp_path);
    return false;
  }
  if (!HostReplaceFile(rewrite->temp_path, rewrite->target_path)) {
    PrintError("ERROR : Unable to replace %s\n", rewrite->archive_path.c_str());
    HostDeleteFile(rewrite->temp_path);
    return false;
  }
  return true;
}

void AbandonRewrite(ArchiveRewrite* rewrite) {
  // The result is ignored because the file is deleted next.
  OutputClose(&rewrite->output);
  if (!rewrite->temp_path.empty()) HostDeleteFile(rewrite->temp_path);
}
