// The archive writer as the update's commit uses it: an archive built in
// memory is the file's byte for byte, and entries copied from a reader
// over a source arrive whole, or fail as the source's failure.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lpk/archive.h"
#include "test_util.h"

namespace {

using namespace capi_test;
using lpk::core::ArchiveReader;
using lpk::core::ArchiveWriter;
using lpk::core::Committed;
using lpk::core::StatusCode;

// The archive's bytes behind an ArchiveSource; a read that reaches
// fail_from or beyond fails with EIO.
struct HeldArchive {
  // Borrowed, not owned: the vector must outlive every reader opened over this source.
  const Bytes* bytes = nullptr;
  // The default lets every read through, so a test has to lower it to make reads fail.
  int64_t fail_from = INT64_MAX;
};

// Returns 0 or an errno value and reports the count through got, which is zeroed first so that a
// failure or a read past the end leaves no stale count.
int ReadHeldAt(void* context, int64_t offset, void* data, size_t size, size_t* got) {
  auto* held = static_cast<HeldArchive*>(context);
  *got = 0;
  // The end of the requested range is what counts. With fail_from at 1000, 100 bytes at offset 900
  // still succeed, while 101 bytes there fail as a whole, with nothing delivered.
  if (offset + static_cast<int64_t>(size) > held->fail_from) return EIO;
  // Reading at or past the end is success with zero bytes. Returning here also keeps the unsigned
  // subtraction below from wrapping.
  if (offset >= static_cast<int64_t>(held->bytes->size())) return 0;
  *got = std::min(size, held->bytes->size() - static_cast<size_t>(offset));
  std::memcpy(data, held->bytes->data() + offset, *got);
  return 0;
}

// Call it after a successful commit. The buffer becomes the caller's and is released with free
// once copied; a null buffer of size 0 gives an empty vector.
Bytes Taken(ArchiveWriter* writer) {
  void* data = nullptr;
  size_t size = 0;
  lpk::core::TakeArchiveMemory(writer, &data, &size);
  Bytes bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  std::free(data);
  return bytes;
}

// Replays of frames that pack poorly, so that a run of copied entries is
// larger than the writer's buffer and crosses it.
Bytes LargeReplay(uint64_t seed) {
  GeneratorOptions options;
  options.seed = seed;
  options.profile = ReplayProfile::kRandom;
  options.bytes = 400 * 1024;
  Bytes bytes;
  std::string error;
  // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns void.
  EXPECT_TRUE(GenerateReplayBytes(options, &bytes, &error)) << error;
  return bytes;
}

class MemoryWriter : public TestFolder {
 protected:
  void SetUp() override {
    TestFolder::SetUp();
    archive_ = PathOf("season.lpk");
    // Large and small replays alternate, so leaving out the second entry still leaves large data
    // on both sides of the gap.
    MakeArchive(archive_, {{"one.rpl", LargeReplay(1)},
                           {"two.rpl", Replay(2)},
                           {"three.rpl", LargeReplay(3)},
                           {"four.rpl", Replay(4)}});
    bytes_ = ReadFile(archive_);
    held_.bytes = &bytes_;
  }

  // Opens the held bytes and reads their directory, so that the tests can index reader->entries
  // straight away.
  void OpenSource(ArchiveReader* reader) {
    // The source keeps the address of held_, so a later change to fail_from affects a reader that
    // is already open. The name given to OpenArchiveSource below is the path a failed read
    // reports.
    lpk::core::ArchiveSource source{&held_, ReadHeldAt, static_cast<int64_t>(bytes_.size())};
    ASSERT_TRUE(lpk::core::OpenArchiveSource(source, "held.lpk", reader).ok());
    ASSERT_TRUE(lpk::core::ReadEntries(reader).ok());
  }

  // Every entry but the second copied, then a new one added.
  void Rewrite(ArchiveWriter* writer, const ArchiveReader& reader) {
    // Skipping index 1 splits the copies into entry 0 alone and the neighbours 2 and 3.
    for (size_t i : {0, 2, 3}) {
      ASSERT_TRUE(lpk::core::CopyEntry(writer, reader, reader.entries[i]).ok());
    }
    Bytes five = Replay(5);
    lpk::core::MemorySource memory{five.data(), five.size(), 0};
    lpk::core::EntryInfo added;
    ASSERT_TRUE(lpk::core::AddReplay(writer, Named("five.rpl"), lpk::core::SourceOf(&memory),
                                     static_cast<int64_t>(five.size()), lpk::core::ProgressSink{},
                                     &added)
                    .ok());
  }

  std::string archive_;
  Bytes bytes_;
  HeldArchive held_;
};

// Rewrites the same archive three times: in memory from a file reader, in memory from a source
// reader, and on the file itself. All three results must be equal.
TEST_F(MemoryWriter, BuildsInMemoryWhatItWritesToTheFile) {
  ArchiveReader from_file;
  ASSERT_TRUE(lpk::core::OpenArchive(archive_, lpk::core::OpenMode::kChange, &from_file).ok());
  ASSERT_TRUE(lpk::core::ReadEntries(&from_file).ok());
  ArchiveReader from_source;
  OpenSource(&from_source);

  Bytes in_memory[2];
  const ArchiveReader* readers[2] = {&from_file, &from_source};
  for (int i = 0; i < 2; ++i) {
    ArchiveWriter writer;
    ASSERT_TRUE(lpk::core::BeginRewriteInMemory(*readers[i], false, &writer).ok());
    Rewrite(&writer, *readers[i]);
    // Starts at a value the commit must overwrite, so the check for kReplaced cannot pass by
    // leaving it alone.
    Committed committed = Committed::kCreated;
    ASSERT_TRUE(lpk::core::CommitArchive(&writer, &committed).ok());
    EXPECT_EQ(committed, Committed::kReplaced);
    in_memory[i] = Taken(&writer);
  }
  EXPECT_EQ(in_memory[0], in_memory[1]);
  // Has to come before the rewrite on the file below, which replaces these bytes.
  EXPECT_EQ(ReadFile(archive_), bytes_);  // nothing was written beside it

  ArchiveWriter on_file;
  ASSERT_TRUE(lpk::core::BeginRewrite(from_file, false, &on_file).ok());
  Rewrite(&on_file, from_file);
  // The outcome pointer may be null when the caller does not need it. The reader stays open until
  // the commit is done, as the copied entries come from it.
  ASSERT_TRUE(lpk::core::CommitArchive(&on_file, nullptr).ok());
  lpk::core::CloseArchive(&from_file);
  lpk::core::CloseArchive(&from_source);
  EXPECT_EQ(ReadFile(archive_), in_memory[0]);
  // The finished rewrite leaves no temporary file in the folder.
  EXPECT_EQ(Files(), std::vector<std::string>{"season.lpk"});
}

TEST_F(MemoryWriter, AnEmptiedArchiveInMemoryIsNoBytes) {
  ArchiveReader reader;
  OpenSource(&reader);
  ArchiveWriter writer;
  // The flag is true here, and with no entry copied or added the commit reports kRemoved instead
  // of kReplaced.
  ASSERT_TRUE(lpk::core::BeginRewriteInMemory(reader, true, &writer).ok());
  Committed committed = Committed::kCreated;
  ASSERT_TRUE(lpk::core::CommitArchive(&writer, &committed).ok());
  EXPECT_EQ(committed, Committed::kRemoved);
  EXPECT_TRUE(Taken(&writer).empty());
}

TEST_F(MemoryWriter, EntriesCopiedFromASourceIntoAFileArriveWhole) {
  ArchiveReader reader;
  OpenSource(&reader);
  const std::string copy = PathOf("copy.lpk");
  ArchiveWriter writer;
  ASSERT_TRUE(lpk::core::BeginNewArchive(copy, &writer).ok());
  for (const lpk::core::Entry& entry : reader.entries) {
    ASSERT_TRUE(lpk::core::CopyEntry(&writer, reader, entry).ok());
  }
  ASSERT_TRUE(lpk::core::CommitArchive(&writer, nullptr).ok());
  // Copying every entry in archive order reproduces the original exactly, directory included.
  EXPECT_EQ(ReadFile(copy), bytes_);
  lpk::core::CloseArchive(&reader);
}

TEST_F(MemoryWriter, AFailedReadOfTheSourceIsTheSourcesFailure) {
  for (bool in_memory : {false, true}) {
    SCOPED_TRACE(in_memory ? "into memory" : "into a file");
    ArchiveReader reader;
    OpenSource(&reader);
    // Past the directory's reads: the third entry's data fails.
    held_.fail_from = reader.entries[2].data_offset + 100;
    ArchiveWriter writer;
    ASSERT_TRUE((in_memory ? lpk::core::BeginNewArchiveInMemory("copy.lpk", &writer)
                           : lpk::core::BeginNewArchive(PathOf("copy.lpk"), &writer))
                    .ok());
    lpk::core::Status status;
    for (const lpk::core::Entry& entry : reader.entries) {
      status = lpk::core::CopyEntry(&writer, reader, entry);
      if (!status.ok()) break;
    }
    // A copy may succeed before its bytes have been read, so a failure that no CopyEntry reported
    // is still accepted from the commit.
    if (status.ok()) status = lpk::core::CommitArchive(&writer, nullptr);
    EXPECT_EQ(status.code, StatusCode::kReadFailed);
    // The source's name, not copy.lpk, shows that the failure is blamed on the side being read;
    // os_error is the EIO that ReadHeldAt returned.
    EXPECT_EQ(status.path, "held.lpk");
    EXPECT_EQ(status.os_error, EIO);
    // Abandoning comes before the folder check, which expects no trace of the partly written copy.
    lpk::core::AbandonArchive(&writer);
    lpk::core::CloseArchive(&reader);
    // Lifts the limit so that the next pass can open the source and read its directory again.
    held_.fail_from = INT64_MAX;
    EXPECT_EQ(Files(), std::vector<std::string>{"season.lpk"});
  }
}

}  // namespace
