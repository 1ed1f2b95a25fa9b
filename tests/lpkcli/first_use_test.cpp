// What a newcomer to lpk meets first: name patterns as the shell's, options
// that contradict each other, cat of a name several entries share, operands
// opened as given, and the messages of files that are not what they seem.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/lpkcli/json_reader.h"
#include "tests/lpkcli/lpk_runner.h"

namespace lpkcli_test {
namespace {

namespace fs = std::filesystem;
using e2e::Bytes;
using e2e::TempDir;

// Runs lpk on small archives and files made for each test and compares its status, listings and
// messages, often to the letter. These five names are the replays of the shared fixture, in the
// order they are added. Listings follow that order, and cat of a pattern writes the first match in
// it, so reordering the names breaks expectations further down. Tests that need odd names, special
// files or archives of their own start from an empty temporary directory instead.
const std::vector<std::string> kSeason = {"race1.rpl", "race2.rpl", "round1.rpl", "round2.rpl",
                                          "round3.rpl"};

// Packs the replays of kSeason into season.lpk and leaves the files beside it, so that tests can
// compare extracted bytes with them. Each replay has a seed of its own, 1 to 5, by its place in
// the list.
class LpkFirstUse : public testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> add = {"add", "season"};
    for (size_t i = 0; i < kSeason.size(); ++i) {
      MakeReplay(dir / kSeason[i], int(i) + 1, 2, 20);
      add.push_back(kSeason[i]);
    }
    LpkResult added = RunLpk(add, dir.path);
    ASSERT_EQ(added.status, 0) << added.err;
  }
  // Gives only what list prints, not its status; with no names it lists the whole archive.
  std::string Listed(const std::vector<std::string>& names) {
    std::vector<std::string> args = {"list", "season"};
    args.insert(args.end(), names.begin(), names.end());
    return RunLpk(args, dir.path).out;
  }
  TempDir dir;
};

TEST_F(LpkFirstUse, PatternsMatchAsTheShellMatchesThem) {
  struct Case {
    std::string pattern;
    std::string listed;
  };
  // A pattern without an extension is matched without .rpl too: r*1 finds race1.rpl and round1.rpl
  // although both names end in l. Letter case does not count, [!a] takes any character but a, and
  // a range such as [2-9] may reach past the names there are.
  const Case cases[] = {
      {"r*1", "race1.rpl\nround1.rpl\n"},
      {"*1", "race1.rpl\nround1.rpl\n"},
      {"R*D2", "round2.rpl\n"},
      {"*un*3*", "round3.rpl\n"},
      {"r?ce[12]", "race1.rpl\nrace2.rpl\n"},
      {"r[!a]*", "round1.rpl\nround2.rpl\nround3.rpl\n"},
      {"round[2-9].rpl", "round2.rpl\nround3.rpl\n"},
      {"*.rpl", "race1.rpl\nrace2.rpl\nround1.rpl\nround2.rpl\nround3.rpl\n"},
      {"Race1", "race1.rpl\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Listed({c.pattern}), c.listed) << c.pattern;

  LpkResult none = RunLpk({"list", "season", "r*9"}, dir.path);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "lpk: season.lpk: r*9: not found in the archive\n");

  // This rewrites the archive the cases above rely on, so it has to come after them.
  LpkResult deleted = RunLpk({"delete", "season", "r*1"}, dir.path);
  ASSERT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.err, "lpk: season.lpk: 2 entries deleted\n");
  EXPECT_EQ(Listed({}), "race2.rpl\nround2.rpl\nround3.rpl\n");
}

TEST_F(LpkFirstUse, ForceWithKeepIsAUsageError) {
  // The second form bundles the options and turns their order round. Status 2 marks a wrong
  // command line, where a name not found gives 1.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"extract", "season", "-f", "-k", "r*"},
        std::vector<std::string>{"extract", "-kf", "season"}}) {
    LpkResult result = RunLpk(args, dir.path);
    EXPECT_EQ(result.status, 2) << args[2];
    EXPECT_EQ(result.err,
              "lpk: -f and -k cannot be given together\n"
              "lpk: try 'lpk --help' for more information\n");
  }
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(LpkFirstUse, CatOfANameSeveralEntriesShareWritesTheFirst) {
  // Two classic archives of one race1.rpl each, made one archive of both:
  // the second's entries follow the first's, its header left out.
  fs::create_directory(dir / "other");
  // Another seed than the fixture's race1.rpl, so that the bytes cat writes tell which of the two
  // entries it took.
  MakeReplay(dir / "other" / "race1.rpl", 99, 3, 30);
  ASSERT_EQ(RunLpk({"add", "--classic", "one", "race1"}, dir.path).status, 0);
  ASSERT_EQ(RunLpk({"add", "--classic", "two", "race1"}, dir / "other").status, 0);
  Bytes both = e2e::ReadFile(dir / "one.lpk");
  Bytes second = e2e::ReadFile(dir / "other" / "two.lpk");
  // Skips the second archive's 12 header bytes. The first archive's header stays as it was
  // although the file has grown, and lpk is still expected to find both entries.
  both.insert(both.end(), second.begin() + 12, second.end());
  e2e::WriteFile(dir / "both.lpk", both);

  LpkResult cat = RunLpk({"cat", "both", "race1"}, dir.path);
  EXPECT_EQ(cat.status, 0) << cat.err;
  EXPECT_EQ(Bytes(cat.out.begin(), cat.out.end()), e2e::ReadFile(dir / "race1.rpl"));
  EXPECT_EQ(cat.err, "lpk: both.lpk: race1: 2 entries match; only the first was written\n");

  LpkResult pattern = RunLpk({"cat", "season", "round*"}, dir.path);
  EXPECT_EQ(pattern.status, 0) << pattern.err;
  EXPECT_EQ(Bytes(pattern.out.begin(), pattern.out.end()), e2e::ReadFile(dir / "round1.rpl"));
  EXPECT_EQ(pattern.err, "lpk: season.lpk: round*: 3 entries match; only the first was written\n");
}

TEST(LpkNames, AReplayIsOpenedUnderTheNameGivenBeforeRplIsAdded) {
  TempDir dir;
  MakeReplay(dir / "noext", 1, 2, 20);
  MakeReplay(dir / ".hidden", 2, 2, 20);
  MakeReplay(dir / "x.replay", 3, 2, 20);
  // With both and both.rpl side by side, the operand both must open the first; the cat further
  // down tells them apart by their bytes.
  MakeReplay(dir / "both", 4, 2, 20);
  MakeReplay(dir / "both.rpl", 5, 2, 20);
  LpkResult added =
      RunLpk({"add", "--classic", "t", "noext", ".hidden", "x.replay", "both"}, dir.path);
  ASSERT_EQ(added.status, 0) << added.err;
  // Classic names get .rpl where there is no extension and keep three characters of a longer one:
  // x.replay becomes x.rep, and .hidden, which is all extension, becomes .hid.
  EXPECT_EQ(RunLpk({"list", "t"}, dir.path).out, "noext.rpl\n.hid\nx.rep\nboth.rpl\n");
  // With the block each keeps the name of its file; one whose name is no
  // UTF-8 keeps its stored name alone.
  MakeReplay(dir / "caf\xe9.rpl", 6, 2, 20);
  // The byte E9 opens a three-byte sequence in UTF-8, but a dot follows it, so this name is not
  // valid. The listing shows that byte as a question mark, while cat still finds the entry by the
  // raw name.
  LpkResult extended =
      RunLpk({"add", "long", "noext", ".hidden", "x.replay", "both", "caf\xe9.rpl"}, dir.path);
  ASSERT_EQ(extended.status, 0) << extended.err;
  EXPECT_EQ(RunLpk({"list", "long"}, dir.path).out, "noext\n.hidden\nx.replay\nboth\ncaf?.rpl\n");
  LpkResult latin = RunLpk({"cat", "long", "caf\xe9.rpl"}, dir.path);
  EXPECT_EQ(Bytes(latin.out.begin(), latin.out.end()), e2e::ReadFile(dir / "caf\xe9.rpl"));
  LpkResult cat = RunLpk({"cat", "t", "both"}, dir.path);
  EXPECT_EQ(Bytes(cat.out.begin(), cat.out.end()), e2e::ReadFile(dir / "both"));

  LpkResult check = RunLpk({"check", "noext"}, dir.path);
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out, "noext: OK\n");
  LpkResult missing = RunLpk({"add", "t", "absent"}, dir.path);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("lpk: absent.rpl: No such file or directory\n", 0), 0u)
      << missing.err;
}

TEST(LpkMessages, WhatIsNotAFileIsCalledWhatItIs) {
  TempDir dir;
  MakeReplay(dir / "race1.rpl", 1, 2, 20);
  // A plain open of a FIFO for reading waits for a writer, and none comes here, so lpk would hang
  // if it opened the file that way before looking at its kind.
  ASSERT_EQ(mkfifo((dir / "f.rpl").c_str(), 0644), 0);
  fs::create_directory(dir / "d.lpk");
  struct Case {
    std::vector<std::string> args;
    std::string first_error;
  };
  const Case cases[] = {
      {{"add", "t", "f.rpl"}, "lpk: f.rpl: not a regular file\n"},
      {{"add", "t", "/dev/null"}, "lpk: /dev/null: not a regular file\n"},
      {{"check", "f"}, "lpk: f.rpl: not a regular file\n"},
      {{"list", "d"}, "lpk: d.lpk: Is a directory\n"},
      {{"add", "d", "race1"}, "lpk: d.lpk: Is a directory\n"},
  };
  for (const Case& c : cases) {
    LpkResult result = RunLpk(c.args, dir.path);
    EXPECT_EQ(result.status, 1) << c.args[2];
    // Compares the first line with its newline. Without a newline, find gives npos, adding 1 wraps
    // to 0, and the empty string fails the comparison.
    EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1), c.first_error) << result.err;
  }
  EXPECT_FALSE(fs::exists(dir / "t.lpk"));
}

TEST(LpkMessages, AFileNoWriterOfTheFormatWroteIsNotAnArchive) {
  TempDir dir;
  e2e::WriteText(dir / "notes.txt", "hello world, these are notes\n");
  // Twelve bytes, as many as an archive header has, so the length alone does not give this PNG
  // signature away.
  e2e::WriteFile(dir / "picture.lpk", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13});
  Bytes negative = e2e::ArchiveHeaderBytes(INT32_MIN, 77, 12);
  negative.resize(40, 0xEE);
  e2e::WriteFile(dir / "negative.lpk", negative);
  for (std::string name : {"notes.txt", "picture.lpk", "negative.lpk"}) {
    for (std::string command : {"list", "test", "delete"}) {
      std::vector<std::string> args = {command, name};
      if (command == "delete") args.push_back("x.rpl");
      LpkResult result = RunLpk(args, dir.path);
      EXPECT_EQ(result.status, 1) << command << " " << name;
      EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1),
                "lpk: " + name + ": not an archive\n")
          << command << " " << result.err;
    }
  }
}

// LC_ALL for the programs this test runs, the one before it given back.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* locale) {
    const char* before = getenv("LC_ALL");
    had_ = before != nullptr;
    // Copied, since the pointer from getenv may no longer hold the old value after setenv. had_
    // keeps a variable that was unset apart from one that was empty.
    if (had_) before_ = before;
    setenv("LC_ALL", locale, 1);
  }
  ~ScopedLocale() {
    if (had_) {
      setenv("LC_ALL", before_.c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
  }

 private:
  bool had_ = false;
  std::string before_;
};

TEST(LpkNames, AUtf8LocaleSeesNamesInUtf8AndNoControlCharacter) {
  TempDir dir;
  std::vector<e2e::FakeEntry> entries;
  // The first literal is split because c is a hex digit and would join the escape before it. The
  // names are, in order: valid UTF-8, two ASCII control characters, the control character U+0085
  // in two bytes, single Latin-1 bytes, and an overlong form that UTF-8 forbids. Each byte that
  // cannot be shown becomes one question mark.
  for (const char* name : {"\xc3\x9cn\xc3\xaf"
                           "c\xc3\xb6.rpl",
                           "a\x01\x7f.rpl", "\xc2\x85x.rpl", "\xe9t\xe9.rpl", "\xe0\x80\xaf.rpl"}) {
    entries.push_back(e2e::FakeEntry{name, Bytes(8, 0), 100});
  }
  e2e::WriteFile(dir / "w7.lpk", e2e::BuildArchive(entries));
  {
    ScopedLocale utf8("C.UTF-8");
    EXPECT_EQ(RunLpk({"list", "w7"}, dir.path).out,
              "\xc3\x9cn\xc3\xaf"
              "c\xc3\xb6.rpl\na??.rpl\n??x.rpl\n?t?.rpl\n???.rpl\n");
    LpkResult longer = RunLpk({"list", "-l", "w7", "*n*"}, dir.path);
    std::string line = longer.out.substr(longer.out.find('\n') + 1);
    // Nine characters in twelve bytes, padded to the 14 of the column.
    const std::string name =
        "\xc3\x9cn\xc3\xaf"
        "c\xc3\xb6.rpl";
    // Five spaces fill the nine characters to 14, and eight more come before 100: 13 in all.
    // Padding by bytes would add only two for the twelve bytes, and the check would fail.
    EXPECT_EQ(line.substr(0, name.size() + 16), name + std::string(13, ' ') + "100") << longer.out;
  }
  ScopedLocale plain("C");
  EXPECT_EQ(RunLpk({"list", "w7"}, dir.path).out,
            "??n??c??.rpl\na??.rpl\n??x.rpl\n?t?.rpl\n???.rpl\n");
}

// The share of the raw size that packing saved, in whole percent rounded
// down: the one ratio lpk shows.
int64_t ShareSaved(int64_t raw, int64_t packed) {
  int64_t saved = (raw - packed) * 100;
  // Division in C++ cuts toward zero, so a replay that grew is rounded by hand: raw 300 and packed
  // 301 give saved -100, and -((100 + 299) / 300) is -1, not 0. raw must not be 0.
  return saved >= 0 ? saved / raw : -((-saved + raw - 1) / raw);
}

TEST_F(LpkFirstUse, OneReplayHasOneRatioInEveryOutput) {
  LpkResult added = RunLpk({"add", "-v", "again", "r*.rpl"}, dir.path);
  ASSERT_EQ(added.status, 0) << added.err;
  LpkResult json = RunLpk({"list", "--json", "again"}, dir.path);
  JsonValue doc;
  std::string error;
  ASSERT_TRUE(ParseJson(json.out, &doc, &error)) << error;
  std::istringstream long_lines(RunLpk({"list", "-l", "again"}, dir.path).out);
  std::string line;
  std::getline(long_lines, line);  // the heading
  ASSERT_EQ(doc["entries"].items.size(), kSeason.size());
  for (const JsonValue& entry : doc["entries"].items) {
    std::string name = entry["name"].text;
    int64_t raw = int64_t(entry["raw_size"].number);
    int64_t packed = int64_t(entry["packed_size"].number);
    std::string ratio = std::to_string(ShareSaved(raw, packed)) + "%";
    EXPECT_EQ(entry["ratio"].number, double(ShareSaved(raw, packed))) << name;
    EXPECT_NE(added.err.find("added " + name + " (" + ratio + ")\n"), std::string::npos)
        << name << "\n"
        << added.err;
    // The long listing has one line for each entry in the order of the JSON, so both are walked in
    // step. Splitting at blanks works because no name here holds one.
    ASSERT_TRUE(std::getline(long_lines, line));
    std::istringstream fields(line);
    std::string shown, listed;
    int64_t listed_raw = 0, listed_packed = 0;
    fields >> shown >> listed_raw >> listed_packed >> listed;
    EXPECT_EQ(shown, name);
    EXPECT_EQ(listed, ratio) << line;
  }
}

TEST(LpkRecursive, AddTakesTheReplaysOfEveryFolderBelow) {
  TempDir dir;
  fs::create_directories(dir / "replays" / "sub" / "deeper");
  fs::create_directories(dir / "replays" / ".hidden");
  MakeReplay(dir / "replays" / "top.rpl", 1, 2, 20);
  MakeReplay(dir / "replays" / "sub" / "deep.rpl", 2, 2, 20);
  MakeReplay(dir / "replays" / "sub" / "deeper" / "bottom.rpl", 3, 2, 20);
  // A real replay under another extension: -r has to pass it over by its name, not its contents.
  MakeReplay(dir / "replays" / "sub" / "notes.txt", 4, 2, 20);
  MakeReplay(dir / "replays" / ".hidden" / "secret.rpl", 5, 2, 20);
  // The target is relative to sub, so loop leads back to replays. Following it would find the same
  // replays again and again.
  fs::create_directory_symlink("..", dir / "replays" / "sub" / "loop");
  LpkResult added = RunLpk({"add", "season", "-r", "replays"}, dir.path);
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(RunLpk({"list", "season"}, dir.path).out,
            "top.rpl\nsub/deep.rpl\nsub/deeper/bottom.rpl\n");
  ASSERT_EQ(RunLpk({"add", "--classic", "classic", "-r", "replays"}, dir.path).status, 0);
  EXPECT_EQ(RunLpk({"list", "classic"}, dir.path).out, "top.rpl\ndeep.rpl\nbottom.rpl\n");
  // The bare name bottom finds the entry in both archives, though season lists it as
  // sub/deeper/bottom.rpl.
  for (const char* name : {"season", "classic"}) {
    LpkResult cat = RunLpk({"cat", name, "bottom"}, dir.path);
    EXPECT_EQ(Bytes(cat.out.begin(), cat.out.end()),
              e2e::ReadFile(dir / "replays" / "sub" / "deeper" / "bottom.rpl"))
        << name;
  }

  // One name found in two folders: two entries by their paths, where the
  // classic archive, whose stored names keep no folder, refuses it.
  MakeReplay(dir / "replays" / "sub" / "deeper" / "top.rpl", 6, 2, 20);
  // Kept to show that a refused add leaves the archive unchanged to the byte.
  Bytes before = e2e::ReadFile(dir / "classic.lpk");
  LpkResult twice = RunLpk({"add", "classic", "-r", "replays"}, dir.path);
  EXPECT_EQ(twice.status, 1);
  EXPECT_NE(twice.err.find("would be stored as top.rpl"), std::string::npos) << twice.err;
  EXPECT_EQ(e2e::ReadFile(dir / "classic.lpk"), before);
  LpkResult both = RunLpk({"add", "season", "-r", "replays"}, dir.path);
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(RunLpk({"list", "season"}, dir.path).out,
            "top.rpl\nsub/deep.rpl\nsub/deeper/bottom.rpl\nsub/deeper/top.rpl\n");
}

TEST(LpkNames, AHardLinkUnderAnotherNameIsAnEntryOfItsOwn) {
  TempDir dir;
  MakeReplay(dir / "monza.rpl", 1, 2, 20);
  MakeReplay(dir / "imola.rpl", 2, 2, 20);
  fs::create_hard_link(dir / "monza.rpl", dir / "spa.rpl");
  // Four operands make three entries: spa.rpl is the same file as monza.rpl but has its own name,
  // while ./monza leads to monza.rpl once .rpl is added and so counts as a repeat.
  LpkResult added = RunLpk({"add", "hl", "monza.rpl", "spa.rpl", "imola.rpl", "./monza"}, dir.path);
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.err, "lpk: hl.lpk: 3 added, 0 updated\n");
  EXPECT_EQ(RunLpk({"list", "hl"}, dir.path).out, "monza.rpl\nspa.rpl\nimola.rpl\n");
}

TEST(LpkMessages, AReplayCutShortIsNoDamagedEntry) {
  TempDir dir;
  MakeReplay(dir / "race1.rpl", 1, 2, 20);
  Bytes whole = e2e::ReadFile(dir / "race1.rpl");
  e2e::WriteFile(dir / "short.rpl", Bytes(whole.begin(), whole.begin() + 100));
  e2e::WriteText(dir / "tiny.lpk", "abc");
  const char kCut[] = ": the replay ends early (cut short, or not a replay)\n";
  LpkResult check = RunLpk({"check", "short", "tiny.lpk"}, dir.path);
  EXPECT_EQ(check.status, 1);
  // The check goes on after the first bad file, so both are reported, in the order given.
  EXPECT_EQ(check.err, "lpk: short.rpl" + std::string(kCut) + "lpk: tiny.lpk" + kCut);
  LpkResult add = RunLpk({"add", "t", "short"}, dir.path);
  EXPECT_EQ(add.status, 1);
  EXPECT_EQ(add.err, "lpk: short.rpl" + std::string(kCut) + "lpk: t.lpk: not created\n");
}

}  // namespace
}  // namespace lpkcli_test
