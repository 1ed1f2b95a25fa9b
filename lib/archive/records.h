// The archive's header and entry record as bytes, and the reads and the
// status every archive call shares.
#pragma once

#include <cstdint>

#include "lpk/archive.h"
#include "platform/host.h"

namespace lpk::core {

using namespace lpk::host;

struct ArchiveHeader {
  int32_t version = kArchiveVersion;
  int32_t second_word = -kArchiveVersion;
  int32_t data_start = kArchiveHeaderSize;
};

void WriteArchiveHeader(const ArchiveHeader& header, uint8_t bytes[kArchiveHeaderSize]);
ArchiveHeader ReadArchiveHeader(const uint8_t bytes[kArchiveHeaderSize]);
void WriteEntryRecord(const EntryInfo& info, uint8_t bytes[kEntryRecordSize]);
EntryInfo ReadEntryRecord(const uint8_t bytes[kEntryRecordSize]);

// Reads exactly size bytes at offset.
bool ReadAt(const HostFile& file, int64_t offset, uint8_t* data, size_t size);

// A failure of code about the file at path, with the system's last error.
Status Failure(StatusCode code, const std::string& path);

inline HostFile FileOf(intptr_t handle) { return HostFile{handle}; }

// Creates a temporary file in the folder of path, where it can be renamed
// over path in one step, and opens it for writing; *temp_path receives its
// name. On failure nothing is left behind.
bool OpenTempBeside(const std::string& path, std::string* temp_path, HostFile* file);

}  // namespace lpk::core
