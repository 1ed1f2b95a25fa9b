// Checks the worked example of docs/FORMAT.md: its hex blocks are sound
// by themselves, lappak packs the replay block into exactly the archive block
// (the date and time bytes aside), and lapunpak gives the replay back from the
// archive block byte for byte; the archive with an extension block is what
// the library writes, its hashes are those of the bytes they cover, and
// lapunpak reads it as the classic one.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lpk.h"
#include "lpk/hash.h"

namespace {

namespace fs = std::filesystem;

// A byte of a hex block; nullopt for "??", a byte that varies from run to run.
using Byte = std::optional<uint8_t>;

// A file that cannot be opened gives an empty string, which SetUp tests for. Binary mode keeps the
// bytes as they are.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A missing file gives an empty vector, so the size check of the caller fails.
std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Parses the fenced block that opens with "```hex <tag>". Each line is
// "OFFSET: bytes... # comment"; a byte is two hex digits, "XX*N" is N copies
// of XX and "??" a varying byte. Every offset must equal the count of bytes
// before it, so a miscounted line cannot go unnoticed.
::testing::AssertionResult ParseHexBlock(const std::string& document, const std::string& tag,
                                         std::vector<Byte>* bytes) {
  // The offsets are checked against the size of this vector, so it has to start empty.
  bytes->clear();
  // The newline makes the tag match to its end: "replay" does not find a block whose tag merely
  // begins with it.
  const std::string fence = "```hex " + tag + "\n";
  const size_t start = document.find(fence);
  if (start == std::string::npos) return ::testing::AssertionFailure() << "no block " << fence;
  const size_t end = document.find("```", start + fence.size());
  if (end == std::string::npos)
    return ::testing::AssertionFailure() << "block " << tag << " is not closed";
  std::istringstream lines(document.substr(start + fence.size(), end - start - fence.size()));
  std::string line;
  while (std::getline(lines, line)) {
    // Without a '#' find returns npos and the whole line is kept.
    line = line.substr(0, line.find('#'));
    std::istringstream tokens(line);
    std::string token;
    // Blank lines and lines with only a comment have no token and need no offset.
    if (!(tokens >> token)) continue;
    if (token.back() != ':')
      return ::testing::AssertionFailure() << "line without offset: " << line;
    // Offsets are hexadecimal: "0010:" has to follow exactly 16 bytes. A varying byte and every
    // copy of a repeated one count too.
    const unsigned long offset = std::stoul(token.substr(0, token.size() - 1), nullptr, 16);
    if (offset != bytes->size()) {
      return ::testing::AssertionFailure() << "block " << tag << ": line " << token
                                           << " stands at offset 0x" << std::hex << bytes->size();
    }
    while (tokens >> token) {
      if (token == "??") {
        bytes->push_back(std::nullopt);
        continue;
      }
      // "00*16" splits into the digits "00" and the decimal count 16. Without a star, npos makes
      // digits the whole token and the count 1.
      const size_t star = token.find('*');
      const std::string digits = token.substr(0, star);
      if (digits.size() != 2 ||
          digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return ::testing::AssertionFailure() << "bad byte '" << token << "' in block " << tag;
      }
      const auto value = uint8_t(std::stoul(digits, nullptr, 16));
      const size_t count = star == std::string::npos ? 1 : std::stoul(token.substr(star + 1));
      bytes->insert(bytes->end(), count, Byte(value));
    }
  }
  return ::testing::AssertionSuccess();
}

// Gives plain bytes with fill in the open places. Callers that pass 0 either have no open bytes or
// do not compare them.
std::vector<uint8_t> Known(const std::vector<Byte>& bytes, uint8_t fill) {
  std::vector<uint8_t> out;
  for (const Byte& b : bytes) out.push_back(b.value_or(fill));
  return out;
}

// The caller makes sure that four bytes follow at. Each byte is widened before its shift, since a
// byte of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}
// Signed, as the date and time fields are read: EA 07 is 0x07EA, or 2026.
int Le16(const std::vector<uint8_t>& b, size_t at) {
  return int16_t(uint16_t(b[at] | b[at + 1] << 8));
}

class FormatExample : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests can rely on three parsed
  // blocks and an existing directory.
  void SetUp() override {
    const std::string document = ReadText(LAPPAK_FORMAT_DOC);
    ASSERT_FALSE(document.empty()) << "cannot read " << LAPPAK_FORMAT_DOC;
    std::vector<Byte> replay;
    ASSERT_TRUE(ParseHexBlock(document, "replay", &replay));
    ASSERT_TRUE(ParseHexBlock(document, "archive", &archive_));
    std::vector<Byte> block_archive;
    ASSERT_TRUE(ParseHexBlock(document, "block-archive", &block_archive));
    // Checked before the conversion, because Known would turn an open byte into a 0 without a
    // word.
    for (const Byte& b : block_archive) ASSERT_TRUE(b.has_value()) << "a varying byte";
    block_archive_ = Known(block_archive, 0);
    for (const Byte& b : replay)
      ASSERT_TRUE(b.has_value()) << "the replay block has a varying byte";
    replay_ = Known(replay, 0);

    // mkdtemp writes the name it chose over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/lappak-format-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp; dir_ is then still empty and there is nothing to
    // remove.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Runs program with arguments in the temporary directory; its exit status.
  int Run(const std::string& program, const std::string& arguments) {
    // The directory and program are quoted, but the arguments go in bare so that the shell splits
    // them. Each run overwrites output.txt with both output streams.
    const std::string command = "cd '" + dir_.string() + "' && '" + program + "' " + arguments +
                                " </dev/null >output.txt 2>&1";
    const int raw = std::system(command.c_str());
    // A program ended by a signal, or a shell that could not be started, gives -1 and so never
    // passes for status 0.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  std::string Output() { return ReadText(dir_ / "output.txt"); }

  std::vector<uint8_t> replay_;
  std::vector<Byte> archive_;
  std::vector<uint8_t> block_archive_;
  fs::path dir_;
};

uint64_t Le64(const std::vector<uint8_t>& b, size_t at) {
  return uint64_t(Le32(b, at)) | uint64_t(Le32(b, at + 4)) << 32;
}

// The range is half open: the byte at to is not hashed.
uint64_t HashOfRange(const std::vector<uint8_t>& b, size_t from, size_t to) {
  return lpk::core::HashOf(b.data() + from, to - from);
}

TEST_F(FormatExample, BlocksAgreeWithTheLayoutTheyDescribe) {
  // The replay: preamble sizes, and frames that end where their sizes say.
  ASSERT_GE(replay_.size(), 16u);
  // The preamble's words at 0, 4 and 12 are the header length, the frame data length and the car
  // count; the word at 8 does not affect the layout.
  const uint32_t header_length = Le32(replay_, 0);
  const uint32_t frame_data_length = Le32(replay_, 4);
  const uint32_t cars = Le32(replay_, 12);
  EXPECT_EQ(replay_.size(), 16u + header_length + frame_data_length);
  size_t at = 16 + header_length;
  int frames = 0;
  while (at < replay_.size()) {
    const size_t frame = at;
    // Nine bytes for each car, then three sections of records of 14, 7 and 13 bytes.
    at += 9 * cars;
    const size_t record_sizes[] = {14, 7, 13};
    for (size_t size : record_sizes) {
      // The count byte must exist before it is read in the next step.
      ASSERT_LT(at, replay_.size()) << "frame " << frames + 1 << " is cut short";
      // A count of 2 in the first section moves on by 1 + 14 * 2 = 29 bytes.
      at += 1 + size * replay_[at];
    }
    ASSERT_LE(at + 4, replay_.size()) << "frame " << frames + 1 << " is cut short";
    // The size stands last in the frame and counts itself: one car and no records give 9 + 3 + 4 =
    // 16.
    EXPECT_EQ(Le32(replay_, at), at + 4 - frame) << "record_size of frame " << frames + 1;
    at += 4;
    ++frames;
  }
  // The last frame has to end exactly at the end of the replay.
  EXPECT_EQ(at, replay_.size());
  EXPECT_GE(frames, 1);

  // The archive: header, one entry whose record describes the replay, and
  // exactly the ten date and time bytes left open.
  ASSERT_GE(archive_.size(), 44u);
  const std::vector<uint8_t> archive = Known(archive_, 0);
  EXPECT_EQ(Le32(archive, 0), 100u);
  EXPECT_EQ(Le32(archive, 4), uint32_t(-100));
  EXPECT_EQ(Le32(archive, 8), 12u);
  // The record is the last 32 bytes: the name in 14, the replay's size at 14, the packed size at
  // 18, and date and time from 22 to the end.
  const size_t record = archive.size() - 32;
  const uint32_t packed = Le32(archive, record + 18);
  // The packed stream consists of whole 32-bit words.
  EXPECT_EQ(packed % 4, 0u);
  // Header, packed data and one record fill the file, which leaves no room for a second entry.
  EXPECT_EQ(archive.size(), 12u + packed + 32u);
  EXPECT_EQ(Le32(archive, record + 14), replay_.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&archive[record])), "example.rpl");
  for (size_t i = 0; i < archive_.size(); ++i) {
    // Works both ways: a mark before the date fails, and so does a fixed byte inside it.
    EXPECT_EQ(!archive_[i].has_value(), i >= record + 22) << "varying byte marks at offset " << i;
  }
}

TEST_F(FormatExample, LappakWritesTheDocumentedArchive) {
  WriteBytes(dir_ / "example.rpl", replay_);
  ASSERT_EQ(Run(LAPPAK_PROGRAM, "example example.rpl"), 0) << Output();
  const std::vector<uint8_t> written = ReadBytes(dir_ / "example.lpk");
  // The sizes must agree first, since the loop indexes archive_ by the written file's offsets.
  ASSERT_EQ(written.size(), archive_.size()) << Output();
  for (size_t i = 0; i < written.size(); ++i) {
    if (!archive_[i].has_value()) continue;
    // Compared as ints so that a failure prints numbers, not characters. Offset 20 is reported as
    // packed word (20 - 12) / 4 = 2, and an offset in the header as -1.
    ASSERT_EQ(int(written[i]), int(*archive_[i]))
        << "first difference at archive offset 0x" << std::hex << i << " (packed word " << std::dec
        << (i >= 12 ? long(i - 12) / 4 : -1L) << ")";
  }
  // The bytes the document leaves open are the local date and time.
  const size_t date = written.size() - 10;
  EXPECT_GE(Le16(written, date), 2000);
  EXPECT_TRUE(Le16(written, date + 2) >= 1 && Le16(written, date + 2) <= 12);
  EXPECT_TRUE(Le16(written, date + 4) >= 1 && Le16(written, date + 4) <= 31);
  EXPECT_TRUE(Le16(written, date + 6) >= 0 && Le16(written, date + 6) <= 23);
  EXPECT_TRUE(Le16(written, date + 8) >= 0 && Le16(written, date + 8) <= 59);
}

TEST_F(FormatExample, LapunpakRestoresTheDocumentedReplay) {
  // Any date will do for the open bytes: 2026-01-02 03:04.
  std::vector<uint8_t> archive = Known(archive_, 0);
  // Each field is two bytes, low byte first: 0xEA + 0x07 * 256 = 234 + 1792 = 2026.
  const uint8_t date[10] = {0xEA, 0x07, 1, 0, 2, 0, 3, 0, 4, 0};
  std::copy(std::begin(date), std::end(date), archive.end() - 10);
  WriteBytes(dir_ / "example.lpk", archive);
  ASSERT_EQ(Run(LAPUNPAK_PROGRAM, "example"), 0) << Output();
  const std::vector<uint8_t> restored = ReadBytes(dir_ / "example.rpl");
  ASSERT_EQ(restored.size(), replay_.size()) << Output();
  for (size_t i = 0; i < restored.size(); ++i) {
    ASSERT_EQ(int(restored[i]), int(replay_[i]))
        << "first difference at replay offset 0x" << std::hex << i;
  }
}

TEST_F(FormatExample, TheBlockArchiveIsWhatTheLibraryWrites) {
  // Starts from no archive at all and stays in memory, so this test writes no file.
  lpk_update* update = nullptr;
  ASSERT_EQ(lpk_update_new_memory(nullptr, 0, "example.lpk", LPK_UPDATE_CREATE | LPK_UPDATE_EXTEND,
                                  &update),
            LPK_OK);
  // With a fixed date no byte depends on the clock, and the whole archive can be compared.
  ASSERT_EQ(lpk_update_set_date(update, 2026, 12, 23, 17, 5), LPK_OK);
  size_t replay = 0;
  ASSERT_EQ(
      lpk_update_add_memory(update, "season/example.rpl", replay_.data(), replay_.size(), &replay),
      LPK_OK);
  // Takes the index that the add returned, so it has to come after the add and before the commit.
  ASSERT_EQ(lpk_update_set_replay_time(update, replay, 1740787200, 250, 0640), LPK_OK);
  void* data = nullptr;
  size_t size = 0;
  ASSERT_EQ(lpk_update_commit_memory(update, nullptr, &data, &size), LPK_OK);
  // The committed bytes outlive the update; they belong to the caller, who copies them and
  // releases them with lpk_free.
  lpk_update_free(update);
  const std::vector<uint8_t> written(static_cast<uint8_t*>(data),
                                     static_cast<uint8_t*>(data) + size);
  lpk_free(data);
  ASSERT_EQ(written.size(), block_archive_.size());
  for (size_t i = 0; i < written.size(); ++i) {
    ASSERT_EQ(int(written[i]), int(block_archive_[i]))
        << "first difference at offset 0x" << std::hex << i;
  }
}

TEST_F(FormatExample, TheBlocksHashesAreThoseOfTheBytesTheyCover) {
  const std::vector<uint8_t>& archive = block_archive_;
  // The block lies between the 12-byte header and the data start, so the header's word at 8 is
  // also where the block must end.
  const size_t data_start = Le32(archive, 8);
  const size_t block = 12;
  ASSERT_EQ(Le32(archive, block), 0x424B504Cu);  // "LPKB"
  const size_t length = Le32(archive, block + 8);
  EXPECT_EQ(block + length, data_start);
  EXPECT_EQ(Le32(archive, block + 12), 1u);
  const size_t record = archive.size() - 32;
  // Going back from the record by its packed size must land on the data start, as in an archive
  // without a block.
  EXPECT_EQ(record - Le32(archive, record + 18), data_start);
  // The hash at 16 covers the records at the end of the archive, here a single one of 32 bytes.
  EXPECT_EQ(Le64(archive, block + 16), HashOfRange(archive, record, archive.size()));
  // The block's last eight bytes hash all of the block before them; the hash cannot cover itself.
  EXPECT_EQ(Le64(archive, block + length - 8), HashOfRange(archive, block, block + length - 8));
  // The entry's part follows the block's first 24 bytes. It holds the hash of the unpacked replay
  // at 20, the hash of the packed data with its record at 28, and the long name, ended by a zero
  // byte, at 36.
  const size_t part = block + 24;
  EXPECT_EQ(Le64(archive, part + 20), lpk::core::HashOf(replay_.data(), replay_.size()));
  EXPECT_EQ(Le64(archive, part + 28), HashOfRange(archive, data_start, archive.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&archive[part + 36])), "season/example.rpl");
  // The entry itself is 10.4's, the date aside.
  const std::vector<uint8_t> classic = Known(archive_, 0);
  // Packed data and record start at 12 in the classic archive and at data_start here. Given both
  // ends, std::equal also fails when the lengths differ.
  EXPECT_TRUE(std::equal(classic.begin() + 12, classic.end() - 10, archive.begin() + data_start,
                         archive.end() - 10));
}

TEST_F(FormatExample, LapunpakRestoresTheReplayFromTheBlockArchive) {
  // This block has no open bytes, so it is written as it stands, with no date to fill in.
  WriteBytes(dir_ / "example.lpk", block_archive_);
  ASSERT_EQ(Run(LAPUNPAK_PROGRAM, "example"), 0) << Output();
  // The file comes out under the record's short name, not under the long name in the block.
  EXPECT_EQ(ReadBytes(dir_ / "example.rpl"), replay_) << Output();
}

}  // namespace
