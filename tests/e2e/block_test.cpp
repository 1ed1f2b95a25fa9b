// An archive with an extension block in the hands of the classic programs
// and of a plain reader that knows only the format's walk from the end:
// every entry found and given back byte for byte; lappak's adds, updates
// and deletes keep the block current and leave the untouched entries'
// long names, times and hashes as they were; lapunpak refuses an entry
// whose replay fails its hash.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "lpk.hpp"
#include "tests/e2e/harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

int32_t Get32(const Bytes& bytes, size_t at) {
  return static_cast<int32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
                              (static_cast<uint32_t>(bytes[at + 3]) << 24));
}

struct WalkedEntry {
  std::string name;
  int32_t raw_size = 0;
  Bytes packed;
};

// The format's walk: records from the end of the file back to the header's
// data start, each record's packed size leading to the one before.
std::vector<WalkedEntry> Walk(const Bytes& archive) {
  const int64_t data_start = Get32(archive, 8);
  std::vector<WalkedEntry> entries;
  int64_t position = static_cast<int64_t>(archive.size()) - 32;
  while (position >= data_start) {
    const auto at = static_cast<size_t>(position);
    const int32_t packed = Get32(archive, at + 18);
    WalkedEntry entry;
    entry.name = std::string(reinterpret_cast<const char*>(&archive[at]));
    entry.raw_size = Get32(archive, at + 14);
    entry.packed.assign(archive.begin() + (position - packed), archive.begin() + position);
    entries.insert(entries.begin(), entry);
    position -= packed + 32;
  }
  EXPECT_EQ(position + 32, data_start);
  return entries;
}

struct Source {
  std::string file;
  std::string long_name;
  int seed;
};

const std::vector<Source> kSources = {
    {"bahrain_race.rpl", "2026/bahrain_race.rpl", 1},
    {"r2.rpl", "r2.rpl", 2},
    {"r3.rpl", "r3.rpl", 3},
    {"jeddah_race.rpl", "2026/jeddah/jeddah_race.rpl", 4},
};

class BlockArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const Source& source : kSources) {
      GenerateReplay(dir_ / source.file,
                     {"--seed", std::to_string(source.seed), "--cars", "6", "--frames", "120"});
    }
    lpk::Update update;
    ASSERT_EQ(update.New(Archive(), LPK_UPDATE_CREATE | LPK_UPDATE_EXTEND), LPK_OK);
    for (const Source& source : kSources) {
      ASSERT_EQ(update.AddPathAs((dir_ / source.file).string(), source.long_name), LPK_OK);
    }
    ASSERT_EQ(update.Commit(), LPK_OK) << update.Message();
  }

  std::string Archive() const { return (dir_ / "season.lpk").string(); }

  std::map<std::string, lpk::EntryInfo> EntriesByLongName() const {
    lpk::Reader reader;
    EXPECT_EQ(reader.Open(Archive()), LPK_OK);
    EXPECT_EQ(reader.Block(), LPK_BLOCK_CURRENT);
    std::map<std::string, lpk::EntryInfo> entries;
    for (size_t i = 0; i < reader.Count(); ++i) {
      EXPECT_EQ(reader.Test(i), LPK_OK) << reader.Message();
      entries[reader.Entry(i).long_name] = reader.Entry(i);
    }
    return entries;
  }

  TempDir dir_;
};

TEST_F(BlockArchive, APlainReaderAndLapunpakGiveBackEveryEntry) {
  const std::vector<WalkedEntry> walked = Walk(ReadFile(Archive()));
  ASSERT_EQ(walked.size(), kSources.size());
  const std::vector<std::string> stored = {"bahrai~1.rpl", "r2.rpl", "r3.rpl", "jeddah~1.rpl"};
  for (size_t i = 0; i < walked.size(); ++i) {
    EXPECT_EQ(walked[i].name, stored[i]);
    Bytes replay;
    ASSERT_EQ(lpk::Decode(walked[i].packed, walked[i].raw_size, &replay), LPK_OK);
    EXPECT_EQ(replay, ReadFile(dir_ / kSources[i].file)) << walked[i].name;
  }
  fs::create_directory(dir_ / "out");
  RunResult run = RunProgram(Lapunpak(), {"season", "out/"}, dir_.path);
  ASSERT_EQ(run.status, 0) << run.output;
  for (size_t i = 0; i < walked.size(); ++i) {
    EXPECT_EQ(ReadFile(dir_ / "out" / stored[i]), ReadFile(dir_ / kSources[i].file));
  }
}

TEST_F(BlockArchive, LappakKeepsTheBlockOfTheEntriesItLeaves) {
  const std::map<std::string, lpk::EntryInfo> before = EntriesByLongName();
  GenerateReplay(dir_ / "r4.rpl", {"--seed", "5", "--cars", "3", "--frames", "90"});
  GenerateReplay(dir_ / "r2.rpl", {"--seed", "6", "--cars", "3", "--frames", "90"});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"season", "r4"}, {"season", "r2"}, {"-d", "season", "r3"}}) {
    RunResult run = RunProgram(Lappak(), args, dir_.path);
    ASSERT_EQ(run.status, 0) << run.output;
  }
  const std::map<std::string, lpk::EntryInfo> after = EntriesByLongName();
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after.count("r3.rpl"), 0u);
  for (const char* untouched : {"2026/bahrain_race.rpl", "2026/jeddah/jeddah_race.rpl"}) {
    const lpk::EntryInfo& was = before.at(untouched);
    const lpk::EntryInfo& is = after.at(untouched);
    EXPECT_TRUE(is.has_extras);
    EXPECT_EQ(is.mtime, was.mtime);
    EXPECT_EQ(is.mode, was.mode);
    EXPECT_EQ(is.raw_hash, was.raw_hash);
    EXPECT_EQ(is.entry_hash, was.entry_hash);
  }
  // Its own replays get their hashes, not long names.
  for (const char* written : {"r2.rpl", "r4.rpl"}) {
    EXPECT_TRUE(after.at(written).has_checksums) << written;
    EXPECT_FALSE(after.at(written).has_extras) << written;
  }
  EXPECT_NE(after.at("r2.rpl").raw_hash, before.at("r2.rpl").raw_hash);
}

TEST_F(BlockArchive, LapunpakReportsAReplayThatFailsItsHash) {
  const Bytes archive = ReadFile(Archive());
  const std::vector<WalkedEntry> walked = Walk(archive);
  // The first bit of the first entry's packed data that decodes to other
  // bytes without the decoder noticing: only the hash tells.
  const size_t start = static_cast<size_t>(Get32(archive, 8));
  Bytes damaged;
  for (size_t bit = 0; bit < walked[0].packed.size() * 8 && damaged.empty(); ++bit) {
    Bytes changed = archive;
    changed[start + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    lpk::Reader reader;
    ASSERT_EQ(reader.OpenMemory(changed.data(), changed.size()), LPK_OK);
    Bytes replay;
    if (reader.ExtractMemory(0, &replay) == LPK_ERROR_CHECKSUM) damaged = changed;
  }
  ASSERT_FALSE(damaged.empty());
  WriteFile(Archive(), damaged);
  fs::create_directory(dir_ / "out");
  RunResult run = RunProgram(Lapunpak(), {"season", "out/"}, dir_.path);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("ERROR : bahrai~1.rpl does not match its checksum"), std::string::npos)
      << run.output;
  EXPECT_FALSE(fs::exists(dir_ / "out" / "bahrai~1.rpl"));
}

}  // namespace
}  // namespace e2e
