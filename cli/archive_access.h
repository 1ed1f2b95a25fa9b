// An archive opened for reading: its directory, read once through one
// descriptor, and the decoding of any entry through that same descriptor
// (safe from many threads at once).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/stream.h"
#include "common/archive.h"
#include "cli/codec_calls.h"
#include "platform/host.h"

namespace cli {

struct ArchiveEntry {
  EntryInfo info;
  std::string name;   // the stored name as text
  std::string shown;  // the stored name safe to print
  int64_t data_offset = 0;
};

struct ArchiveView {
  std::string path;
  HostFile file;
  int32_t version = 0;
  std::vector<ArchiveEntry> entries;
};

// False with *cause set when the archive cannot be opened (the system's
// text), is too short, has a newer version, or its directory does not chain
// from the end of the file back to its first entry.
bool OpenArchive(const std::string& path, ArchiveView* view, std::string* cause);
void CloseArchive(ArchiveView* view);

// Decodes the entry into sink.
// A failed read of the archive itself is a kSourceFailed with the system's
// text.
CodecOutcome DecodeArchiveEntry(const ArchiveView& view, const ArchiveEntry& entry,
                                ByteSink sink);

}  // namespace cli
