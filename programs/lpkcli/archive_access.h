// An archive opened through the library, with what lpk shows of each entry,
// and the words lpk uses for every status the library and the codec return.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lpk/archive.h"
#include "lpk/io.h"
#include "lpk/status.h"

namespace lpkcli {

struct ArchiveEntry {
  lpk::core::Entry source;  // as the library gave it
  lpk::core::EntryInfo info;
  std::string name;   // the stored name
  std::string shown;  // the stored name safe to print
  int64_t data_offset = 0;
};

struct ArchiveView {
  std::string path;
  lpk::core::ArchiveReader reader;
  int32_t version = 0;
  std::vector<ArchiveEntry> entries;
};

// Opens the archive and reads its directory; false with *cause set. With
// lpk::core::OpenMode::kChange the archive must also be of the version that can
// be changed, and no other command changes it until CloseArchive.
// *code (when not null) receives the library's status code.
bool OpenArchive(const std::string& path, lpk::core::OpenMode mode, ArchiveView* view, std::string* cause,
                 lpk::core::StatusCode* code = nullptr);
void CloseArchive(ArchiveView* view);

// Decodes the entry into sink; may be called on many threads at once.
lpk::core::Status DecodeArchiveEntry(const ArchiveView& view, const ArchiveEntry& entry,
                               lpk::core::ByteSink sink);
// Decodes only the entry's preamble and header block into sink.
lpk::core::Status DecodeArchiveHeader(const ArchiveView& view, const ArchiveEntry& entry,
                                lpk::core::ByteSink sink);

// What went wrong, in lpk's words: the system's text where the system
// failed, else what the library found.
std::string CauseOf(const lpk::core::Status& status);
// A decoder status that means the packed data is damaged (not a failed
// read or write).
bool IsDamage(const lpk::core::Status& status);

// A stored name safe to print: bytes outside printable ASCII become "?".
std::string PrintableName(const std::string& name);

}  // namespace lpkcli
