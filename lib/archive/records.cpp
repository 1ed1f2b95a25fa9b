/*
 * Turns the archive's header and entry records into little-endian bytes and back, and holds small
 * file helpers that the reader and the writer share. The conversions check no value: a negative or
 * oversized packed size passes through here and is refused by the reader's walk over the records.
 */
#include "archive/records.h"

#include <cstring>

#include "codec/endian.h"
#include "lpk/names.h"

namespace lpk::core {

using namespace lpk::host;

namespace {

// Record field offsets: the name, then the sizes and the time of packing.
constexpr int kRawSizeAt = 14;
constexpr int kPackedSizeAt = 18;
constexpr int kYearAt = 22;
constexpr int kTimeFields = 5;  // year, month, day, hour, minute: 16 bits each

int32_t Get32(const uint8_t* bytes) { return static_cast<int32_t>(LoadLe32(bytes)); }
int16_t Get16(const uint8_t* bytes) { return static_cast<int16_t>(LoadLe16(bytes)); }
void Put32(uint8_t* bytes, int32_t value) { StoreLe32(bytes, static_cast<uint32_t>(value)); }
void Put16(uint8_t* bytes, int16_t value) { StoreLe16(bytes, static_cast<uint16_t>(value)); }

}  // namespace

void WriteArchiveHeader(const ArchiveHeader& header, uint8_t bytes[kArchiveHeaderSize]) {
  Put32(bytes, header.version);
  Put32(bytes + 4, header.second_word);
  Put32(bytes + 8, header.data_start);
}

// Must go on accepting a partly filled buffer: the reader calls it with just the version read, and
// again with just the data start, the other bytes zero.
ArchiveHeader ReadArchiveHeader(const uint8_t bytes[kArchiveHeaderSize]) {
  ArchiveHeader header;
  header.version = Get32(bytes);
  header.second_word = Get32(bytes + 4);
  header.data_start = Get32(bytes + 8);
  return header;
}

void WriteEntryRecord(const EntryInfo& info, uint8_t bytes[kEntryRecordSize]) {
  std::memset(bytes, 0, kStoredNameField);
  // At least one zero byte stays after the name, as a longer one is cut.
  std::memcpy(bytes, info.name.data(), std::min(info.name.size(), size_t{kStoredNameField - 1}));
  Put32(bytes + kRawSizeAt, info.raw_size);
  Put32(bytes + kPackedSizeAt, info.packed_size);
  const int16_t time[kTimeFields] = {info.year, info.month, info.day, info.hour, info.minute};
  // The minute, i = 4, lands at 22 + 2 * 4 = 30.
  for (int i = 0; i < kTimeFields; ++i) Put16(bytes + kYearAt + 2 * i, time[i]);
}

EntryInfo ReadEntryRecord(const uint8_t bytes[kEntryRecordSize]) {
  EntryInfo info;
  const char* name = reinterpret_cast<const char*>(bytes);
  // A name may fill the whole field with no zero after it, so the search stops at the field's
  // width.
  info.name = std::string_view(name, strnlen(name, kStoredNameField));
  info.raw_size = Get32(bytes + kRawSizeAt);
  info.packed_size = Get32(bytes + kPackedSizeAt);
  int16_t* time[kTimeFields] = {&info.year, &info.month, &info.day, &info.hour, &info.minute};
  for (int i = 0; i < kTimeFields; ++i) *time[i] = Get16(bytes + kYearAt + 2 * i);
  return info;
}

bool ReadAt(const HostFile& file, int64_t offset, uint8_t* data, size_t size) {
  size_t got = 0;
  // A read cut short by the file's end counts as a failure too.
  return HostReadAt(file, offset, data, size, &got) && got == size;
}

bool OpenTempBeside(const std::string& path, std::string* temp_path, HostFile* file) {
  // For "C:\a\b.lpk" the folder is "C:\a\".
  PathParts parts = SplitPath(path);
  temp_path->clear();
  return HostMakeTempFile(parts.drive + parts.directory, temp_path, file);
}

Status Failure(StatusCode code, const std::string& path) {
  Status status;
  status.code = code;
  status.path = path;
  // Call this before any cleanup, since a later system call can overwrite the last error.
  status.os_error = HostLastError();
  return status;
}

}  // namespace lpk::core
