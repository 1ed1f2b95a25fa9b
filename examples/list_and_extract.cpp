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
int Fail(const char* what, const lpk::Status& status) {
  std::fprintf(stderr, "list_and_extract: %s: %s (status %d, os error %d)\n", what,
               status.path.c_str(), static_cast<int>(status.code), status.os_error);
  return 1;
}

bool WriteToStream(void* context, const uint8_t* data, size_t size) {
  return std::fwrite(data, 1, size, static_cast<std::FILE*>(context)) == size;
}

void List(const lpk::ArchiveReader& archive) {
  for (const lpk::Entry& entry : archive.entries) {
    const lpk::EntryInfo& info = entry.info;
    std::printf("%-12s %10" PRId32 " %10" PRId32 "  %04d-%02d-%02d %02d:%02d\n", info.name.c_str(),
                info.raw_size, info.packed_size, info.year, info.month, info.day, info.hour,
                info.minute);
  }
}

const lpk::Entry* Find(const lpk::ArchiveReader& archive, const std::string& argument) {
  const std::string name = lpk::StoredNameFor(argument);
  for (const lpk::Entry& entry : archive.entries) {
    if (lpk::SameStoredName(entry.info.name, name)) return &entry;
  }
  return nullptr;
}

int Extract(const lpk::ArchiveReader& archive, const lpk::Entry& entry, const char* output) {
  lpk::Status status;
  if (output != nullptr) {
    // The library writes beside the file and renames it into place whole.
    status = lpk::UnpackEntryToFile(archive, entry, output, lpk::ProgressSink{});
  } else {
    status =
        lpk::UnpackEntry(archive, entry, lpk::ByteSink{stdout, WriteToStream}, lpk::ProgressSink{});
    if (std::fflush(stdout) != 0 && status.ok()) status.code = lpk::StatusCode::kWriteFailed;
  }
  return status.ok() ? 0 : Fail("cannot extract", status);
}

int Run(int argc, char** argv) {
  lpk::ArchiveReader archive;
  const std::string path = lpk::WithDefaultExtension(argv[1], lpk::kArchiveExtension);
  lpk::Status status = lpk::OpenArchive(path, lpk::OpenMode::kRead, &archive);
  if (!status.ok()) return Fail("cannot open", status);
  status = lpk::ReadEntries(&archive);
  if (!status.ok()) {
    lpk::CloseArchive(&archive);
    return Fail("cannot read the entries of", status);
  }
  int result = 0;
  if (argc == 2) {
    List(archive);
  } else if (const lpk::Entry* entry = Find(archive, argv[2])) {
    result = Extract(archive, *entry, argc == 4 ? argv[3] : nullptr);
  } else {
    std::fprintf(stderr, "list_and_extract: %s: no entry %s\n", path.c_str(), argv[2]);
    result = 1;
  }
  lpk::CloseArchive(&archive);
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
