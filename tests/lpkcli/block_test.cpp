// Long names, folders, times, modes and checksums as lpk writes and reads
// them, checked against the files themselves and against the classic
// programs, which still list and extract every entry.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "tests/lpkcli/json_reader.h"
#include "tests/lpkcli/lpk_runner.h"

namespace lpkcli_test {
namespace {

namespace fs = std::filesystem;
using e2e::Bytes;
using e2e::TempDir;

mode_t CurrentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// A time of its own for each replay, nanoseconds included, from
// 2025-01-01T00:00:00Z on.
fs::file_time_type TimeOf(int n) {
  using namespace std::chrono;
  sys_time<nanoseconds> time{seconds(1735689600 + n * 86400 + n * 37) +
                             nanoseconds(n * 1234567 + 89)};
  return file_clock::from_sys(time);
}

const fs::perms kModes[] = {fs::perms(0640), fs::perms(0600), fs::perms(0644), fs::perms(0664)};

struct TreeFile {
  Bytes bytes;
  fs::file_time_type time;
  fs::perms mode;
};

// The regular files below root by their paths with "/", and what they hold.
std::map<std::string, TreeFile> ReadTree(const fs::path& root) {
  std::map<std::string, TreeFile> tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    std::string name = fs::relative(item.path(), root).generic_string();
    tree[name] = {e2e::ReadFile(item.path()), fs::last_write_time(item.path()),
                  fs::status(item.path()).permissions() & fs::perms::mask};
  }
  return tree;
}

JsonValue ListJson(const std::string& archive, const fs::path& cwd) {
  LpkResult result = RunLpk({"list", "--json", archive}, cwd);
  EXPECT_EQ(result.status, 0) << result.err;
  JsonValue document;
  std::string error;
  EXPECT_TRUE(ParseJson(result.out, &document, &error)) << error;
  return document;
}

// The replay file's time as the JSON listing says it.
std::string IsoTimeOf(int n) {
  auto in_system = std::chrono::file_clock::to_sys(TimeOf(n)).time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(in_system);
  auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(in_system - seconds);
  time_t whole = time_t(seconds.count());
  struct tm utc;
  gmtime_r(&whole, &utc);
  char text[64];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  return text + ("." + std::string(9 - std::to_string(nanoseconds.count()).size(), '0') +
                 std::to_string(nanoseconds.count()) + "Z");
}

// 200 date-named replays in nested folders, each with a time and a mode of
// its own, a few distinct replays copied under the names.
class LpkTree : public testing::Test {
 protected:
  void SetUp() override {
    std::vector<Bytes> replays;
    for (int seed = 1; seed <= 5; ++seed) {
      fs::path made = dir / ("seed" + std::to_string(seed) + ".rpl");
      MakeReplay(made, seed, 2 + seed, 40 + seed * 7);
      replays.push_back(e2e::ReadFile(made));
    }
    const char* tracks[] = {"bahrain_race", "jeddah_quali", "melbourne_race", "suzuka_sprint"};
    for (int n = 0; n < 200; ++n) {
      int month = 1 + n % 12;
      char name[96];
      snprintf(name, sizeof name, "%04d/%02d/%s%04d-%02d-%02d_%s_%d.rpl", 2025 + n / 100, month,
               n % 3 == 0 ? "heats/" : "", 2025 + n / 100, month, 1 + n % 28, tracks[n % 4], n);
      fs::path path = dir / "tree" / name;
      fs::create_directories(path.parent_path());
      e2e::WriteFile(path, replays[n % replays.size()]);
      fs::permissions(path, kModes[n % 4]);
      fs::last_write_time(path, TimeOf(n));
      expected[name] = {replays[n % replays.size()], TimeOf(n), kModes[n % 4]};
      numbers[name] = n;
    }
    LpkResult added = RunLpk({"add", "season", "-r", "tree", "-j", "4"}, dir.path);
    ASSERT_EQ(added.status, 0) << added.err;
  }
  TempDir dir;
  std::map<std::string, TreeFile> expected;
  std::map<std::string, int> numbers;
};

TEST_F(LpkTree, AddKeepsEachReplaysPathTimeAndMode) {
  JsonValue list = ListJson("season", dir.path);
  const JsonValue& entries = list["entries"];
  ASSERT_EQ(expected.size(), 200u);
  ASSERT_EQ(entries.items.size(), expected.size());
  std::set<std::string> stored;
  for (const JsonValue& entry : entries.items) {
    std::string name = entry["name"].text;
    auto found = expected.find(name);
    ASSERT_NE(found, expected.end()) << name;
    int n = numbers[name];
    EXPECT_EQ(entry["mtime"].text, IsoTimeOf(n)) << name;
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", unsigned(kModes[n % 4]));
    EXPECT_EQ(entry["mode"].text, mode) << name;
    EXPECT_EQ(entry["raw_size"].number, double(found->second.bytes.size())) << name;
    EXPECT_TRUE(stored.insert(entry["stored_name"].text).second) << entry["stored_name"].text;
  }
  // A few replays by their long names, one of each folder depth.
  for (const char* name : {"2025/01/heats/2025-01-01_bahrain_race_0.rpl",
                           "2026/08/2026-08-24_suzuka_sprint_163.rpl"}) {
    LpkResult cat = RunLpk({"cat", "season", name}, dir.path);
    ASSERT_EQ(cat.status, 0) << name << ": " << cat.err;
    EXPECT_EQ(Bytes(cat.out.begin(), cat.out.end()), expected.at(name).bytes) << name;
  }
  // Every entry has checksums, and the test says they were verified.
  LpkResult tested = RunLpk({"test", "season"}, dir.path);
  EXPECT_EQ(tested.status, 0) << tested.err;
  EXPECT_EQ(tested.err, "lpk: season.lpk: 200 entries OK, checksums verified\n");
  // Patterns match the folders of long names.
  LpkResult heats = RunLpk({"list", "season", "2025/*/heats/*"}, dir.path);
  EXPECT_EQ(heats.status, 0) << heats.err;
  EXPECT_EQ(e2e::CountOf(heats.out, "\n"), 34);
}

TEST_F(LpkTree, ExtractGivesTheSameTree) {
  for (const char* threads : {"1", "4"}) {
    std::string out = std::string("out") + threads;
    LpkResult extracted = RunLpk({"extract", "season", "-C", out, "-j", threads}, dir.path);
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    std::map<std::string, TreeFile> tree = ReadTree(dir / out);
    ASSERT_EQ(tree.size(), expected.size());
    fs::perms masked = fs::perms(CurrentUmask());
    for (const auto& [name, file] : expected) {
      auto found = tree.find(name);
      ASSERT_NE(found, tree.end()) << name;
      EXPECT_EQ(found->second.bytes, file.bytes) << name;
      EXPECT_EQ(found->second.time, file.time) << name;
      EXPECT_EQ(found->second.mode, file.mode & ~masked) << name;
    }
  }
  // A pattern over the folders extracts that part of the tree.
  LpkResult heats = RunLpk({"extract", "season", "-C", "heats", "2026/*/heats/*"}, dir.path);
  ASSERT_EQ(heats.status, 0) << heats.err;
  std::map<std::string, TreeFile> part = ReadTree(dir / "heats");
  EXPECT_EQ(part.size(), 33u);
  for (const auto& [name, file] : part) {
    EXPECT_EQ(name.rfind("2026/", 0), 0u) << name;
    EXPECT_NE(name.find("/heats/"), std::string::npos) << name;
  }
  // --stored-names puts every replay in the one folder under its 8.3 name.
  LpkResult flat = RunLpk({"extract", "season", "-C", "flat", "--stored-names"}, dir.path);
  ASSERT_EQ(flat.status, 0) << flat.err;
  std::map<std::string, TreeFile> flat_tree = ReadTree(dir / "flat");
  EXPECT_EQ(flat_tree.size(), 200u);
  for (const auto& [name, file] : flat_tree) {
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    EXPECT_LE(name.size(), 12u) << name;
  }
}

class LpkSeason : public testing::Test {
 protected:
  void SetUp() override {
    MakeReplay(dir / "2026-03-15_bahrain_race.rpl", 11, 6, 120);
    MakeReplay(dir / "2026-03-22_jeddah_race.rpl", 12, 7, 90);
    fs::permissions(dir / "2026-03-15_bahrain_race.rpl", fs::perms(0640));
    fs::last_write_time(dir / "2026-03-15_bahrain_race.rpl", TimeOf(3));
    LpkResult added = RunLpk(
        {"add", "season", "2026-03-15_bahrain_race.rpl", "2026-03-22_jeddah_race.rpl"}, dir.path);
    ASSERT_EQ(added.status, 0) << added.err;
  }
  TempDir dir;
};

TEST_F(LpkSeason, CutNamesBecomeEntriesOfTheirOwnForEveryProgram) {
  JsonValue list = ListJson("season", dir.path);
  EXPECT_EQ(list["block"].text, "current");
  const JsonValue& entries = list["entries"];
  ASSERT_EQ(entries.items.size(), 2u);
  EXPECT_EQ(entries.items[0]["name"].text, "2026-03-15_bahrain_race.rpl");
  EXPECT_EQ(entries.items[1]["name"].text, "2026-03-22_jeddah_race.rpl");
  std::string first = entries.items[0]["stored_name"].text;
  std::string second = entries.items[1]["stored_name"].text;
  EXPECT_NE(first, second);
  EXPECT_NE(first.find('~'), std::string::npos) << first;
  EXPECT_LE(first.size(), 12u);
  EXPECT_EQ(entries.items[0]["mode"].text, "0640");
  EXPECT_EQ(entries.items[0]["mtime"].text, "2025-01-04T00:01:51.003703790Z");
  EXPECT_EQ(entries.items[0]["checksum"].text, "present");

  // The classic programs see two short names and extract both.
  e2e::RunResult listed = e2e::RunProgram(e2e::Lapunpak(), {"-v", "season"}, dir.path);
  EXPECT_EQ(listed.status, 0) << listed.output;
  EXPECT_EQ(e2e::CountOf(listed.output, first), 1) << listed.output;
  EXPECT_EQ(e2e::CountOf(listed.output, second), 1) << listed.output;
  fs::create_directory(dir / "classic");
  e2e::RunResult unpacked = e2e::RunProgram(e2e::Lapunpak(), {"season", "classic/"}, dir.path);
  ASSERT_EQ(unpacked.status, 0) << unpacked.output;
  EXPECT_EQ(e2e::ReadFile(dir / "classic" / first),
            e2e::ReadFile(dir / "2026-03-15_bahrain_race.rpl"));
  EXPECT_EQ(e2e::ReadFile(dir / "classic" / second),
            e2e::ReadFile(dir / "2026-03-22_jeddah_race.rpl"));

  // lpk extracts them under their long names, with the file's time and mode.
  LpkResult extracted = RunLpk({"extract", "season", "-C", "modern"}, dir.path);
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(
      e2e::ListDirectory(dir / "modern"),
      (std::vector<std::string>{"2026-03-15_bahrain_race.rpl", "2026-03-22_jeddah_race.rpl"}));
  fs::path bahrain = dir / "modern" / "2026-03-15_bahrain_race.rpl";
  EXPECT_EQ(e2e::ReadFile(bahrain), e2e::ReadFile(dir / "2026-03-15_bahrain_race.rpl"));
  EXPECT_EQ(fs::last_write_time(bahrain), TimeOf(3));
  EXPECT_EQ(fs::status(bahrain).permissions() & fs::perms::mask,
            fs::perms(0640) & ~fs::perms(CurrentUmask()));

  // The long names select, as plain names and as patterns.
  struct Case {
    std::string name;
    std::string listed;
  };
  const std::vector<Case> cases = {
      {"2026-03-22_jeddah_race.rpl", "2026-03-22_jeddah_race.rpl\n"},
      {"2026-03-22_JEDDAH_RACE", "2026-03-22_jeddah_race.rpl\n"},
      {"*bahrain*", "2026-03-15_bahrain_race.rpl\n"},
      {first, "2026-03-15_bahrain_race.rpl\n"},
  };
  for (const Case& c : cases) {
    LpkResult result = RunLpk({"list", "season", c.name}, dir.path);
    EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
    EXPECT_EQ(result.out, c.listed) << c.name;
  }
}

TEST_F(LpkSeason, AddingALongNameAgainReplacesThatEntry) {
  MakeReplay(dir / "2026-03-15_bahrain_race.rpl", 21, 3, 60);
  LpkResult added = RunLpk({"add", "season", "2026-03-15_bahrain_race.rpl", "-v"}, dir.path);
  ASSERT_EQ(added.status, 0) << added.err;
  JsonValue list = ListJson("season", dir.path);
  const JsonValue& entries = list["entries"];
  ASSERT_EQ(entries.items.size(), 2u);
  EXPECT_EQ(entries.items[0]["name"].text, "2026-03-15_bahrain_race.rpl");
  LpkResult cat = RunLpk({"cat", "season", "2026-03-15_bahrain_race.rpl"}, dir.path);
  ASSERT_EQ(cat.status, 0) << cat.err;
  Bytes now = e2e::ReadFile(dir / "2026-03-15_bahrain_race.rpl");
  EXPECT_EQ(Bytes(cat.out.begin(), cat.out.end()), now);
  // Deleting by the long name deletes that entry alone.
  LpkResult deleted = RunLpk({"delete", "season", "2026-03-22_jeddah_race.rpl"}, dir.path);
  ASSERT_EQ(deleted.status, 0) << deleted.err;
  LpkResult listed = RunLpk({"list", "season"}, dir.path);
  EXPECT_EQ(listed.out, "2026-03-15_bahrain_race.rpl\n");
}

// A name with folders names one long name: it never selects by the stored
// name of its last component, which another entry may have.
TEST(LpkBlock, ANameWithFoldersSelectsThatEntryAlone) {
  TempDir dir;
  fs::create_directories(dir / "tree" / "a");
  fs::create_directories(dir / "tree" / "sub");
  MakeReplay(dir / "tree" / "a" / "race.rpl", 1, 4, 60);
  MakeReplay(dir / "tree" / "sub" / "race.rpl", 2, 4, 60);
  ASSERT_EQ(RunLpk({"add", "season", "-r", "tree"}, dir.path).status, 0);
  LpkResult listed = RunLpk({"list", "season", "sub/race.rpl"}, dir.path);
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "sub/race.rpl\n");
  LpkResult extracted = RunLpk({"extract", "season", "sub/race.rpl", "-C", "out"}, dir.path);
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(e2e::ListDirectory(dir / "out"), std::vector<std::string>{"sub"});
  LpkResult deleted = RunLpk({"delete", "season", "sub/race.rpl"}, dir.path);
  ASSERT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(RunLpk({"list", "season"}, dir.path).out, "a/race.rpl\n");
}

TEST(LpkBlock, ClassicArchivesAreTheClassicBytesAndUnchecked) {
  TempDir dir;
  MakeReplay(dir / "race1.rpl", 1, 5, 100);
  MakeReplay(dir / "race2.rpl", 2, 4, 80);
  ASSERT_EQ(RunLpk({"add", "--classic", "modern", "race1", "race2"}, dir.path).status, 0);
  ASSERT_EQ(e2e::RunProgram(e2e::Lappak(), {"old", "race1", "race2"}, dir.path).status, 0);
  EXPECT_EQ(WithoutDates(e2e::ReadFile(dir / "modern.lpk")),
            WithoutDates(e2e::ReadFile(dir / "old.lpk")));

  JsonValue list = ListJson("old", dir.path);
  const JsonValue& entries = list["entries"];
  ASSERT_EQ(entries.items.size(), 2u);
  EXPECT_EQ(entries.items[0]["name"].text, "race1.rpl");
  EXPECT_EQ(entries.items[0]["stored_name"].text, "race1.rpl");
  EXPECT_EQ(entries.items[0]["checksum"].text, "absent");
  EXPECT_EQ(entries.items[0]["mtime"].kind, JsonValue::Kind::kNull);

  // Never called verified: each entry is said to be unchecked.
  LpkResult tested = RunLpk({"test", "-v", "old"}, dir.path);
  EXPECT_EQ(tested.status, 0) << tested.err;
  EXPECT_EQ(tested.err,
            "race1.rpl: OK, unchecked (no checksums)\nrace2.rpl: OK, unchecked (no checksums)\n"
            "lpk: old.lpk: 2 entries OK, 2 unchecked (no checksums)\n");

  // Adding to it keeps it classic; upgrade gives it checksums.
  MakeReplay(dir / "race3.rpl", 3, 3, 50);
  ASSERT_EQ(RunLpk({"add", "old", "race3"}, dir.path).status, 0);
  EXPECT_EQ(ListJson("old", dir.path)["block"].text, "none");
  LpkResult upgraded = RunLpk({"upgrade", "old"}, dir.path);
  ASSERT_EQ(upgraded.status, 0) << upgraded.err;
  EXPECT_EQ(ListJson("old", dir.path)["block"].text, "current");
  tested = RunLpk({"test", "old"}, dir.path);
  EXPECT_EQ(tested.err, "lpk: old.lpk: 3 entries OK, checksums verified\n");
  // The classic programs still read it, every entry intact.
  fs::create_directory(dir / "back");
  ASSERT_EQ(e2e::RunProgram(e2e::Lapunpak(), {"old", "back/"}, dir.path).status, 0);
  for (const char* name : {"race1.rpl", "race2.rpl", "race3.rpl"}) {
    EXPECT_EQ(e2e::ReadFile(dir / "back" / name), e2e::ReadFile(dir / name)) << name;
  }
}

TEST(LpkBlock, AStaleBlockIsReportedAndItsEntriesUnchecked) {
  TempDir dir;
  MakeReplay(dir / "2026-03-15_bahrain_race.rpl", 1, 4, 60);
  ASSERT_EQ(RunLpk({"add", "season", "2026-03-15_bahrain_race.rpl"}, dir.path).status, 0);
  // A record changed behind the block's back (its minute, here): the block
  // no longer describes the directory.
  Bytes archive = e2e::ReadFile(dir / "season.lpk");
  archive[archive.size() - 32 + 30] ^= 0x01;
  e2e::WriteFile(dir / "season.lpk", archive);
  EXPECT_EQ(ListJson("season", dir.path)["block"].text, "stale");
  LpkResult tested = RunLpk({"test", "season"}, dir.path);
  EXPECT_EQ(tested.status, 0) << tested.err;
  EXPECT_NE(tested.err.find("lpk: season.lpk: warning: "), std::string::npos) << tested.err;
  EXPECT_NE(tested.err.find("1 entry OK, 1 unchecked (no checksums)"), std::string::npos)
      << tested.err;
  // Not trusted for names: the entry is listed and extracted by its stored name.
  LpkResult listed = RunLpk({"list", "-q", "season"}, dir.path);
  EXPECT_EQ(listed.out.find("bahrain"), std::string::npos) << listed.out;
  LpkResult extracted = RunLpk({"extract", "-q", "season", "-C", "out"}, dir.path);
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  std::vector<std::string> names = e2e::ListDirectory(dir / "out");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(e2e::ReadFile(dir / "out" / names[0]),
            e2e::ReadFile(dir / "2026-03-15_bahrain_race.rpl"));
  EXPECT_LE(names[0].size(), 12u) << names[0];
}

// The offset of the first entry's packed data, from the JSON listing.
int64_t FirstDataOffset(const fs::path& cwd, const std::string& archive) {
  return int64_t(ListJson(archive, cwd)["entries"].items[0]["offset"].number);
}

TEST(LpkBlock, UpgradeRefusesAnArchiveWhoseEntryDoesNotDecode) {
  TempDir dir;
  MakeReplay(dir / "good.rpl", 1, 5, 100);
  MakeReplay(dir / "bad.rpl", 2, 5, 100);
  ASSERT_EQ(RunLpk({"add", "--classic", "a", "good", "bad"}, dir.path).status, 0);
  JsonValue list = ListJson("a", dir.path);
  Bytes archive = e2e::ReadFile(dir / "a.lpk");
  // A run of garbage in the middle of the second entry's packed data, which
  // no decoder takes for a replay.
  const JsonValue& bad = list["entries"].items[1];
  size_t middle = size_t(bad["offset"].number + bad["packed_size"].number / 2);
  for (size_t i = middle; i < middle + 200; ++i) archive[i] ^= 0xA5;
  e2e::WriteFile(dir / "a.lpk", archive);
  LpkResult upgraded = RunLpk({"upgrade", "a"}, dir.path);
  EXPECT_EQ(upgraded.status, 1);
  EXPECT_NE(upgraded.err.find("a.lpk: bad.rpl: "), std::string::npos) << upgraded.err;
  EXPECT_EQ(e2e::ReadFile(dir / "a.lpk"), archive);
}

// What a front end gave back after one flip, judged against the replays:
// success only with the right bytes, and never a wrong replay placed.
class FlipJudge {
 public:
  FlipJudge(const fs::path& dir, std::map<std::string, Bytes> by_name)
      : dir_(dir), by_name_(std::move(by_name)) {}

  void Check(const Bytes& flipped, const std::string& what) {
    e2e::WriteFile(dir_ / "f.lpk", flipped);
    LpkResult tested = RunLpk({"test", "-q", "f"}, dir_);
    for (const std::string& name : {std::string("alpha.rpl"), std::string("beta.rpl")}) {
      LpkResult cat = RunLpk({"cat", "f", name}, dir_);
      if (cat.status == 0) {
        EXPECT_EQ(Bytes(cat.out.begin(), cat.out.end()), by_name_.at(name)) << what;
      } else {
        EXPECT_EQ(cat.out, "") << what;
      }
      if (cat.status != 0) ++reported_;
    }
    fs::remove_all(dir_ / "x");
    LpkResult extracted = RunLpk({"extract", "-q", "f", "-C", "x"}, dir_);
    CheckPlaced(dir_ / "x", extracted.status == 0, what + " (lpk extract)");
    fs::remove_all(dir_ / "y");
    fs::create_directory(dir_ / "y");
    e2e::RunResult unpacked = e2e::RunProgram(e2e::Lapunpak(), {"f", "y/"}, dir_);
    bool classic_ok = unpacked.status == 0 && unpacked.output.find("ERROR") == std::string::npos;
    CheckPlaced(dir_ / "y", classic_ok, what + " (lapunpak)");
    if (tested.status != 0) ++reported_;
  }
  int reported() const { return reported_; }

 private:
  // Every file placed holds the replay of its name, or, where a flip in a
  // record changed the name, one of the replays whole; after a success
  // both replays are there.
  void CheckPlaced(const fs::path& folder, bool success, const std::string& what) {
    std::map<std::string, TreeFile> placed =
        fs::exists(folder) ? ReadTree(folder) : std::map<std::string, TreeFile>{};
    for (const auto& [name, file] : placed) {
      auto known = by_name_.find(name);
      if (known != by_name_.end()) {
        EXPECT_EQ(file.bytes, known->second) << what << ": " << name;
        continue;
      }
      bool whole = false;
      for (const auto& [replay_name, bytes] : by_name_) whole = whole || file.bytes == bytes;
      EXPECT_TRUE(whole) << what << ": wrong bytes placed as " << name;
    }
    if (success) {
      EXPECT_EQ(placed.size(), 2u) << what;
    }
  }

  fs::path dir_;
  std::map<std::string, Bytes> by_name_;
  int reported_ = 0;
};

TEST(LpkBlock, NoFlippedBitGivesWrongBytesWithSuccess) {
  TempDir dir;
  MakeReplay(dir / "alpha.rpl", 7, 3, 40);
  MakeReplay(dir / "beta.rpl", 8, 2, 30);
  ASSERT_EQ(RunLpk({"add", "f", "alpha", "beta"}, dir.path).status, 0);
  Bytes archive = e2e::ReadFile(dir / "f.lpk");
  // The replays under every name an extraction may give them: long and
  // stored names are the same here.
  std::map<std::string, Bytes> by_name = {{"alpha.rpl", e2e::ReadFile(dir / "alpha.rpl")},
                                          {"beta.rpl", e2e::ReadFile(dir / "beta.rpl")}};
  ASSERT_GT(FirstDataOffset(dir.path, "f"), 12);
  FlipJudge judge(dir.path, by_name);
  // A few hundred random bits past the header: the block, the packed data
  // and the records.
  std::mt19937 random(20260315);
  std::uniform_int_distribution<size_t> bit(12 * 8, archive.size() * 8 - 1);
  const int kFlips = 300;
  for (int n = 0; n < kFlips && !HasFailure(); ++n) {
    size_t at = bit(random);
    Bytes flipped = archive;
    flipped[at / 8] ^= uint8_t(1u << (at % 8));
    judge.Check(flipped, "bit " + std::to_string(at));
  }
  // Most flips are caught by something: the checks did run.
  EXPECT_GT(judge.reported(), kFlips / 2);
}

}  // namespace
}  // namespace lpkcli_test
