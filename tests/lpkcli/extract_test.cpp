// extract: the target folder, name patterns, the overwrite policy without a
// terminal, and entries that must not be written.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/lpkcli/json_reader.h"
#include "tests/lpkcli/lpk_runner.h"

namespace lpkcli_test {
namespace {

namespace fs = std::filesystem;
using e2e::Bytes;
using e2e::TempDir;

class LpkExtract : public testing::Test {
 protected:
  void SetUp() override {
    MakeReplay(dir / "one.rpl", 1, 6, 200);
    MakeReplay(dir / "two.rpl", 2, 9, 150);
    MakeReplay(dir / "three.rpl", 3, 4, 300);
    ASSERT_EQ(RunLpk({"add", "a", "one", "two", "three"}, dir.path).status, 0);
  }
  TempDir dir;
};

// With --sync as without: it changes when the replays reach the disk, not
// what is extracted.
TEST_F(LpkExtract, RestoresEveryReplayIntoANewFolder) {
  struct Case {
    const char* threads;
    bool sync;
  };
  for (const Case& c : {Case{"1", false}, Case{"3", false}, Case{"1", true}, Case{"3", true}}) {
    SCOPED_TRACE(std::string("threads ") + c.threads + (c.sync ? ", --sync" : ""));
    // Each case has a folder of its own, such as out3s/deep for three threads with --sync. Neither
    // level exists yet, so extract has to create both.
    fs::path target = dir / ("out" + std::string(c.threads) + (c.sync ? "s" : "")) / "deep";
    std::vector<std::string> args = {"extract",   "a",       "-C", target.string(),
                                     "--threads", c.threads, "-v"};
    if (c.sync) args.push_back("--sync");
    LpkResult result = RunLpk(args, dir.path);
    ASSERT_EQ(result.status, 0) << result.err;
    // The names come in archive order even with three threads, whichever replay is finished first.
    EXPECT_EQ(result.err, "one.rpl\ntwo.rpl\nthree.rpl\nlpk: a.lpk: 3 replays extracted\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(e2e::ListDirectory(target),
              (std::vector<std::string>{"one.rpl", "three.rpl", "two.rpl"}));
    for (const char* name : {"one.rpl", "two.rpl", "three.rpl"}) {
      EXPECT_EQ(e2e::ReadFile(target / name), e2e::ReadFile(dir / name)) << name;
    }
  }
}

TEST_F(LpkExtract, NamesSelectEntriesWithDosWildcards) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> files;
    int status;
  };
  // In ?n?.* each ? takes one character, which leaves only one.rpl, with n as its second letter.
  // The last case adds a name that matches nothing: one.rpl is still extracted, but the status is
  // 1.
  const std::vector<Case> cases = {
      {{"t*"}, {"three.rpl", "two.rpl"}, 0}, {{"one"}, {"one.rpl"}, 0},
      {{"TWO.RPL"}, {"two.rpl"}, 0},         {{"?n?.*"}, {"one.rpl"}, 0},
      {{"o*", "nine"}, {"one.rpl"}, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string target = "sel" + std::to_string(n++);
    std::vector<std::string> args = {"extract", "-q", "a", "-C", target};
    args.insert(args.end(), c.names.begin(), c.names.end());
    LpkResult result = RunLpk(args, dir.path);
    EXPECT_EQ(result.status, c.status) << c.names[0];
    EXPECT_EQ(e2e::ListDirectory(dir / target), c.files) << c.names[0];
  }
}

TEST_F(LpkExtract, OverwritePolicyWithoutATerminal) {
  // Must not be empty: an empty file is replaced even without -f, as the end of this test shows.
  const Bytes old_bytes = {'o', 'l', 'd'};
  struct Case {
    std::vector<std::string> options;
    int status;
    bool replaced;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{},
       1,
       false,
       "lpk: out/one.rpl: exists; not overwritten (-f overwrites, -k keeps quietly)\n"
       "lpk: a.lpk: 2 replays extracted, 1 not overwritten\n"},
      {{"-f"}, 0, true, "lpk: a.lpk: 3 replays extracted\n"},
      {{"--force"}, 0, true, "lpk: a.lpk: 3 replays extracted\n"},
      {{"-k"}, 0, false, "lpk: a.lpk: 2 replays extracted\n"},
      {{"--keep", "-v"},
       0,
       false,
       "one.rpl: kept the existing file\ntwo.rpl\nthree.rpl\nlpk: a.lpk: 2 replays extracted\n"},
  };
  for (const Case& c : cases) {
    // Leftovers of the case before would make two.rpl and three.rpl exist as well and change the
    // counts in the messages.
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    e2e::WriteFile(dir / "out" / "one.rpl", old_bytes);
    std::vector<std::string> args = {"extract", "a", "-C", "out"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    LpkResult result = RunLpk(args, dir.path, "y\n");
    std::string shown = c.options.empty() ? "(default)" : c.options[0];
    EXPECT_EQ(result.status, c.status) << shown;
    EXPECT_EQ(result.err, c.message) << shown;
    EXPECT_EQ(e2e::ReadFile(dir / "out" / "one.rpl"),
              c.replaced ? e2e::ReadFile(dir / "one.rpl") : old_bytes)
        << shown;
    EXPECT_EQ(e2e::ReadFile(dir / "out" / "two.rpl"), e2e::ReadFile(dir / "two.rpl")) << shown;
    EXPECT_EQ(e2e::ListDirectory(dir / "out").size(), 3u) << shown;
  }
  // An empty file is replaced without asking.
  e2e::WriteFile(dir / "out" / "one.rpl", Bytes{});
  // The default case above gives status 1 for an existing one.rpl, so the 0 here is due to the
  // file being empty. Naming one alone keeps the other two replays, still in out from the last
  // case, from being refused.
  EXPECT_EQ(RunLpk({"extract", "a", "one", "-C", "out"}, dir.path).status, 0);
  EXPECT_EQ(e2e::ReadFile(dir / "out" / "one.rpl"), e2e::ReadFile(dir / "one.rpl"));
}

TEST_F(LpkExtract, ADamagedEntryLeavesTheTargetAsItWas) {
  LpkResult listing = RunLpk({"list", "--json", "a"}, dir.path);
  JsonValue doc;
  std::string error;
  ASSERT_TRUE(ParseJson(listing.out, &doc, &error)) << error;
  const JsonValue& two = doc["entries"].items[1];
  Bytes bytes = e2e::ReadFile(dir / "a.lpk");
  size_t offset = size_t(two["offset"].number);
  size_t packed = size_t(two["packed_size"].number);
  // Changes 64 bytes from the middle of the packed data on: of 1000 packed bytes, 500 to 563. They
  // stay inside the entry as long as it packs to at least 127 bytes, so the rest of the archive is
  // intact.
  for (size_t i = packed / 2; i < packed / 2 + 64; ++i) bytes[offset + i] ^= 0x5A;
  e2e::WriteFile(dir / "a.lpk", bytes);
  fs::create_directories(dir / "out");
  e2e::WriteText(dir / "out" / "two.rpl", "mine");
  // With -f the existing two.rpl may be replaced, so only the damage can be what saves it.
  LpkResult result = RunLpk({"extract", "-f", "a", "-C", "out"}, dir.path);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("lpk: a.lpk: two.rpl: damaged entry: "), std::string::npos)
      << result.err;
  EXPECT_EQ(e2e::ReadFile(dir / "out" / "two.rpl"), (Bytes{'m', 'i', 'n', 'e'}));
  EXPECT_EQ(e2e::ListDirectory(dir / "out"),
            (std::vector<std::string>{"one.rpl", "three.rpl", "two.rpl"}));
}

TEST(LpkExtractNames, AStoredNameThatIsNoPlainFileNameIsNotWritten) {
  TempDir dir;
  e2e::FakeEntry up{"../up.rpl", Bytes(8, 0), 100};
  e2e::WriteFile(dir / "bad.lpk", e2e::BuildArchive({up}));
  fs::create_directories(dir / "out");
  LpkResult result = RunLpk({"extract", "bad", "-C", "out"}, dir.path);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "lpk: bad.lpk: ../up.rpl: not a plain file name; not extracted\n"
            "lpk: bad.lpk: 0 replays extracted\n");
  EXPECT_TRUE(e2e::ListDirectory(dir / "out").empty());
  // This is where out/../up.rpl would land, beside the folder asked for.
  EXPECT_FALSE(fs::exists(dir / "up.rpl"));
}

}  // namespace
}  // namespace lpkcli_test
