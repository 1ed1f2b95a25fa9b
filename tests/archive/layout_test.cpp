// The archive's bytes: the header and record layout, the directory read
// back from the end in blocks, and the size limit of the format's offsets.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/records.h"
#include "lpk/archive.h"

namespace fs = std::filesystem;

namespace {

// A name no other run of the same test takes: several builds of the tree
// may run their suites on one machine at once.
std::string RunSuffix() {
  return std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

using namespace lpk::core;

TEST(ArchiveLayout, HeaderAndRecordAreLittleEndianFieldByField) {
  uint8_t header[kArchiveHeaderSize];
  WriteArchiveHeader(ArchiveHeader{}, header);
  const uint8_t expected_header[] = {0x64, 0, 0, 0, 0x9C, 0xFF, 0xFF, 0xFF, 0x0C, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(header, header + 12),
            std::vector<uint8_t>(expected_header, expected_header + 12));

  EntryInfo info;
  info.name = "race1.rpl";
  info.raw_size = 123456;
  info.packed_size = -2;
  info.year = 1997;
  info.month = 5;
  info.day = 4;
  info.hour = 9;
  info.minute = 7;
  uint8_t record[kEntryRecordSize];
  WriteEntryRecord(info, record);
  const uint8_t expected_record[] = {
      'r',  'a',  'c',  'e',  '1',  '.',  'r',  'p',  'l', 0, 0, 0, 0, 0, 0x40, 0xE2,
      0x01, 0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0xCD, 0x07, 5,   0, 4, 0, 9, 0, 7,    0};
  EXPECT_EQ(std::vector<uint8_t>(record, record + 32),
            std::vector<uint8_t>(expected_record, expected_record + 32));
  EntryInfo back = ReadEntryRecord(record);
  EXPECT_EQ(back.name, "race1.rpl");
  EXPECT_EQ(back.raw_size, 123456);
  EXPECT_EQ(back.packed_size, -2);
  EXPECT_EQ(back.year, 1997);
  EXPECT_EQ(back.minute, 7);
}

TEST(ArchiveLayout, StoredNamesKeepAtMostThirteenBytesAndATerminator) {
  EntryInfo info;
  info.name = "abcdefghijklmnopq";
  uint8_t record[kEntryRecordSize] = {};
  WriteEntryRecord(info, record);
  EXPECT_EQ(ReadEntryRecord(record).name, "abcdefghijklm");
  EXPECT_EQ(record[13], 0);
  for (int i = 0; i < 14; ++i) record[i] = 'x';
  EXPECT_EQ(ReadEntryRecord(record).name, std::string(14, 'x'));
}

class ArchiveBytes : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (fs::temp_directory_path() /
             ("lpk-layout-" +
              std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
              RunSuffix() + ".lpk"))
                .string();
  }
  void TearDown() override { fs::remove(path_); }

  void Write(const std::vector<uint8_t>& bytes) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  Status ReadBack(ArchiveReader* reader) {
    Status status = OpenArchive(path_, OpenMode::kRead, reader);
    return status.ok() ? ReadEntries(reader) : status;
  }

  std::string path_;
};

// An archive of entries with the given packed sizes (their data all 0xAB).
std::vector<uint8_t> ArchiveOf(const std::vector<int32_t>& packed_sizes) {
  std::vector<uint8_t> bytes(kArchiveHeaderSize);
  WriteArchiveHeader(ArchiveHeader{}, bytes.data());
  for (size_t i = 0; i < packed_sizes.size(); ++i) {
    bytes.insert(bytes.end(), size_t(packed_sizes[i]), 0xAB);
    EntryInfo info;
    info.name = "e" + std::to_string(i) + ".rpl";
    info.packed_size = packed_sizes[i];
    info.raw_size = int32_t(i);
    uint8_t record[kEntryRecordSize];
    WriteEntryRecord(info, record);
    bytes.insert(bytes.end(), record, record + kEntryRecordSize);
  }
  return bytes;
}

// The records are read from the end in large blocks: records at either edge
// of a block, entries larger than a block and many records in one block must
// all come back at their places.
TEST_F(ArchiveBytes, EveryRecordIsFoundWhereverTheBlocksEnd) {
  std::vector<int32_t> sizes = {0, 5, 65504, 65505, 65536 - 64, 70000, 131072, 3, 0, 0};
  for (int i = 0; i < 3000; ++i) sizes.push_back(i % 11);
  for (int32_t size : {65536 - 32, 65536 - 33, 65536 - 31, 1}) sizes.push_back(size);
  Write(ArchiveOf(sizes));
  ArchiveReader reader;
  ASSERT_TRUE(ReadBack(&reader).ok());
  ASSERT_EQ(reader.entries.size(), sizes.size());
  int64_t offset = kArchiveHeaderSize;
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(reader.entries[i].info.packed_size, sizes[i]) << i;
    EXPECT_EQ(reader.entries[i].info.raw_size, int32_t(i)) << i;
    EXPECT_EQ(reader.entries[i].data_offset, offset) << i;
    offset += sizes[i] + kEntryRecordSize;
  }
  CloseArchive(&reader);
}

TEST_F(ArchiveBytes, AChainThatDoesNotEndAtTheDataStartIsDamaged) {
  std::vector<int32_t> sizes(2000, 40);
  sizes[0] = 70000;
  std::vector<uint8_t> bytes = ArchiveOf(sizes);
  // The first entry's record claims one byte more than its data holds.
  EntryInfo first;
  first.packed_size = 70001;
  WriteEntryRecord(first, bytes.data() + kArchiveHeaderSize + 70000);
  Write(bytes);
  ArchiveReader reader;
  EXPECT_EQ(ReadBack(&reader).code, StatusCode::kDamaged);
  EXPECT_TRUE(reader.entries.empty());
  CloseArchive(&reader);
}

// The writer counts every byte: one past the largest signed offset is
// refused, by a write or by a copy, and nothing of it reaches the file.
TEST_F(ArchiveBytes, NothingIsWrittenPastTheLargestSignedOffset) {
  Write(ArchiveOf({100}));
  ArchiveReader source;
  ASSERT_TRUE(ReadBack(&source).ok());
  const std::string new_path = path_ + ".new";
  const std::vector<uint8_t> packed(10, 0xCD);
  EntryInfo info;
  info.name = "x.rpl";
  info.packed_size = 10;
  for (bool by_copy : {false, true}) {
    ArchiveWriter writer;
    ASSERT_TRUE(BeginNewArchive(new_path, &writer).ok());
    // Pretend the archive already holds all but what one more entry needs.
    int64_t entry_size = by_copy ? 100 + kEntryRecordSize : 10 + kEntryRecordSize;
    writer.written = kLargestArchive - entry_size;
    MemorySource memory{packed.data(), packed.size()};
    Status fits = by_copy ? CopyEntry(&writer, source, source.entries[0])
                          : AddPacked(&writer, info, SourceOf(&memory));
    EXPECT_TRUE(fits.ok());
    memory.pos = 0;
    Status past = by_copy ? CopyEntry(&writer, source, source.entries[0])
                          : AddPacked(&writer, info, SourceOf(&memory));
    EXPECT_EQ(past.code, StatusCode::kTooLarge);
    EXPECT_EQ(past.path, new_path);
    ASSERT_TRUE(CommitArchive(&writer, nullptr).ok());
    EXPECT_EQ(fs::file_size(new_path), static_cast<uintmax_t>(kArchiveHeaderSize + entry_size));
    fs::remove(new_path);
  }
  CloseArchive(&source);
}

}  // namespace
