// An archive opened through the library, with what lpk shows of each entry,
// and the words lpk uses for every status the library and the codec return.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "lpk/archive.h"
#include "lpk/io.h"
#include "lpk/status.h"
#include "platform/host.h"

namespace lpkcli {

struct ArchiveEntry {
  lpk::core::Entry source;  // as the library gave it
  lpk::core::EntryInfo info;
  std::string name;   // the stored name
  std::string shown;  // the stored name safe to print
  int64_t data_offset = 0;
};

struct AccessView {
  std::string path;
  lpk::core::ArchiveReader reader;
  int32_t version = 0;
  std::vector<ArchiveEntry> entries;
};

// Opens the archive and reads its directory; false with *cause set. With
// lpk::core::OpenMode::kChange the archive must also be of the version that can
// be changed, and no other command changes it until CloseArchive.
// *code (when not null) receives the library's status code.
bool OpenArchive(const std::string& path, lpk::core::OpenMode mode, AccessView* view,
                 std::string* cause, lpk::core::StatusCode* code = nullptr);
void CloseArchive(AccessView* view);

// Decodes the entry into sink; may be called on many threads at once.
lpk::core::Status DecodeArchiveEntry(const AccessView& view, const ArchiveEntry& entry,
                                     lpk::core::ByteSink sink);
// Decodes only the entry's preamble and header block into sink.
lpk::core::Status DecodeArchiveHeader(const AccessView& view, const ArchiveEntry& entry,
                                      lpk::core::ByteSink sink);

// What went wrong, in lpk's words: the system's text where the system
// failed, else what the library found.
std::string CauseOf(const lpk::core::Status& status);
// A decoder status that means the packed data is damaged (not a failed
// read or write).
bool IsDamage(const lpk::core::Status& status);

// A stored name safe to print: bytes outside printable ASCII become "?".
std::string PrintableName(const std::string& name);

// Reads a file from its current position.
struct FileReader {
  const lpk::host::HostFile* file = nullptr;
  bool failed = false;
  std::string error;
  std::atomic<int64_t>* counter = nullptr;
};
lpk::core::ByteSource SourceOf(FileReader* reader);

// Writes to an open file; a null file takes and drops every byte (testing).
struct FileWriter {
  const lpk::host::HostFile* file = nullptr;
  int64_t written = 0;
  bool failed = false;
  std::string error;
  std::atomic<int64_t>* counter = nullptr;
};
lpk::core::ByteSink SinkOf(FileWriter* writer);

// Opens the archive or reports why not.
bool OpenOrReport(const std::string& path, AccessView* view);
// The entries that the name patterns select, as lpkcli::SelectEntries.
std::vector<size_t> SelectEntries(const AccessView& view, const std::vector<std::string>& patterns,
                                  bool* all_found);
// "a.lpk: race1.rpl", the subject of a message about an entry.
std::string EntrySubject(const AccessView& view, const ArchiveEntry& entry);

}  // namespace lpkcli
