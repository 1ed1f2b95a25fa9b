// Listing and deleting on archives built byte by byte.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Output is compared with these texts character for character, so line breaks and spacing count.
const char kPackerBanner[] =
    "\nLAPPAK Replay Compressor   Version 1.00  (c) 2026 The lappak team\n\n";
const char kUnpackerBanner[] =
    "\nLAPUNPAK Replay Decompressor   Version 1.0  (c) 2026 The lappak team\n\n";
const char kHeading[] =
    "Name            Raw Size   Packed Size  Ratio  Date        Time\n"
    "--------------  ---------  -----------  -----  ----------  -----\n";
const char kRule[] = "--------------  ---------  -----------  -----  ----------  -----\n";

// Gives repeatable bytes that differ by seed: seed 1 starts 1, 8, 15 and seed 2 starts 2, 9, 16.
// An entry copied from the wrong place therefore shows up in a byte comparison.
Bytes Filler(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

// The packed bytes are filler and raw is just a number put in the record, so these entries suit
// listing and deleting, which need no real compressed data.
FakeEntry Entry(const std::string& name, size_t packed, int32_t raw, uint8_t seed) {
  FakeEntry entry;
  entry.name = name;
  entry.packed = Filler(packed, seed);
  entry.raw_size = raw;
  return entry;
}

TEST(Listing, PrintsEveryEntryWithSizesRatioDateAndTotals) {
  TempDir dir;
  FakeEntry first = Entry("race1.rpl", 45678, 123456, 1);
  FakeEntry second = Entry("race1.rpl", 100, 200, 2);
  second.year = 2026;
  second.month = 12;
  second.day = 22;
  second.hour = 23;
  second.minute = 59;
  FakeEntry third = Entry("b.rpl", 968, 968, 3);
  WriteFile(dir / "arch.lpk", BuildArchive({first, second, third}));
  // The ratios fit 100 minus the whole part of 100 * packed / (raw + 1). For 100 of 200 that is
  // 100 - 49 = 51, and for 968 of 968 it is 100 - 99 = 1, not 0. The total is worked out from the
  // summed sizes, 46746 of 124624, giving 100 - 37 = 63, and is not an average of the rows.
  const std::string expected_table =
      std::string(kHeading) +
      "race1.rpl          123456        45678    64%  1997-05-04   9:07\n"
      "race1.rpl             200          100    51%  2026-12-22  23:59\n"
      "b.rpl                 968          968     1%  1997-05-04   9:07\n" +
      kRule + "3 files            124624        46746    63%\n";
  // Both programs must print the same table under their own banner. ARCH has to find arch.lpk, so
  // the archive name is matched without regard to case.
  for (const std::string& program : {Lappak(), Lapunpak()}) {
    // Names after the archive do not filter the listing.
    RunResult result = RunProgram(program, {"-v", "ARCH", "b.rpl"}, dir.path);
    EXPECT_EQ(result.status, 0);
    std::string banner = program == Lappak() ? kPackerBanner : kUnpackerBanner;
    EXPECT_EQ(result.output, banner + expected_table);
  }
}

// With no entries both sums are zero, so the ratio must be produced without dividing by zero. The
// switch is also given here with a slash and a capital letter.
TEST(Listing, EmptyArchiveShowsZeroFilesAtOneHundredPercent) {
  TempDir dir;
  WriteFile(dir / "empty.lpk", ArchiveHeaderBytes());
  RunResult result = RunProgram(Lappak(), {"/V", "empty"}, dir.path);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, std::string(kPackerBanner) + kHeading + kRule +
                               "0 files                 0            0   100%\n");
}

TEST(Listing, ShowsStoredNamesWithUnprintableBytesAsQuestionMarks) {
  TempDir dir;
  // The explicit length 11 counts the escape byte and the 0x7f byte as one character each.
  FakeEntry entry = Entry(std::string("a\x1b[2Jb\x7f.rpl", 11), 8, 100, 1);
  // Fourteen characters fill the name field with no zero after them. The next stored byte is the
  // low byte of the raw size, 100, which is the letter d, so a reader running past the field would
  // print it and the search for two spaces after the name would fail.
  FakeEntry unterminated = Entry("abcdefghijklmn", 8, 100, 2);
  WriteFile(dir / "odd.lpk", BuildArchive({entry, unterminated}));
  RunResult result = RunProgram(Lapunpak(), {"-v", "odd"}, dir.path);
  EXPECT_EQ(result.status, 0);
  // The 11-character name is padded to the 14-wide column, which gives the three spaces.
  EXPECT_NE(result.output.find("a?[2Jb?.rpl   "), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("abcdefghijklmn  "), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find('\x1b'), std::string::npos);
}

// Members are initialised in the order declared: dir must come before archive, which is built from
// it, and the constructor body writes the file once all entries exist. Each fixture has its own
// directory, so a test that needs an unchanged archive makes a new one.
struct DeleteFixture {
  TempDir dir;
  FakeEntry a = Entry("a.rpl", 40, 100, 1);
  FakeEntry b = Entry("b.rpl", 968, 2000, 2);  // packed + record is exactly 1000 bytes
  FakeEntry race1 = Entry("race1.rpl", 12, 30, 3);
  fs::path archive = dir / "arch.lpk";
  DeleteFixture() { WriteFile(archive, BuildArchive({a, b, race1})); }
};

// The pattern B must match b.rpl, so case is ignored and the extension is supplied. The entry lies
// between two others, so data on both sides of the gap has to survive.
TEST(Deleting, RemovesMatchingEntriesAndKeepsTheRestByteForByte) {
  DeleteFixture f;
  // A rewritten archive must keep its permissions; 0640 is set explicitly so that the check at the
  // end does not depend on the umask.
  chmod(f.archive.c_str(), 0640);
  RunResult result = RunProgram(Lappak(), {"-d", "arch", "B"}, f.dir.path);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, std::string(kPackerBanner) + "Updating arch.lpk...\n\nDeleted b.rpl.\n");
  EXPECT_EQ(ReadFile(f.archive), BuildArchive({f.a, f.race1}));
  // Nothing but the archive may be left, so any temporary file used in the rewrite has to be gone.
  EXPECT_EQ(ListDirectory(f.dir.path), std::vector<std::string>{"arch.lpk"});
  struct stat info;
  ASSERT_EQ(stat(f.archive.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// Removing the neighbours leaves only b, which has to move from offset 84 (12 for the header, 72
// for a) down to 12. A round size is where a block-wise copy could drop or repeat its last block.
TEST(Deleting, CopiesAnEntryOfExactlyOneThousandBytesWhole) {
  DeleteFixture f;
  RunResult result = RunProgram(Lapunpak(), {"-d", "arch", "a.rpl", "race1"}, f.dir.path);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(ReadFile(f.archive), BuildArchive({f.b}));
}

TEST(Deleting, RemovesAnArchiveThatBecomesEmpty) {
  for (const std::string& program : {Lappak(), Lapunpak()}) {
    // The first program deletes the archive, so the second needs its own fixture.
    DeleteFixture f;
    RunResult result = RunProgram(program, {"-d", "arch", "*"}, f.dir.path);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.output.find("Deleted a.rpl.\nDeleted b.rpl.\nDeleted race1.rpl.\n"
                                 "Removed empty archive.\n"),
              std::string::npos)
        << result.output;
    EXPECT_TRUE(ListDirectory(f.dir.path).empty());
  }
}

// Both patterns match race1.rpl. The packer reports the entry once for each pattern and succeeds.
// The unpacker lets r* claim it, then reports race1 as not found and exits with 1, yet the
// deletion still takes effect.
TEST(Deleting, PackerMarksEveryPatternUnpackerOnlyTheFirst) {
  {
    DeleteFixture f;
    RunResult result = RunProgram(Lappak(), {"-d", "arch", "r*", "race1"}, f.dir.path);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(CountOf(result.output, "Deleted race1.rpl.\n"), 2);
    EXPECT_EQ(CountOf(result.output, "not found"), 0);
  }
  {
    DeleteFixture f;
    RunResult result = RunProgram(Lapunpak(), {"-d", "arch", "r*", "race1"}, f.dir.path);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(CountOf(result.output, "Deleted race1.rpl.\n"), 1);
    EXPECT_NE(result.output.find("race1.rpl not found in LPK file\n"), std::string::npos);
    EXPECT_EQ(ReadFile(f.archive), BuildArchive({f.a, f.b}));
  }
}

// Deleting with no names succeeds and leaves the same bytes, while a name that matches nothing
// exits with 1 and also leaves them.
TEST(Deleting, WithoutNamesRewritesTheArchiveUnchanged) {
  DeleteFixture f;
  Bytes before = ReadFile(f.archive);
  // The target-path form is only for extract: here d:\out\ is just a name.
  RunResult result = RunProgram(Lapunpak(), {"-d", "arch"}, f.dir.path);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, std::string(kUnpackerBanner) + "Updating arch.lpk...\n\n");
  EXPECT_EQ(ReadFile(f.archive), before);
  RunResult named = RunProgram(Lapunpak(), {"-d", "arch", "d:\\out\\"}, f.dir.path);
  EXPECT_EQ(named.status, 1);
  // Only the tail of the message is checked, which shows that the extension was added to the name
  // but leaves open how the path part is printed.
  EXPECT_NE(named.output.find(".rpl not found in LPK file"), std::string::npos) << named.output;
  EXPECT_EQ(ReadFile(f.archive), before);
}

// No entry matches zzz, so the exit status is 1, but the archive is still rewritten: the second
// header word goes from 12345 to the -100 that BuildArchive puts there. A failed match is thus not
// the same as leaving the file alone.
TEST(Deleting, RewritesAFreshHeaderWhateverTheOldSecondWordHeld) {
  TempDir dir;
  FakeEntry a = Entry("a.rpl", 16, 50, 1);
  Bytes archive = ArchiveHeaderBytes(100, 12345, 12);
  Bytes entry = EntryBytes(a);
  archive.insert(archive.end(), entry.begin(), entry.end());
  WriteFile(dir / "arch.lpk", archive);
  RunResult result = RunProgram(Lappak(), {"-d", "arch", "zzz"}, dir.path);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.output.find("zzz.rpl not found in LPK file\n"), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "arch.lpk"), BuildArchive({a}));
}

TEST(Deleting, MissingArchiveIsReported) {
  TempDir dir;
  RunResult result = RunProgram(Lappak(), {"-d", "none", "a"}, dir.path);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, std::string(kPackerBanner) + "ERROR : Unable to find none.lpk\n");
}

// One command run on an archive named old.lpk whose header carries the given version.
struct VersionCase {
  int32_t version;
  std::string program;
  std::vector<std::string> args;
  std::string message;  // empty: the command works
};

TEST(Versions, OlderArchivesAreReadNotChangedNewerOnesRefused) {
  // Versions are stored in hundredths, so 99 prints as 0.99 and 101 as 1.01. The older archive can
  // be read but not changed; the newer one can be neither.
  const VersionCase cases[] = {
      {99, Lappak(), {"-v", "old"}, ""},
      {99, Lapunpak(), {"old", "zzz"}, ""},
      {99,
       Lappak(),
       {"-d", "old", "a"},
       "ERROR : Version 1.00 cannot delete files from a version 0.99 archive\n"},
      {99,
       Lapunpak(),
       {"-d", "old", "a"},
       "ERROR : Version 1.00 cannot delete files from a version 0.99 archive\n"},
      {99,
       Lappak(),
       {"-a", "old"},
       "ERROR : Version 1.00 cannot add files to a version 0.99 archive\n"},
      {101, Lappak(), {"-v", "old"}, "ERROR : Version 1.00 cannot read version 1.01 archives\n"},
      {101, Lapunpak(), {"-v", "old"}, "ERROR : Version 1.00 cannot read version 1.01 archives\n"},
      {101, Lapunpak(), {"old"}, "ERROR : Version 1.00 cannot read version 1.01 archives\n"},
      {101,
       Lappak(),
       {"-d", "old", "a"},
       "ERROR : Version 1.00 cannot delete files from a version 1.01 archive\n"},
      {101,
       Lappak(),
       {"old", "r1"},
       "ERROR : Version 1.00 cannot add files to a version 1.01 archive\n"},
      {0,
       Lappak(),
       {"-d", "old"},
       "ERROR : Version 1.00 cannot delete files from a version 0.00 archive\n"},
  };
  for (const VersionCase& c : cases) {
    TempDir dir;
    Bytes archive = BuildArchive({Entry("a.rpl", 8, 100, 1)}, c.version);
    WriteFile(dir / "old.lpk", archive);
    RunResult result = RunProgram(c.program, c.args, dir.path);
    std::string what = std::to_string(c.version) + " " + c.args[0];
    if (c.message.empty()) {
      // The exit status is not checked here, because one of these commands asks for zzz, which the
      // archive does not contain.
      EXPECT_EQ(result.output.find("ERROR : Version"), std::string::npos) << what << result.output;
    } else {
      EXPECT_EQ(result.status, 1) << what;
      EXPECT_NE(result.output.find(c.message), std::string::npos) << what << result.output;
      // Exactly one error is allowed. In the case that adds r1 no such replay exists, so the
      // version has to be refused without a second complaint about the missing file.
      EXPECT_EQ(CountOf(result.output, "ERROR"), 1) << what << result.output;
    }
    EXPECT_EQ(ReadFile(dir / "old.lpk"), archive) << what;
    EXPECT_EQ(ListDirectory(dir.path), std::vector<std::string>{"old.lpk"}) << what;
  }
}

struct DamageCase {
  const char* what;
  Bytes archive;
  const char* message;
};

// The sound archive is 140 bytes: a 12-byte header, a.rpl with 40 + 32 bytes and b.rpl with 24 +
// 32. Each damaged form breaks one thing about it, or about a smaller archive, so a failure points
// to a single check.
std::vector<DamageCase> DamagedArchives() {
  Bytes sound = BuildArchive({Entry("a.rpl", 40, 100, 1), Entry("b.rpl", 24, 60, 2)});
  auto with_last_packed_size = [&](int32_t size) {
    Bytes bytes = sound;
    Bytes field;
    Put32(&field, size);
    // The packed size lies 14 bytes before the end: its own 4 bytes and the 10 bytes of date and
    // time. It is patched in afterwards because EntryBytes replaces a negative packed_size with
    // the real size.
    std::copy(field.begin(), field.end(), bytes.end() - 14);
    return bytes;
  };
  Bytes cut = sound;
  cut.resize(cut.size() - 5);
  // The header says that data starts at 12, but four zero bytes push the entry to 16. They belong
  // to no entry and are too few to hold a record.
  Bytes gap = ArchiveHeaderBytes();
  gap.resize(16, 0);
  Bytes entry = EntryBytes(Entry("a.rpl", 40, 100, 1));
  gap.insert(gap.end(), entry.begin(), entry.end());
  Bytes bad_start = sound;
  // Byte 8 is the lowest byte of the data start, so 12 becomes 0.
  bad_start[8] = 0;
  Bytes far_start = sound;
  // Byte 10 is the third byte of the data start, so it becomes 0x10000c, far beyond the 140 bytes
  // there are.
  far_start[10] = 0x10;
  // The data of the last entry should start at 140 - 32 - size. For -32 that is 140 again, so a
  // walk back from the end would stay on the same record for good. For 60 it is 48, inside the
  // data of a.rpl, where no record ends.
  return {
      {"packed size -4", with_last_packed_size(-4), "ERROR : Reading structure of bad.lpk\n"},
      {"packed size -32", with_last_packed_size(-32), "ERROR : Reading structure of bad.lpk\n"},
      {"packed size -1000", with_last_packed_size(-1000), "ERROR : Reading structure of bad.lpk\n"},
      {"packed size too large", with_last_packed_size(1 << 20),
       "ERROR : Reading structure of bad.lpk\n"},
      {"packed size into the header", with_last_packed_size(60),
       "ERROR : Reading structure of bad.lpk\n"},
      {"bytes before the first entry", gap, "ERROR : Reading structure of bad.lpk\n"},
      {"final record cut short", cut, "ERROR : Reading structure of bad.lpk\n"},
      {"data start inside the header", bad_start, "ERROR : Reading structure of bad.lpk\n"},
      {"data start past the end", far_start, "ERROR : Reading structure of bad.lpk\n"},
      {"6 bytes", Bytes{0x64, 0, 0, 0, 0x9c, 0xff}, "ERROR : Reading header\n"},
      {"2 bytes", Bytes{0x64, 0}, "ERROR : Reading header\n"},
      {"empty file", Bytes{}, "ERROR : Reading header\n"},
  };
}

TEST(DamagedArchives, EveryCommandReportsThemAndChangesNothing) {
  for (const DamageCase& c : DamagedArchives()) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
        {Lappak(), {"-v", "bad"}},      {Lapunpak(), {"-v", "bad"}},
        {Lappak(), {"-d", "bad", "a"}}, {Lapunpak(), {"-d", "bad", "a"}},
        {Lapunpak(), {"bad", "out/"}},  {Lappak(), {"-a", "bad"}},
    };
    for (const auto& [program, args] : commands) {
      // Each pair of damage and command gets a fresh directory, so a change made by one command
      // cannot hide or cause a failure in the next.
      TempDir dir;
      fs::create_directory(dir / "out");
      WriteFile(dir / "bad.lpk", c.archive);
      RunResult result = RunProgram(program, args, dir.path);
      std::string what = std::string(c.what) + ": " + args[0];
      EXPECT_EQ(result.status, 1) << what;
      bool reading_message = result.output.find(c.message) != std::string::npos;
      // Commands that check the version themselves report an unreadable one
      // with their own words.
      bool own_version_message =
          c.archive.size() < 4 &&
          (result.output.find("ERROR : Verifying archive version\n") != std::string::npos ||
           result.output.find("ERROR : Unable to read header\n") != std::string::npos);
      EXPECT_TRUE(reading_message || own_version_message) << what << "\n" << result.output;
      EXPECT_EQ(ReadFile(dir / "bad.lpk"), c.archive) << what;
      EXPECT_EQ(ListDirectory(dir.path), (std::vector<std::string>{"bad.lpk", "out"})) << what;
      // Nothing may be extracted, even where a.rpl is intact and only the last entry is damaged.
      EXPECT_TRUE(ListDirectory(dir / "out").empty()) << what;
    }
  }
}

struct UsageCase {
  std::string program;
  std::vector<std::string> args;
};

// Exit status 2 sets a wrong command line apart from a command that was understood but failed,
// which gives 1.
TEST(CommandLine, BadCommandLinesPrintTheUsageAndExitWithTwo) {
  // The programs differ in what they accept: -e is refused by the packer, -m and -a by the
  // unpacker. An archive name alone is refused by the packer, although -a with only an archive
  // gets as far as the version check in the tests above. Two letters in one switch are refused as
  // well.
  const UsageCase cases[] = {
      {Lappak(), {}},
      {Lappak(), {"-v"}},
      {Lappak(), {"arch"}},
      {Lappak(), {"-x", "arch"}},
      {Lappak(), {"-av", "arch"}},
      {Lappak(), {"-ad", "arch"}},
      {Lappak(), {"-", "arch"}},
      {Lappak(), {"/", "arch"}},
      {Lappak(), {"-e", "arch"}},
      {Lapunpak(), {}},
      {Lapunpak(), {"-v"}},
      {Lapunpak(), {"-e"}},
      {Lapunpak(), {"-x", "arch"}},
      {Lapunpak(), {"-m", "arch"}},
      {Lapunpak(), {"-a", "arch"}},
  };
  for (const UsageCase& c : cases) {
    TempDir dir;
    WriteFile(dir / "arch.lpk", BuildArchive({Entry("a.rpl", 8, 100, 1)}));
    RunResult result = RunProgram(c.program, c.args, dir.path);
    std::string what = c.program + " " + (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(result.status, 2) << what;
    bool packer = c.program == Lappak();
    std::string usage = packer ? "Usage : LAPPAK [Switch] LPK_file [Replay_file(s)]\n"
                               : "Usage : LAPUNPAK [Switch] LPK_file [Replay_file(s)] [Path]\n";
    // Searching backwards from position 0 can match only at the very start, so the banner must
    // come first.
    EXPECT_EQ(result.output.rfind(packer ? kPackerBanner : kUnpackerBanner, 0), 0u) << what;
    EXPECT_EQ(CountOf(result.output, usage), 1) << what << result.output;
    EXPECT_EQ(ListDirectory(dir.path), std::vector<std::string>{"arch.lpk"}) << what;
  }
}

TEST(CommandLine, UsageTextsAreExact) {
  TempDir dir;
  EXPECT_EQ(RunProgram(Lappak(), {}, dir.path).output,
            std::string(kPackerBanner) +
                "Usage : LAPPAK [Switch] LPK_file [Replay_file(s)]\n\nSwitches:\n"
                "  -a     Add files to archive (default for no switch)\n"
                "  -d     Delete files from archive\n"
                "  -m     Move files to archive\n"
                "  -v     List contents of archive\n");
  EXPECT_EQ(RunProgram(Lapunpak(), {}, dir.path).output,
            std::string(kUnpackerBanner) +
                "Usage : LAPUNPAK [Switch] LPK_file [Replay_file(s)] [Path]\n\nSwitches:\n"
                "  -e     Extract files from archive (default for no switch)\n"
                "  -d     Delete files from archive\n"
                "  -v     List contents of archive\n");
}

// The name arch.dat is used as given, and a 15-letter name is not shortened. Plain arch becomes
// arch.lpk, and the existing arch.dat is not tried in its place.
TEST(CommandLine, ArchiveNameGetsLpkOnlyWithoutAnExtension) {
  TempDir dir;
  WriteFile(dir / "arch.dat", BuildArchive({Entry("a.rpl", 8, 100, 1)}));
  WriteFile(dir / "longarchivename.lpk", BuildArchive({}));
  EXPECT_EQ(RunProgram(Lappak(), {"-v", "arch.dat"}, dir.path).status, 0);
  EXPECT_EQ(RunProgram(Lappak(), {"-v", "longarchivename"}, dir.path).status, 0);
  RunResult missing = RunProgram(Lappak(), {"-v", "arch"}, dir.path);
  EXPECT_NE(missing.output.find("ERROR : Reading structure of arch.lpk\n"), std::string::npos);
}

}  // namespace
}  // namespace e2e
