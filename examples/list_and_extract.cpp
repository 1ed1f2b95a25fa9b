// A program of another project that uses the installed lpk library through
// its public headers only: lists an archive, and gives back one replay.
//
//   list_and_extract ARCHIVE                 lists the entries
//   list_and_extract ARCHIVE ENTRY           writes the replay to standard output
//   list_and_extract ARCHIVE ENTRY OUTPUT    writes the replay to the file OUTPUT
//
// Exit status 0 on success, 1 on a failure, 2 on a usage error.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "lpk/archive.h"
#include "lpk/names.h"

namespace {

// The library leaves the wording to its callers; this one is terse.
int Fail(const char* what, const lpk::core::Status& status) {
  std::fprintf(stderr, "list_and_extract: %s: %s (status %d, os error %d)\n", what,
               status.path.c_str(), static_cast<int>(status.code), status.os_error);
  return 1;
}

bool WriteToStream(void* context, const uint8_t* data, size_t size) {
  return std::fwrite(data, 1, size, static_cast<std::FILE*>(context)) == size;
}

void List(const lpk::core::ArchiveReader& archive) {
  for (const lpk::core::Entry& entry : archive.entries) {
    const lpk::core::EntryInfo& info = entry.info;
    std::printf("%-12s %10" PRId32 " %10" PRId32 "  %04d-%02d-%02d %02d:%02d\n", info.name.c_str(),
                info.raw_size, info.packed_size, info.year, info.month, info.day, info.hour,
                info.minute);
  }
}

const lpk::core::Entry* Find(const lpk::core::ArchiveReader& archive, const std::string& argument) {
  const std::string name = lpk::core::StoredNameFor(argument);
  for (const lpk::core::Entry& entry : archive.entries) {
    if (lpk::core::SameStoredName(entry.info.name, name)) return &entry;
  }
  return nullptr;
}

int Extract(const lpk::core::ArchiveReader& archive, const lpk::core::Entry& entry, const char* output) {
  lpk::core::Status status;
  if (output != nullptr) {
    // The library writes beside the file and renames it into place whole.
    status = lpk::core::UnpackEntryToFile(archive, entry, output, lpk::core::ProgressSink{});
  } else {
    status =
        lpk::core::UnpackEntry(archive, entry, lpk::core::ByteSink{stdout, WriteToStream}, lpk::core::ProgressSink{});
    if (std::fflush(stdout) != 0 && status.ok()) status.code = lpk::core::StatusCode::kWriteFailed;
  }
  return status.ok() ? 0 : Fail("cannot extract", status);
}

int Run(int argc, char** argv) {
  lpk::core::ArchiveReader archive;
  const std::string path = lpk::core::WithDefaultExtension(argv[1], lpk::core::kArchiveExtension);
  lpk::core::Status status = lpk::core::OpenArchive(path, lpk::core::OpenMode::kRead, &archive);
  if (!status.ok()) return Fail("cannot open", status);
  status = lpk::core::ReadEntries(&archive);
  if (!status.ok()) {
    lpk::core::CloseArchive(&archive);
    return Fail("cannot read the entries of", status);
  }
  int result = 0;
  if (argc == 2) {
    List(archive);
  } else if (const lpk::core::Entry* entry = Find(archive, argv[2])) {
    result = Extract(archive, *entry, argc == 4 ? argv[3] : nullptr);
  } else {
    std::fprintf(stderr, "list_and_extract: %s: no entry %s\n", path.c_str(), argv[2]);
    result = 1;
  }
  lpk::core::CloseArchive(&archive);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: list_and_extract ARCHIVE [ENTRY [OUTPUT]]\n");
    return 2;
  }
  return Run(argc, argv);
}
