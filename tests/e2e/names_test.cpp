// Host names against the 8.3 stored names: long names, letter case, one file
// reached by several names, UTF-8 names, and the command line around them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const char kFinal[] = "2026-12-20_monza_final.rpl";
const char kHeat[] = "2026-12-21_monza_heat.rpl";
const char kUmlaut[] =
    "rennen_\xc3\xbc"
    "ber.rpl";

// The stored names of an archive, walked back from its end.
std::vector<std::string> StoredNames(const Bytes& archive) {
  std::vector<std::string> names;
  int64_t position = static_cast<int64_t>(archive.size()) - 32;
  while (position >= 12) {
    size_t at = static_cast<size_t>(position);
    int32_t packed =
        static_cast<int32_t>(archive[at + 18] | (archive[at + 19] << 8) | (archive[at + 20] << 16) |
                             (static_cast<uint32_t>(archive[at + 21]) << 24));
    names.insert(names.begin(), std::string(reinterpret_cast<const char*>(&archive[at])));
    position -= packed + 32;
  }
  return names;
}

// An entry whose packed data is never decoded: listed, replaced or copied only.
FakeEntry Fake(const std::string& name, size_t packed_size, int32_t raw_size) {
  FakeEntry entry;
  entry.name = name;
  entry.packed = Bytes(packed_size, 7);
  entry.raw_size = raw_size;
  return entry;
}

void Replay(const fs::path& path, int seed) {
  fs::create_directories(path.parent_path());
  GenerateReplay(path, {"--seed", std::to_string(seed), "--cars", "3", "--frames", "30"});
}

// "$DIR" in an argument stands for the test directory's absolute path.
std::vector<std::string> WithDirectory(std::vector<std::string> args, const fs::path& dir) {
  for (std::string& arg : args) {
    size_t at = arg.find("$DIR");
    if (at != std::string::npos) arg.replace(at, 4, dir.string());
  }
  return args;
}

struct NameCase {
  const char* what;
  std::vector<std::string> files;   // replays made before anything runs
  std::vector<std::string> before;  // a lappak command run first, when given
  bool unpacker;                    // the command is lapunpak's
  std::vector<std::string> args;    // the command
  int status;
  std::string message;                          // in the output
  std::vector<std::string> entries;             // stored names afterwards, when status is 0
  std::map<std::string, std::string> restored;  // stored name -> the file it holds
  std::vector<std::string> sources;             // the directory afterwards
};

// clang-format off
const std::vector<NameCase>& NameCases() {
  static const std::vector<NameCase> cases = {
      {"two long names cut alike, in one command",
       {kFinal, kHeat}, {}, false, {"s", kFinal, kHeat}, 1,
       std::string("ERROR : ") + kFinal + " and " + kHeat +
           " would both be stored as 2026-12-.rpl: rename one of them\n",
       {}, {}, {kFinal, kHeat}},
      {"a long name cut like a stored one",
       {kFinal, kHeat}, {"s", kFinal}, false, {"s", kHeat}, 1,
       std::string("ERROR : ") + kHeat +
           " would be stored as 2026-12-.rpl, which the archive already holds: rename the "
           "file to a short name or delete the entry first\n",
       {}, {}, {kFinal, kHeat, "s.lpk"}},
      {"a second long name moved in",
       {"monza_race_1.rpl", "monza_race_2.rpl"}, {"-m", "s", "monza_race_1.rpl"}, false,
       {"-m", "s", "monza_race_2.rpl"}, 1,
       "ERROR : monza_race_2.rpl would be stored as monza_ra.rpl, which the archive already "
       "holds",
       {}, {}, {"monza_race_2.rpl", "s.lpk"}},
      {"a long name without a match is added",
       {kFinal, "b.rpl"}, {"s", "b"}, false, {"s", kFinal}, 0, "Adding 2026-12-.rpl... Done.",
       {"b.rpl", "2026-12-.rpl"}, {{"2026-12-.rpl", kFinal}}, {kFinal, "b.rpl", "s.lpk"}},
      {"the packer deletes nothing for a long name",
       {kFinal}, {"s", kFinal}, false, {"-d", "s", kFinal}, 1,
       std::string("ERROR : ") + kFinal +
           " does not fit the 8.3 form of stored names: nothing deleted\n",
       {}, {}, {kFinal, "s.lpk"}},
      {"the unpacker deletes nothing for a long name",
       {kFinal, "b.rpl"}, {"s", "b", kFinal}, true, {"-d", "s", "b", "2026-12-20_monza_final"}, 1,
       "ERROR : 2026-12-20_monza_final does not fit the 8.3 form of stored names: nothing "
       "deleted\n",
       {}, {}, {kFinal, "b.rpl", "s.lpk"}},
      {"a wildcard deletes as before",
       {kFinal, "b.rpl"}, {"s", "b", kFinal}, true, {"-d", "s", "2026-12-2*"}, 0,
       "Deleted 2026-12-.rpl.\n", {"b.rpl"}, {}, {kFinal, "b.rpl", "s.lpk"}},
      {"names that differ only in case are two files",
       {"Race1.rpl", "RACE1.RPL", "race1.rpl"}, {}, false, {"s", "Race1.rpl", "RACE1.RPL"}, 1,
       "ERROR : Race1.rpl and RACE1.RPL would both be stored as race1.rpl: rename one of them\n",
       {}, {}, {"RACE1.RPL", "Race1.rpl", "race1.rpl"}},
      {"the file named is the file packed",
       {"Race1.rpl", "race1.rpl"}, {}, false, {"s", "Race1.rpl"}, 0, "Adding race1.rpl... Done.",
       {"race1.rpl"}, {{"race1.rpl", "Race1.rpl"}}, {"Race1.rpl", "race1.rpl", "s.lpk"}},
      {"a name of another case finds the one file",
       {"Race1.rpl"}, {}, false, {"s", "RACE1.RPL", "race1"}, 0, "Adding race1.rpl... Done.",
       {"race1.rpl"}, {{"race1.rpl", "Race1.rpl"}}, {"Race1.rpl", "s.lpk"}},
      {"one file by three paths",
       {"a.rpl"}, {}, false, {"s", "a.rpl", "./a.rpl", "$DIR/a.rpl"}, 0, "Adding a.rpl... Done.",
       {"a.rpl"}, {{"a.rpl", "a.rpl"}}, {"a.rpl", "s.lpk"}},
      {"one file by three paths, moved",
       {"a.rpl"}, {}, false, {"-m", "s", "a", "./A.RPL", "$DIR/a.rpl"}, 0, "1 files deleted.\n",
       {"a.rpl"}, {}, {"s.lpk"}},
      {"a name with and without its extension",
       {"r1.rpl"}, {}, false, {"arch", "r1", "r1.rpl"}, 0, "Adding r1.rpl... Done.",
       {"r1.rpl"}, {}, {"arch.lpk", "r1.rpl"}},
      {"one name in two directories",
       {"d1/r.rpl", "d2/r.rpl"}, {}, false, {"arch", "d1/r", "d2/r.rpl"}, 1,
       "ERROR : d1/r.rpl and d2/r.rpl would both be stored as r.rpl: rename one of them\n",
       {}, {}, {"d1", "d2"}},
      {"a UTF-8 name is cut before its character",
       {kUmlaut}, {}, false, {"s", kUmlaut}, 0, "Adding rennen_.rpl... Done.",
       {"rennen_.rpl"}, {{"rennen_.rpl", kUmlaut}}, {kUmlaut, "s.lpk"}},
      {"a UTF-8 name that fits is kept whole",
       {"\xc3\xbc" "bersee.rpl"}, {}, false, {"s", "\xc3\xbc" "bersee"}, 0,
       "Adding \xc3\xbc" "bersee.rpl... Done.", {"\xc3\xbc" "bersee.rpl"},
       {{"\xc3\xbc" "bersee.rpl", "\xc3\xbc" "bersee.rpl"}}, {"s.lpk", "\xc3\xbc" "bersee.rpl"}},
      {"a name of exactly 8.3 updates in place",
       {"abcdefgh.rpl", "x.rpl"}, {"s", "abcdefgh.rpl", "x"}, false, {"s", "ABCDEFGH.RPL"}, 0,
       "Updating abcdefgh.rpl... Done.", {"abcdefgh.rpl", "x.rpl"},
       {{"abcdefgh.rpl", "abcdefgh.rpl"}}, {"abcdefgh.rpl", "s.lpk", "x.rpl"}},
  };
  return cases;
}
// clang-format on

std::map<std::string, Bytes> Snapshot(const fs::path& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), dir).string()] = ReadFile(entry.path());
  }
  return files;
}

void CheckRestored(const NameCase& c, const fs::path& dir, const fs::path& archive,
                   const std::map<std::string, Bytes>& sources) {
  if (c.restored.empty()) return;
  TempDir out;
  RunResult extracted = RunProgram(Lapunpak(), {archive.string(), out.path.string() + "/"}, dir);
  ASSERT_EQ(extracted.status, 0) << c.what << extracted.output;
  for (const auto& [stored, source] : c.restored) {
    EXPECT_EQ(ReadFile(out / stored), sources.at(source)) << c.what << ": " << stored;
  }
}

TEST(HostNames, EachNameCaseLeavesTheArchiveAndTheSourcesAsItShould) {
  for (const NameCase& c : NameCases()) {
    TempDir dir;
    for (size_t i = 0; i < c.files.size(); ++i) Replay(dir / c.files[i], static_cast<int>(i) + 1);
    if (!c.before.empty()) {
      RunResult before = RunProgram(Lappak(), c.before, dir.path);
      ASSERT_EQ(before.status, 0) << c.what << before.output;
    }
    std::map<std::string, Bytes> sources = Snapshot(dir.path);
    std::string archive_name = c.args[0][0] == '-' ? c.args[1] : c.args[0];
    fs::path archive = dir / (archive_name + ".lpk");
    std::optional<Bytes> archive_before;
    if (fs::exists(archive)) archive_before = ReadFile(archive);

    RunResult result =
        RunProgram(c.unpacker ? Lapunpak() : Lappak(), WithDirectory(c.args, dir.path), dir.path);
    EXPECT_EQ(result.status, c.status) << c.what << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << c.what << result.output;
    EXPECT_EQ(ListDirectory(dir.path), c.sources) << c.what;
    for (const auto& [name, bytes] : sources) {
      bool replay = name.size() < 4 || name.substr(name.size() - 4) != ".lpk";
      if (replay && fs::exists(dir / name)) {
        EXPECT_EQ(ReadFile(dir / name), bytes) << c.what << ": " << name;
      }
    }
    if (c.status != 0) {
      // A refused command changes nothing.
      if (archive_before) {
        EXPECT_EQ(ReadFile(archive), *archive_before) << c.what;
      } else {
        EXPECT_FALSE(fs::exists(archive)) << c.what;
      }
      EXPECT_EQ(result.output.find("Done."), std::string::npos) << c.what << result.output;
      EXPECT_EQ(result.output.find("Deleted"), std::string::npos) << c.what << result.output;
      continue;
    }
    EXPECT_EQ(StoredNames(ReadFile(archive)), c.entries) << c.what;
    CheckRestored(c, dir.path, archive, sources);
  }
}

TEST(HostNames, AnArchiveHoldingOneNameTwiceIsUpdatedInBothPlaces) {
  TempDir dir;
  FakeEntry twice = Fake("r.rpl", 16, 100);
  FakeEntry other = Fake("x.rpl", 16, 100);
  Bytes x_entry = EntryBytes(other);
  WriteFile(dir / "arch.lpk", BuildArchive({twice, other, twice}));
  Replay(dir / "d1" / "R.rpl", 1);

  RunResult result = RunProgram(Lappak(), {"arch", "d1/R"}, dir.path);
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(CountOf(result.output, "\rUpdating r.rpl... Done."), 2) << result.output;
  EXPECT_EQ(result.output.find("Adding"), std::string::npos);
  Bytes archive = ReadFile(dir / "arch.lpk");
  EXPECT_EQ(StoredNames(archive), (std::vector<std::string>{"r.rpl", "x.rpl", "r.rpl"}));
  EXPECT_NE(std::search(archive.begin(), archive.end(), x_entry.begin(), x_entry.end()),
            archive.end());
  TempDir out;
  ASSERT_EQ(RunProgram(Lapunpak(), {"arch", "r", out.path.string() + "/"}, dir.path, "a").status,
            0);
  EXPECT_EQ(ReadFile(out / "r.rpl"), ReadFile(dir / "d1" / "R.rpl"));
}

// A link under another name is a name the user gave the replay: it is an
// entry of its own, while one file reached again under the same stored name
// is packed once.
TEST(HostNames, ALinkUnderAnotherNameIsAnEntryOfItsOwn) {
  TempDir dir;
  Replay(dir / "a.rpl", 1);
  fs::create_hard_link(dir / "a.rpl", dir / "b.rpl");
  fs::create_symlink("a.rpl", dir / "c.rpl");
  RunResult result = RunProgram(Lappak(), {"-m", "s", "a", "b", "c", "./a"}, dir.path);
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(StoredNames(ReadFile(dir / "s.lpk")),
            (std::vector<std::string>{"a.rpl", "b.rpl", "c.rpl"}));
  EXPECT_EQ(CountOf(result.output, "Adding a.rpl... Done."), 1) << result.output;
  EXPECT_NE(result.output.find("3 files deleted.\n"), std::string::npos) << result.output;
  EXPECT_EQ(ListDirectory(dir.path), std::vector<std::string>{"s.lpk"});
}

TEST(HostNames, AFileExtractedEarlierInTheRunIsFoundWithoutRegardToCase) {
  TempDir dir;
  Replay(dir / "x.rpl", 1);
  ASSERT_EQ(RunProgram(Lappak(), {"arch", "x"}, dir.path).status, 0);
  // The same entry again, stored as X.RPL, as an archive from elsewhere may hold it.
  Bytes archive = ReadFile(dir / "arch.lpk");
  Bytes entry(archive.begin() + 12, archive.end());
  entry[entry.size() - 32] = 'X';
  entry[entry.size() - 30] = 'R';
  entry[entry.size() - 29] = 'P';
  entry[entry.size() - 28] = 'L';
  archive.insert(archive.end(), entry.begin(), entry.end());
  WriteFile(dir / "arch.lpk", archive);
  fs::create_directories(dir / "out");

  RunResult result = RunProgram(Lapunpak(), {"arch", "*.*", "out/"}, dir.path, "n");
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("X.RPL exists.  Overwrite (Yes/No/All) ? "), std::string::npos)
      << result.output;
  EXPECT_EQ(ListDirectory(dir / "out"), std::vector<std::string>{"x.rpl"});
}

TEST(CommandLine, AnAbsoluteArchivePathMayComeFirst) {
  TempDir dir;
  Replay(dir / "race1.rpl", 1);
  fs::create_directories(dir / "out");
  std::string archive = (dir / "season").string();
  RunResult packed = RunProgram(Lappak(), {archive, "race1"}, dir.path);
  ASSERT_EQ(packed.status, 0) << packed.output;
  EXPECT_NE(packed.output.find("Creating " + archive + ".lpk...\n\n"), std::string::npos);
  RunResult listed = RunProgram(Lapunpak(), {"/v", archive}, dir.path);
  EXPECT_EQ(listed.status, 0) << listed.output;
  EXPECT_NE(listed.output.find("1 files"), std::string::npos);
  RunResult extracted = RunProgram(Lapunpak(), {archive + ".lpk", "out/"}, dir.path);
  ASSERT_EQ(extracted.status, 0) << extracted.output;
  EXPECT_EQ(ReadFile(dir / "out" / "race1.rpl"), ReadFile(dir / "race1.rpl"));
  // Switches that begin with "/" keep their meaning: one "/" only.
  for (const char* switch_text : {"/av", "/x", "/"}) {
    RunResult usage = RunProgram(Lappak(), {switch_text, archive}, dir.path);
    EXPECT_EQ(usage.status, 2) << switch_text;
  }
  RunResult deleted = RunProgram(Lappak(), {"/d", archive, "race1"}, dir.path);
  EXPECT_EQ(deleted.status, 0) << deleted.output;
  EXPECT_FALSE(fs::exists(dir / "season.lpk"));
}

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutputWithStatusZero) {
  TempDir dir;
  struct InfoCase {
    std::string program;
    std::string request;
    std::string banner;
    std::string usage;  // empty: none
  };
  const InfoCase cases[] = {
      {Lappak(), "--help",
       "\nLAPPAK Replay Compressor   Version 1.00  (c) 2026 The lappak team\n\n",
       "Usage : LAPPAK [Switch] LPK_file [Replay_file(s)]\n"},
      {Lappak(), "--version",
       "\nLAPPAK Replay Compressor   Version 1.00  (c) 2026 The lappak team\n\n", ""},
      {Lapunpak(), "--help",
       "\nLAPUNPAK Replay Decompressor   Version 1.0  (c) 2026 The lappak team\n\n",
       "Usage : LAPUNPAK [Switch] LPK_file [Replay_file(s)] [Path]\n"},
      {Lapunpak(), "--version",
       "\nLAPUNPAK Replay Decompressor   Version 1.0  (c) 2026 The lappak team\n\n", ""},
  };
  for (const InfoCase& c : cases) {
    RunResult result = RunProgram(c.program, {c.request}, dir.path);
    EXPECT_EQ(result.status, 0) << c.request;
    if (c.usage.empty()) {
      EXPECT_EQ(result.output, c.banner) << c.request;
    } else {
      EXPECT_EQ(result.output.rfind(c.banner + c.usage, 0), 0u) << c.request << result.output;
      EXPECT_NE(result.output.find("  -v     List contents of archive\n"), std::string::npos);
    }
  }
  EXPECT_TRUE(ListDirectory(dir.path).empty());
}

TEST(Listing, TotalsPastTwoGigabytesAreSummedInSixtyFourBits) {
  TempDir dir;
  FakeEntry big = Fake("big.rpl", 4, 2000000000);
  WriteFile(dir / "big.lpk", BuildArchive({big, big}));
  RunResult result = RunProgram(Lappak(), {"-v", "big"}, dir.path);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.output.find("2 files         4000000000            8   100%\n"),
            std::string::npos)
      << result.output;
}

}  // namespace
}  // namespace e2e
