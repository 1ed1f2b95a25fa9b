// The directory reader on arbitrary archive bytes. Whatever the bytes, the
// reader must end, read nothing outside the file, and hand back only nodes
// whose packed data and record lie inside the file, one after another from
// the data start to the end.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "lpk/archive.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

std::string archive_path;

void WriteArchive(const uint8_t* data, size_t size) {
  int fd = open(archive_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) fuzz::Fail("cannot write the archive file");
  while (size != 0) {
    ssize_t put = write(fd, data, size);
    if (put <= 0) fuzz::Fail("cannot write the archive file");
    data += put;
    size -= size_t(put);
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  archive_path = std::string(base) + "/lappak-fuzz-" + std::to_string(getpid()) + ".lpk";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (archive_path.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
  WriteArchive(data, size);
  lpk::core::ArchiveReader reader;
  if (!lpk::core::OpenArchive(archive_path, lpk::core::OpenMode::kRead, &reader).ok()) {
    fuzz::Fail("cannot open the archive file");
  }
  bool ok = lpk::core::ReadEntries(&reader).ok();
  if (!ok && !reader.entries.empty()) fuzz::Fail("a failed read left entries in the directory");
  if (ok) {
    if (size < size_t(lpk::core::kArchiveHeaderSize))
      fuzz::Fail("accepted an archive shorter than its header");
    int64_t expected_offset = fuzz::Le32(data + 8);
    for (const lpk::core::Entry& entry : reader.entries) {
      if (entry.info.packed_size < 0) fuzz::Fail("accepted a negative packed size");
      if (entry.data_offset != expected_offset) fuzz::Fail("entries do not follow one another");
      expected_offset = entry.data_offset + entry.info.packed_size + lpk::core::kEntryRecordSize;
      if (expected_offset > int64_t(size)) fuzz::Fail("an entry reaches past the end of the file");
      if (entry.data_offset < lpk::core::kArchiveHeaderSize)
        fuzz::Fail("an entry starts inside the header");
    }
    if (expected_offset != int64_t(size))
      fuzz::Fail("the entries do not end at the end of the file");
  }
  lpk::core::CloseArchive(&reader);
  unlink(archive_path.c_str());
  return 0;
}
