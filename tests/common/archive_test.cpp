/*
 * Checks the archive container from single bytes up to whole files. Headers and records are
 * compared with literal bytes, and the version rules with a few numbers around the current one.
 * The writing tests move the output's byte counter close to its limit, so the limit is reached
 * without a huge file. For the directory, ArchiveOf builds an image in memory, ReadDirectoryOf
 * puts it in a temporary file, and the entries read back are compared with the sizes it was built
 * from.
 */
#include "common/archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host.h"

namespace {

TEST(ArchiveLayout, HeaderAndRecordAreLittleEndianFieldByField) {
  uint8_t header[kArchiveHeaderSize];
  WriteArchiveHeader(ArchiveHeader{}, header);
  // The default header is three 32-bit values: 100, -100 (9C FF FF FF in two's complement) and 12.
  const uint8_t expected_header[] = {0x64, 0, 0, 0, 0x9C, 0xFF, 0xFF, 0xFF, 0x0C, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(header, header + 12),
            std::vector<uint8_t>(expected_header, expected_header + 12));

  EntryInfo info;
  SetEntryName(&info, "race1.rpl");
  info.raw_size = 123456;
  // A negative size shows that the sign survives the round trip.
  info.packed_size = -2;
  info.year = 1997;
  info.month = 5;
  info.day = 4;
  info.hour = 9;
  info.minute = 7;
  uint8_t record[kEntryInfoSize];
  WriteEntryInfo(info, record);
  // 14 name bytes padded with zeros, two 32-bit sizes and five 16-bit date and time fields make 32
  // bytes. 123456 is 0x1E240, stored as 40 E2 01 00, and 1997 is 0x07CD, stored as CD 07.
  const uint8_t expected_record[] = {'r', 'a', 'c', 'e', '1', '.', 'r', 'p', 'l', 0, 0, 0, 0, 0,
                                     0x40, 0xE2, 0x01, 0x00, 0xFE, 0xFF, 0xFF, 0xFF,
                                     0xCD, 0x07, 5, 0, 4, 0, 9, 0, 7, 0};
  EXPECT_EQ(std::vector<uint8_t>(record, record + 32),
            std::vector<uint8_t>(expected_record, expected_record + 32));
  EntryInfo back = ReadEntryInfo(record);
  EXPECT_EQ(EntryName(back), "race1.rpl");
  EXPECT_EQ(back.raw_size, 123456);
  EXPECT_EQ(back.packed_size, -2);
  EXPECT_EQ(back.year, 1997);
  EXPECT_EQ(back.minute, 7);
}

TEST(ArchiveLayout, StoredNamesKeepAtMostThirteenBytesAndATerminator) {
  EntryInfo info;
  SetEntryName(&info, "abcdefghijklmnopq");
  EXPECT_EQ(EntryName(info), "abcdefghijklm");
  EXPECT_EQ(info.name[13], '\0');
  uint8_t record[kEntryInfoSize] = {};
  // Fills the whole name field and leaves no terminator. EntryName must stop at the end of the
  // field and return all 14 characters.
  for (int i = 0; i < 14; ++i) record[i] = 'x';
  EXPECT_EQ(EntryName(ReadEntryInfo(record)), std::string(14, 'x'));
}

// The current version is 100. Reading takes it and anything lower, even a negative number, while
// adding and deleting refuse both 99 and 101.
TEST(VersionRules, ReadingAcceptsOlderChangingOnlyTheSame) {
  EXPECT_TRUE(VersionAllows(VersionUse::kRead, 100));
  EXPECT_TRUE(VersionAllows(VersionUse::kRead, 99));
  EXPECT_TRUE(VersionAllows(VersionUse::kRead, -5));
  EXPECT_FALSE(VersionAllows(VersionUse::kRead, 101));
  EXPECT_TRUE(VersionAllows(VersionUse::kAdd, 100));
  EXPECT_FALSE(VersionAllows(VersionUse::kAdd, 99));
  EXPECT_FALSE(VersionAllows(VersionUse::kDelete, 101));
}

struct ScratchFile {
  std::string path;
  ScratchFile() {
    // EXPECT instead of ASSERT, because ASSERT returns from the function and does not compile in a
    // constructor.
    EXPECT_TRUE(HostMakeTempFile(std::filesystem::temp_directory_path().string(), &path));
  }
  ~ScratchFile() { HostDeleteFile(path); }
};

TEST(ArchiveOutput, NeverWritesPastTheLargestSignedOffset) {
  ScratchFile scratch;
  HostFile file;
  ASSERT_TRUE(HostCreateFile(scratch.path, &file));
  ArchiveOutput output;
  OutputStart(&output, file);
  // Pretend the archive already holds all but 10 of the bytes it may.
  output.written = kLargestArchive - 10;
  const uint8_t bytes[16] = {};
  // Landing exactly on the limit is allowed; the next single byte is refused and sets too_large.
  EXPECT_TRUE(OutputWrite(&output, bytes, 10));
  EXPECT_FALSE(output.too_large);
  EXPECT_FALSE(OutputWrite(&output, bytes, 1));
  EXPECT_TRUE(output.too_large);
  EXPECT_TRUE(OutputClose(&output));
  // Only written was moved, not the file position, so the file holds just the 10 accepted bytes
  // and nothing of the refused one.
  EXPECT_EQ(std::filesystem::file_size(scratch.path), 10u);
}

TEST(ArchiveOutput, RefusesACopyThatWouldPassTheLimit) {
  ScratchFile source_file;
  ScratchFile target_file;
  {
    // The inner scope closes the stream, so its 100 bytes are in the file before it is opened for
    // reading.
    std::ofstream out(source_file.path, std::ios::binary);
    out << std::string(100, 'x');
  }
  HostFile source;
  HostFile target;
  ASSERT_TRUE(HostOpenRead(source_file.path, &source));
  ASSERT_TRUE(HostCreateFile(target_file.path, &target));
  ArchiveOutput output;
  OutputStart(&output, target);
  const uint8_t head[3] = {1, 2, 3};
  EXPECT_TRUE(OutputWrite(&output, head, 3));
  EXPECT_TRUE(CopyBytes(source, &output, 10, 50));
  output.written = kLargestArchive - 5;
  // The source has bytes enough, so only the limit can refuse this: 6 bytes with room for 5.
  // Nothing is copied in part, which leaves 3 + 50 = 53 bytes in the file.
  EXPECT_FALSE(CopyBytes(source, &output, 0, 6));
  EXPECT_TRUE(output.too_large);
  EXPECT_TRUE(OutputClose(&output));
  HostClose(&source);
  EXPECT_EQ(std::filesystem::file_size(target_file.path), 53u);
}

// An archive of entries with the given packed sizes (their data all 0xAB).
std::vector<uint8_t> ArchiveOf(const std::vector<int32_t>& packed_sizes) {
  std::vector<uint8_t> bytes(kArchiveHeaderSize);
  WriteArchiveHeader(ArchiveHeader{}, bytes.data());
  for (size_t i = 0; i < packed_sizes.size(); ++i) {
    bytes.insert(bytes.end(), size_t(packed_sizes[i]), 0xAB);
    EntryInfo info;
    SetEntryName(&info, "e" + std::to_string(i) + ".rpl");
    info.packed_size = packed_sizes[i];
    // The entry's index serves as a marker that shows whether the records come back in order.
    info.raw_size = int32_t(i);
    uint8_t record[kEntryInfoSize];
    WriteEntryInfo(info, record);
    bytes.insert(bytes.end(), record, record + kEntryInfoSize);
  }
  return bytes;
}

// The scratch file is gone on return, so the tests see only what ReadDirectory put into the
// directory.
bool ReadDirectoryOf(const std::vector<uint8_t>& bytes, Directory* directory) {
  ScratchFile scratch;
  {
    std::ofstream out(scratch.path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  return ReadDirectory(scratch.path, directory);
}

// The records are read from the end in large blocks: records at either edge
// of a block, entries larger than a block and many records in one block must
// all come back at their places.
TEST(DirectoryReading, FindsEveryRecordWhereverTheBlocksEnd) {
  // A record takes 32 bytes, so an entry of 65504 fills 65536 bytes exactly and one of 65505 goes
  // one over. 70000 and 131072 are larger than that on their own.
  std::vector<int32_t> sizes = {0, 5, 65504, 65505, 65536 - 64, 70000, 131072, 3, 0, 0};
  for (int i = 0; i < 3000; ++i) sizes.push_back(i % 11);
  // These come last in the file and so are read first, which puts the edge sizes next to the
  // starting point of the backward reading.
  for (int32_t size : {65536 - 32, 65536 - 33, 65536 - 31, 1}) sizes.push_back(size);
  const std::vector<uint8_t> bytes = ArchiveOf(sizes);
  Directory directory;
  ASSERT_TRUE(ReadDirectoryOf(bytes, &directory));
  ASSERT_EQ(directory.size(), sizes.size());
  // The expected offset is summed forwards from the header, independently of the backward walk
  // being tested.
  int64_t offset = kArchiveHeaderSize;
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(directory[i].info.packed_size, sizes[i]) << i;
    EXPECT_EQ(directory[i].info.raw_size, int32_t(i)) << i;
    EXPECT_EQ(directory[i].data_offset, offset) << i;
    offset += sizes[i] + kEntryInfoSize;
  }
}

TEST(DirectoryReading, RefusesAChainThatDoesNotEndAtTheDataStart) {
  std::vector<int32_t> sizes(2000, 40);
  sizes[0] = 70000;
  std::vector<uint8_t> bytes = ArchiveOf(sizes);
  // The first entry's record claims one byte more than its data holds.
  EntryInfo first;
  first.packed_size = 70001;
  // Overwrites the first record, which lies right after its 70000 data bytes. Walking back from
  // the end meets it last and arrives at offset 11 instead of 12, so the mismatch appears only
  // after the other 1999 entries have been read.
  WriteEntryInfo(first, bytes.data() + kArchiveHeaderSize + 70000);
  Directory directory;
  EXPECT_FALSE(ReadDirectoryOf(bytes, &directory));
  // Entries found before the failure must not be left behind.
  EXPECT_TRUE(directory.empty());
}

}  // namespace
