// Packing generated replays and extracting them again with the real programs.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

struct Replay {
  std::string name;
  std::vector<std::string> generator_args;
};

// The entries stand out of name order, so the sorted archive expected below cannot simply mirror
// the order in which the files were created.
const std::vector<Replay> kCollection = {
    {"race1.rpl", {"--seed", "1", "--cars", "20", "--frames", "600"}},
    {"race2.rpl", {"--seed", "2", "--cars", "8", "--frames", "900", "--slot-adjust", "0"}},
    {"grid63.rpl", {"--seed", "3", "--cars", "63", "--frames", "120"}},
    {"solo.rpl", {"--seed", "4", "--cars", "1", "--frames", "300", "--header-length", "1355"}},
    {"empty.rpl", {"--seed", "5", "--cars", "0", "--frames", "50"}},
    {"parked.rpl", {"--seed", "6", "--cars", "5", "--frames", "200", "--profile", "still"}},
    {"noise.rpl", {"--seed", "7", "--cars", "4", "--frames", "100", "--profile", "random"}},
};

void Generate(const fs::path& dir, const Replay& replay) {
  GenerateReplay(dir / replay.name, replay.generator_args);
}

// The defaults give a small replay. Tests that cut packed data in pieces, or look at the saved
// percentage, ask for 20 cars and 400 frames instead.
void GenerateAt(const fs::path& path, int seed, int cars = 6, int frames = 80) {
  GenerateReplay(path, {"--seed", std::to_string(seed), "--cars", std::to_string(cars), "--frames",
                        std::to_string(frames)});
}

// The entries of an archive as byte ranges, found by walking back from the end.
struct StoredEntry {
  std::string name;
  Bytes bytes;  // packed data and record
};

// Reads a little-endian signed value; the caller must make sure that four bytes follow at. The top
// byte is widened to unsigned first, because shifting it as an int could move its high bit into
// the sign.
int32_t Get32(const Bytes& bytes, size_t at) {
  return static_cast<int32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
                              (static_cast<uint32_t>(bytes[at + 3]) << 24));
}

// A record stands behind its packed data and holds that data's size, so the entries can only be
// found from the end. With 100 packed bytes the archive has 12 + 100 + 32 = 144 bytes: the record
// is at 112, its data starts at 12, and the next position, -20, ends the loop. The sizes are taken
// as they are, so the archive must be sound.
std::vector<StoredEntry> Entries(const Bytes& archive) {
  std::vector<StoredEntry> entries;
  // Signed, because an archive that is just the 12-byte header gives -20 here and must yield no
  // entries.
  int64_t position = static_cast<int64_t>(archive.size()) - 32;
  while (position >= 12) {
    int32_t packed = Get32(archive, static_cast<size_t>(position) + 18);
    StoredEntry entry;
    // The name ends at its first zero byte, so this needs a record whose name is terminated.
    entry.name = std::string(reinterpret_cast<const char*>(&archive[position]));
    entry.bytes.assign(archive.begin() + (position - packed), archive.begin() + position + 32);
    // Inserting at the front undoes the backward walk, so index 0 is the first entry in the
    // archive.
    entries.insert(entries.begin(), entry);
    // Steps over this entry's packed data and the 32 bytes of the record before it.
    position -= packed + 32;
  }
  return entries;
}

std::vector<std::string> EntryNames(const Bytes& archive) {
  std::vector<std::string> names;
  for (const StoredEntry& entry : Entries(archive)) names.push_back(entry.name);
  return names;
}

// Takes the whole collection through packing and extraction, and compares the files as well as the
// messages. The replays and the results lie in separate directories, so extraction meets no
// existing file and asks nothing.
TEST(AddAndExtract, CollectionComesBackByteForByte) {
  TempDir dir;
  fs::create_directories(dir / "replays");
  fs::create_directories(dir / "out");
  for (const Replay& replay : kCollection) Generate(dir / "replays", replay);

  RunResult packed = RunProgram(Lappak(), {"-a", "season", "replays/*"}, dir.path);
  ASSERT_EQ(packed.status, 0) << packed.output;
  EXPECT_NE(packed.output.find("Creating season.lpk...\n\n"), std::string::npos);
  // Together with the search for each name below, the count shows that every replay is reported
  // done exactly once.
  EXPECT_EQ(CountOf(packed.output, "... Done.  ("), static_cast<int>(kCollection.size()));
  for (const Replay& replay : kCollection) {
    EXPECT_NE(packed.output.find("\rAdding " + replay.name + "... Done.  ("), std::string::npos)
        << replay.name << packed.output;
  }
  // Wildcards come in byte order of names.
  Bytes archive = ReadFile(dir / "season.lpk");
  EXPECT_EQ(EntryNames(archive),
            (std::vector<std::string>{"empty.rpl", "grid63.rpl", "noise.rpl", "parked.rpl",
                                      "race1.rpl", "race2.rpl", "solo.rpl"}));

  RunResult extracted = RunProgram(Lapunpak(), {"season", "out/"}, dir.path);
  ASSERT_EQ(extracted.status, 0) << extracted.output;
  for (const Replay& replay : kCollection) {
    EXPECT_NE(extracted.output.find("\rExtracting " + replay.name + "... Done.  \n"),
              std::string::npos);
    EXPECT_EQ(ReadFile(dir / "out" / replay.name), ReadFile(dir / "replays" / replay.name))
        << replay.name;
  }
  // A temporary file left by either program would show up in this list.
  EXPECT_EQ(ListDirectory(dir.path), (std::vector<std::string>{"out", "replays", "season.lpk"}));
}

TEST(AddAndExtract, RecordHoldsSizesAndPackingTimeAndDoneShowsThePercentage) {
  TempDir dir;
  GenerateAt(dir / "r1.rpl", 11, 20, 400);
  RunResult result = RunProgram(Lappak(), {"arch", "r1"}, dir.path);
  ASSERT_EQ(result.status, 0) << result.output;
  StoredEntry entry = Entries(ReadFile(dir / "arch.lpk")).at(0);
  // Counted from the end of the record: the raw size at offset 14 is 18 bytes from the end, and
  // the packed size at offset 18 is 14 bytes from it.
  int64_t raw = Get32(entry.bytes, entry.bytes.size() - 18);
  int64_t packed = Get32(entry.bytes, entry.bytes.size() - 14);
  EXPECT_EQ(raw, static_cast<int64_t>(fs::file_size(dir / "r1.rpl")));
  EXPECT_EQ(packed % 4, 0);
  EXPECT_EQ(static_cast<int64_t>(entry.bytes.size()), packed + 32);
  // The record carries the local date and time of packing, to the minute.
  auto field = [&](size_t from_end) {
    // The last ten bytes are five 16-bit values: the year starts 10 bytes from the end, then come
    // month, day, hour and minute.
    size_t at = entry.bytes.size() - from_end;
    return static_cast<int>(static_cast<int16_t>(entry.bytes[at] | (entry.bytes[at + 1] << 8)));
  };
  std::tm stamp = {};
  // std::tm counts years from 1900 and months from 0, while the record holds both as people write
  // them.
  stamp.tm_year = field(10) - 1900;
  stamp.tm_mon = field(8) - 1;
  stamp.tm_mday = field(6);
  stamp.tm_hour = field(4);
  stamp.tm_min = field(2);
  // A negative value lets mktime work out whether daylight saving time applies. Left at 0, the
  // result would be an hour off in summer wherever the clocks change.
  stamp.tm_isdst = -1;
  double age = std::difftime(std::time(nullptr), std::mktime(&stamp));
  // The stamp has no seconds, so it lies up to a minute before the real moment of packing and the
  // age cannot be negative. The upper limit leaves room for that minute and for the run itself.
  EXPECT_GE(age, 0);
  EXPECT_LT(age, 180);
  // The percentage is the space saved, with the packed share rounded up. For 333 of 1000 bytes the
  // share is (33300 + 999) / 1000 = 34, so 66 is shown. In 32 bits, 100 * packed would overflow
  // from about 21 MB.
  int64_t percent = 100 - (100 * packed + raw - 1) / raw;
  EXPECT_NE(result.output.find("\rAdding r1.rpl... Done.  (" + std::to_string(percent) + "%)\n"),
            std::string::npos)
      << result.output;
}

// Replaces the middle one of three entries and adds a fourth in the same command. The entries are
// compared as byte ranges that include the records, so the neighbours must keep their packing time
// as well as their data.
TEST(AddAndExtract, UpdateReplacesInPlaceAndKeepsNeighboursByteForByte) {
  TempDir dir;
  GenerateAt(dir / "a.rpl", 1);
  GenerateAt(dir / "b.rpl", 2);
  GenerateAt(dir / "c.rpl", 3);
  ASSERT_EQ(RunProgram(Lappak(), {"arch", "a", "b", "c"}, dir.path).status, 0);
  std::vector<StoredEntry> before = Entries(ReadFile(dir / "arch.lpk"));
  GenerateAt(dir / "b.rpl", 22, 9, 120);
  GenerateAt(dir / "d.rpl", 4);

  // The new replay is named before the one to update, and B differs in case from the stored b.rpl.
  // Neither may change the outcome.
  RunResult result = RunProgram(Lappak(), {"arch", "d", "B"}, dir.path);
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("Updating arch.lpk...\n\n"), std::string::npos);
  EXPECT_NE(result.output.find("\rUpdating b.rpl... Done."), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("\rAdding d.rpl... Done."), std::string::npos);
  // Updates are reported in archive order before additions, whatever the order of the arguments. A
  // missing text would be found at npos, the largest value, which is why both messages are checked
  // on their own first.
  EXPECT_LT(result.output.find("Updating b.rpl"), result.output.find("Adding d.rpl"));
  std::vector<StoredEntry> after = Entries(ReadFile(dir / "arch.lpk"));
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0].bytes, before[0].bytes);
  // The new version takes the old one's place in the archive instead of moving to the end.
  EXPECT_EQ(after[1].name, "b.rpl");
  EXPECT_NE(after[1].bytes, before[1].bytes);
  EXPECT_EQ(after[2].bytes, before[2].bytes);
  EXPECT_EQ(after[3].name, "d.rpl");
  EXPECT_EQ(ListDirectory(dir.path),
            (std::vector<std::string>{"a.rpl", "arch.lpk", "b.rpl", "c.rpl", "d.rpl"}));

  fs::create_directory(dir / "out");
  ASSERT_EQ(RunProgram(Lapunpak(), {"arch", "b", "out/"}, dir.path).status, 0);
  EXPECT_EQ(ReadFile(dir / "out" / "b.rpl"), ReadFile(dir / "b.rpl"));
}

// With no replay named, a new archive consists of the header alone, and an existing one comes out
// with the same bytes. Both runs count as success.
TEST(AddAndExtract, AddWithoutReplaysCreatesOrRewritesTheArchive) {
  TempDir dir;
  RunResult created = RunProgram(Lappak(), {"-a", "new"}, dir.path);
  EXPECT_EQ(created.status, 0) << created.output;
  EXPECT_NE(created.output.find("Creating new.lpk...\n\n"), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "new.lpk"), ArchiveHeaderBytes());

  GenerateAt(dir / "a.rpl", 1);
  ASSERT_EQ(RunProgram(Lappak(), {"new", "a"}, dir.path).status, 0);
  Bytes before = ReadFile(dir / "new.lpk");
  RunResult rewritten = RunProgram(Lappak(), {"-a", "new"}, dir.path);
  EXPECT_EQ(rewritten.status, 0);
  EXPECT_NE(rewritten.output.find("Updating new.lpk...\n\n"), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "new.lpk"), before);
}

// Covers upper and lower case in file names, directories, wildcards and stored names. Names are
// stored in lower case and cut to eight characters, so verylongname.rpl becomes verylong.rpl.
TEST(AddAndExtract, NamesAreFoundWithoutRegardToCase) {
  TempDir dir;
  GenerateAt(dir / "race1.rpl", 1);
  fs::create_directories(dir / "Upper");
  GenerateAt(dir / "Upper" / "RACE2.RPL", 2);
  GenerateAt(dir / "Upper" / "Race3.Rpl", 3);
  GenerateAt(dir / "verylongname.rpl", 4);
  RunResult result = RunProgram(
      Lappak(), {"arch", "RACE1", "upper/race2.rpl", "UPPER/r*", "VeryLongName"}, dir.path);
  ASSERT_EQ(result.status, 0) << result.output;
  // RACE2.RPL is chosen twice, by its name and again by UPPER/r*, yet it is stored once.
  EXPECT_EQ(EntryNames(ReadFile(dir / "arch.lpk")),
            (std::vector<std::string>{"race1.rpl", "race2.rpl", "race3.rpl", "verylong.rpl"}));
  fs::create_directories(dir / "out");
  // The stored name has to be asked for in its cut form, and a backslash marks the target
  // directory just as a slash does.
  ASSERT_EQ(RunProgram(Lapunpak(), {"arch", "VERYLONG", "RACE3.RPL", "out\\"}, dir.path).status, 0);
  EXPECT_EQ(ListDirectory(dir / "out"), (std::vector<std::string>{"race3.rpl", "verylong.rpl"}));
  EXPECT_EQ(ReadFile(dir / "out" / "race3.rpl"), ReadFile(dir / "Upper" / "Race3.Rpl"));
}

// A wildcard without a match makes the exit status 1 but does not stop the command, unlike a plain
// name that cannot be opened.
TEST(AddAndExtract, WildcardThatMatchesNothingIsReportedAndTheRestIsPacked) {
  TempDir dir;
  GenerateAt(dir / "a.rpl", 1);
  fs::create_directories(dir / "z.rpl");  // directories are not replays
  RunResult result = RunProgram(Lappak(), {"arch", "z*", "a"}, dir.path);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(CountOf(result.output, "ERROR : z* not found\n"), 1) << result.output;
  // The wildcard is reported before the archive is started, so wildcards are resolved first.
  EXPECT_LT(result.output.find("ERROR : z* not found"), result.output.find("Creating arch.lpk"));
  EXPECT_EQ(EntryNames(ReadFile(dir / "arch.lpk")), std::vector<std::string>{"a.rpl"});
}

// Runs the same failing command without an archive and with one. The new archive must vanish, the
// existing one must keep its bytes, and the directory list shows that no temporary file stays
// behind.
TEST(AddAndExtract, MissingReplayStopsTheCommandAndChangesNothing) {
  TempDir dir;
  GenerateAt(dir / "a.rpl", 1);
  RunResult fresh = RunProgram(Lappak(), {"arch", "a", "nothere"}, dir.path);
  EXPECT_EQ(fresh.status, 1);
  EXPECT_NE(fresh.output.find("ERROR : Unable to open nothere.rpl\n"), std::string::npos);
  // A new archive that could not be completed is removed.
  EXPECT_EQ(ListDirectory(dir.path), std::vector<std::string>{"a.rpl"});

  ASSERT_EQ(RunProgram(Lappak(), {"arch", "a"}, dir.path).status, 0);
  Bytes before = ReadFile(dir / "arch.lpk");
  RunResult update = RunProgram(Lappak(), {"arch", "a", "nothere"}, dir.path);
  EXPECT_EQ(update.status, 1);
  EXPECT_EQ(ReadFile(dir / "arch.lpk"), before);
  EXPECT_EQ(ListDirectory(dir.path), (std::vector<std::string>{"a.rpl", "arch.lpk"}));

  // A switch after the archive name is a replay name.
  RunResult late_switch = RunProgram(Lappak(), {"arch", "-v"}, dir.path);
  EXPECT_EQ(late_switch.status, 1);
  EXPECT_NE(late_switch.output.find("ERROR : Unable to open -v.rpl\n"), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "arch.lpk"), before);
}

// A plain open of a FIFO for reading or writing alone waits until something opens the other end. A
// program that tried it would hang here instead of printing the error.
TEST(AddAndExtract, AnArchiveNameThatIsAFifoIsNeverOpenedOrRemoved) {
  TempDir dir;
  GenerateAt(dir / "a.rpl", 1);
  ASSERT_EQ(mkfifo((dir / "fifo.lpk").c_str(), 0644), 0);
  RunResult fifo = RunProgram(Lappak(), {"fifo", "a"}, dir.path);
  EXPECT_EQ(fifo.status, 1);
  EXPECT_NE(fifo.output.find("ERROR : Creating fifo.lpk\n"), std::string::npos) << fifo.output;
  EXPECT_TRUE(fs::is_fifo(dir / "fifo.lpk"));
}

TEST(AddAndExtract, AnArchiveWithoutReadPermissionIsNeverTruncated) {
  TempDir dir;
  GenerateAt(dir / "a.rpl", 1);
  if (geteuid() == 0) {
    GTEST_SKIP() << "running as root, which reads a file without read permission";
  }
  WriteText(dir / "locked.lpk", "precious");
  // The owner may write but not read, so the program could truncate the file although it cannot
  // see what is in it. That must end in an error, not in a new archive.
  fs::permissions(dir / "locked.lpk", fs::perms::owner_write);
  RunResult locked = RunProgram(Lappak(), {"locked", "a"}, dir.path);
  EXPECT_EQ(locked.status, 1);
  // Read permission has to come back before the test itself can look at the contents.
  fs::permissions(dir / "locked.lpk", fs::perms::owner_all);
  EXPECT_EQ(ReadFile(dir / "locked.lpk"), (Bytes{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
}

TEST(AddAndExtract, AReplayOfTwoGibibytesOrMoreIsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  GenerateAt(dir / "a.rpl", 1);
  ASSERT_EQ(RunProgram(Lappak(), {"arch", "a"}, dir.path).status, 0);
  Bytes before = ReadFile(dir / "arch.lpk");
  // Sparse: the size is there, the disk space is not used.
  { std::ofstream touch(dir / "big.rpl"); }
  // This is 2 to the power of 31, one more than a signed 32-bit size can hold and the first size
  // that is refused.
  fs::resize_file(dir / "big.rpl", 2147483648ull);
  // One archive exists and the other does not: the first must keep its bytes, and the second must
  // not appear in the directory list below.
  for (const char* archive : {"arch", "fresh"}) {
    RunResult result = RunProgram(Lappak(), {archive, "big"}, dir.path);
    EXPECT_EQ(result.status, 1) << archive;
    EXPECT_NE(
        result.output.find("ERROR : big.rpl is too large to pack: 2147483648 bytes or more\n"),
        std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("Done."), std::string::npos);
  }
  EXPECT_EQ(ReadFile(dir / "arch.lpk"), before);
  EXPECT_EQ(ListDirectory(dir.path), (std::vector<std::string>{"a.rpl", "arch.lpk", "big.rpl"}));
}

// Runs a move that fails, one that succeeds and one that finds nothing. Sources may go only once
// the archive is complete, otherwise a failure would lose replays.
TEST(AddAndExtract, MoveDeletesSourcesOnlyAfterSuccess) {
  TempDir dir;
  fs::create_directories(dir / "in");
  GenerateAt(dir / "in" / "R1.RPL", 1);
  GenerateAt(dir / "in" / "r2.rpl", 2);
  // Read now, because the successful move deletes the source and leaves nothing to compare with.
  Bytes r1 = ReadFile(dir / "in" / "R1.RPL");

  // The wildcard matches two good replays, but the missing third name fails the whole command, so
  // both sources stay and no archive is left.
  RunResult failed = RunProgram(Lappak(), {"-m", "arch", "in/*", "in/missing"}, dir.path);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(ListDirectory(dir / "in"), (std::vector<std::string>{"R1.RPL", "r2.rpl"}));
  EXPECT_FALSE(fs::exists(dir / "arch.lpk"));

  RunResult moved = RunProgram(Lappak(), {"-m", "arch", "in/*"}, dir.path);
  ASSERT_EQ(moved.status, 0) << moved.output;
  EXPECT_NE(moved.output.find("2 files deleted.\n"), std::string::npos) << moved.output;
  EXPECT_TRUE(ListDirectory(dir / "in").empty());
  fs::create_directories(dir / "out");
  ASSERT_EQ(RunProgram(Lapunpak(), {"arch", "r1", "out/"}, dir.path).status, 0);
  EXPECT_EQ(ReadFile(dir / "out" / "r1.rpl"), r1);

  // The directory is empty by now. The count is still printed, as zero.
  RunResult nothing = RunProgram(Lappak(), {"-m", "arch", "in/*"}, dir.path);
  EXPECT_NE(nothing.output.find("0 files deleted.\n"), std::string::npos) << nothing.output;
}

// Extraction works with no switch, with -E and with /e, so the letter may have either case and
// either prefix. The last argument is a target directory only if it ends in a separator.
TEST(AddAndExtract, ExtractsIntoTheCurrentDirectoryOrTheTargetPath) {
  TempDir dir;
  fs::create_directories(dir / "src");
  GenerateAt(dir / "src" / "r1.rpl", 1);
  GenerateAt(dir / "src" / "out.rpl", 2);
  ASSERT_EQ(RunProgram(Lappak(), {"arch", "src/r1", "src/out"}, dir.path).status, 0);
  fs::create_directories(dir / "t1");
  fs::create_directories(dir / "t2");

  EXPECT_EQ(RunProgram(Lapunpak(), {"arch", "r1"}, dir.path).status, 0);
  EXPECT_TRUE(fs::exists(dir / "r1.rpl"));
  EXPECT_EQ(RunProgram(Lapunpak(), {"-E", "arch", "t1/"}, dir.path).status, 0);
  EXPECT_EQ(ListDirectory(dir / "t1"), (std::vector<std::string>{"out.rpl", "r1.rpl"}));
  EXPECT_EQ(RunProgram(Lapunpak(), {"/e", "arch", "r1", "t2\\"}, dir.path).status, 0);
  EXPECT_EQ(ListDirectory(dir / "t2"), std::vector<std::string>{"r1.rpl"});
  // Without the final separator the last argument is a replay name.
  EXPECT_EQ(RunProgram(Lapunpak(), {"arch", "t2"}, dir.path).status, 1);
  // The first extraction left this file here. It has to go so that the last check can show that
  // asking for out brings back out.rpl alone.
  fs::remove(dir / "r1.rpl");
  EXPECT_EQ(RunProgram(Lapunpak(), {"arch", "out"}, dir.path).status, 0);
  EXPECT_TRUE(fs::exists(dir / "out.rpl"));
  EXPECT_FALSE(fs::exists(dir / "r1.rpl"));
  EXPECT_EQ(ReadFile(dir / "t1" / "r1.rpl"), ReadFile(dir / "src" / "r1.rpl"));
}

// Fixes the pattern rules by listing exactly what each pattern extracts from one archive of
// similar names.
TEST(AddAndExtract, PatternsSelectStoredNames) {
  TempDir dir;
  const std::vector<std::string> stored = {"race1.rpl", "race12.rpl", "r.rpl",   "race.r",
                                           "race.rpl",  "ab.rpl",     "abc.rpl", "ra.txt"};
  std::vector<std::string> args = {"arch"};
  for (const std::string& name : stored) {
    // The length of the name serves as the seed, so ab.rpl, race.r and ra.txt share one. That does
    // no harm, as only the names are compared here.
    GenerateAt(dir / name, static_cast<int>(name.size()), 2, 10);
    args.push_back(name);
  }
  ASSERT_EQ(RunProgram(Lappak(), args, dir.path).status, 0);
  struct PatternCase {
    std::vector<std::string> patterns;
    std::vector<std::string> extracted;
  };
  // A pattern without an extension means .rpl, so * leaves out race.r and ra.txt. A question mark
  // stands for one character or none: race? takes race and race1 but not race12. What follows a
  // star in the same part is ignored, so ra*e also takes race12. Drive, directory and case play no
  // part.
  const PatternCase cases[] = {
      {{"race1"}, {"race1.rpl"}},
      {{"C:\\REPLAYS\\RACE1.RPL"}, {"race1.rpl"}},
      {{"r*"}, {"r.rpl", "race.rpl", "race1.rpl", "race12.rpl"}},
      {{"*"}, {"ab.rpl", "abc.rpl", "r.rpl", "race.rpl", "race1.rpl", "race12.rpl"}},
      {{"*.*"},
       {"ab.rpl", "abc.rpl", "r.rpl", "ra.txt", "race.r", "race.rpl", "race1.rpl", "race12.rpl"}},
      {{"ra*e"}, {"race.rpl", "race1.rpl", "race12.rpl"}},
      {{"race?"}, {"race.rpl", "race1.rpl"}},
      {{"race.r*"}, {"race.r", "race.rpl"}},
      {{"*.r*"}, {"ab.rpl", "abc.rpl", "r.rpl", "race.r", "race.rpl", "race1.rpl", "race12.rpl"}},
      {{"ab?"}, {"ab.rpl", "abc.rpl"}},
  };
  for (const PatternCase& c : cases) {
    // Files of the case before would falsify the list and make the program ask about overwriting.
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    std::vector<std::string> extract_args = {"arch"};
    extract_args.insert(extract_args.end(), c.patterns.begin(), c.patterns.end());
    extract_args.push_back("out/");
    RunResult result = RunProgram(Lapunpak(), extract_args, dir.path);
    EXPECT_EQ(result.status, 0) << c.patterns[0] << result.output;
    EXPECT_EQ(ListDirectory(dir / "out"), c.extracted) << c.patterns[0];
  }
}

TEST(AddAndExtract, NamesWithMoreThanOneDotAreStoredAndExtracted) {
  TempDir dir;
  GenerateAt(dir / "season.2024.rpl", 1);
  ASSERT_EQ(RunProgram(Lappak(), {"arch", "season.2024.rpl"}, dir.path).status, 0);
  // The last dot splits off .rpl, and the remaining season.2024 is cut to its first eight
  // characters, season.2, with the inner dot counted as one of them.
  EXPECT_EQ(EntryNames(ReadFile(dir / "arch.lpk")), std::vector<std::string>{"season.2.rpl"});
  fs::create_directories(dir / "out");
  RunResult result = RunProgram(Lapunpak(), {"arch", "out/"}, dir.path);
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(ReadFile(dir / "out" / "season.2.rpl"), ReadFile(dir / "season.2024.rpl"));
}

// The pattern r* takes race1.rpl, so the later race1 finds nothing left and is reported like zz,
// which never matched. Either makes the exit status 1, though the replay was extracted.
TEST(AddAndExtract, EachEntryIsExtractedOnceUnderItsFirstPattern) {
  TempDir dir;
  GenerateAt(dir / "race1.rpl", 1);
  ASSERT_EQ(RunProgram(Lappak(), {"arch", "race1"}, dir.path).status, 0);
  fs::create_directories(dir / "out");
  RunResult result = RunProgram(Lapunpak(), {"arch", "r*", "race1", "zz", "out/"}, dir.path);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(CountOf(result.output, "Extracting race1.rpl... Done."), 1);
  EXPECT_NE(result.output.find("race1.rpl not found in LPK file\nzz.rpl not found in LPK file\n"),
            std::string::npos)
      << result.output;
}

// Packs three replays, keeps their bytes for comparison and then puts other contents under the
// same names, so that extracting into the directory has to ask about each. Each case needs a fresh
// one, since extraction changes the files.
struct OverwriteFixture {
  TempDir dir;
  Bytes a_new, b_new, c_new;
  OverwriteFixture() {
    // The character code of the letter is the seed, 97 to 99 in ASCII, which gives each replay a
    // seed of its own.
    for (const char* name : {"a", "b", "c"})
      GenerateAt(dir / (std::string(name) + ".rpl"), name[0]);
    a_new = ReadFile(dir / "a.rpl");
    b_new = ReadFile(dir / "b.rpl");
    c_new = ReadFile(dir / "c.rpl");
    // EXPECT is used because the fatal ASSERT macros return from the function and do not compile
    // in a constructor.
    EXPECT_EQ(RunProgram(Lappak(), {"arch", "a", "b", "c"}, dir.path).status, 0);
    // This must come after packing, or the archive would receive this text. It must not be empty
    // either, because empty files are replaced without a question.
    for (const char* name : {"a.rpl", "b.rpl", "c.rpl"}) WriteText(dir / name, "mine");
  }
  Bytes Mine() const { return Bytes{'m', 'i', 'n', 'e'}; }
};

TEST(Overwrite, AnswersFromAPipe) {
  struct PipeCase {
    std::string keys;
    bool a_replaced, b_replaced, c_replaced;
    int beeps;
  };
  // Keys are used up in archive order, a, b, c, and their case does not matter. In the fourth case
  // n keeps a.rpl, the question mark and the line break each beep, and A replaces b.rpl and c.rpl:
  // two beeps.
  const PipeCase cases[] = {
      {"ynY", true, false, true, 0},
      {"N", false, false, false, 0},  // the end of input answers No to the rest
      {"xa", true, true, true, 1},    // All: no further question
      {"n?\nA", false, true, true, 2},
      {"", false, false, false, 0},
  };
  for (const PipeCase& c : cases) {
    OverwriteFixture f;
    RunResult result = RunProgram(Lapunpak(), {"arch"}, f.dir.path, c.keys);
    // Declining to overwrite is not a failure.
    EXPECT_EQ(result.status, 0) << c.keys << result.output;
    EXPECT_EQ(ReadFile(f.dir / "a.rpl"), c.a_replaced ? f.a_new : f.Mine()) << c.keys;
    EXPECT_EQ(ReadFile(f.dir / "b.rpl"), c.b_replaced ? f.b_new : f.Mine()) << c.keys;
    EXPECT_EQ(ReadFile(f.dir / "c.rpl"), c.c_replaced ? f.c_new : f.Mine()) << c.keys;
    EXPECT_EQ(CountOf(result.output, "\a"), c.beeps) << c.keys;
    // A wrong key beeps and waits for another one without printing the question again, so the
    // count stays at one even for xa.
    EXPECT_EQ(CountOf(result.output, "a.rpl exists.  Overwrite (Yes/No/All) ? "), 1) << c.keys;
  }
}

TEST(Overwrite, AnswersFromATerminal) {
  OverwriteFixture f;
  // The q is a wrong key and beeps, Y then replaces a.rpl, n keeps b.rpl and A replaces c.rpl.
  RunResult result = RunOnTerminal(Lapunpak(), {"arch"}, f.dir.path, {"q", "Y", "n", "A"});
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(ReadFile(f.dir / "a.rpl"), f.a_new);
  EXPECT_EQ(ReadFile(f.dir / "b.rpl"), f.Mine());
  EXPECT_EQ(ReadFile(f.dir / "c.rpl"), f.c_new);
  EXPECT_EQ(CountOf(result.output, "\a"), 1);
  // Keys are read without echo.
  EXPECT_EQ(result.output.find("? q"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("? Y"), std::string::npos) << result.output;
}

TEST(Overwrite, CursorKeysOnATerminalOnlyBeep) {
  OverwriteFixture f;
  // Up-arrow and F1 end in letters that must not answer All or Yes.
  RunResult result =
      RunOnTerminal(Lapunpak(), {"arch"}, f.dir.path, {"\x1b[A", "\x1bOP", "n", "n", "n"});
  EXPECT_EQ(result.status, 0) << result.output;
  // A whole escape sequence counts as one wrong key: two sequences of three bytes give two beeps,
  // not six.
  EXPECT_EQ(CountOf(result.output, "\a"), 2);
  EXPECT_EQ(ReadFile(f.dir / "a.rpl"), f.Mine());
  EXPECT_EQ(ReadFile(f.dir / "b.rpl"), f.Mine());
  EXPECT_EQ(ReadFile(f.dir / "c.rpl"), f.Mine());
}

TEST(Overwrite, EmptyFilesAreReplacedWithoutAQuestion) {
  OverwriteFixture f;
  WriteText(f.dir / "b.rpl", "");
  // With no input a question would be answered No, so the replaced file also proves that nothing
  // was asked.
  RunResult result = RunProgram(Lapunpak(), {"arch", "b"}, f.dir.path, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output.find("exists"), std::string::npos);
  EXPECT_EQ(ReadFile(f.dir / "b.rpl"), f.b_new);
}

// The question shows the stored name, but the replay goes into the existing A.RPL. No second file
// that differs only in case may appear beside it.
TEST(Overwrite, AnExistingFileOfOtherCaseIsAskedAboutAndReplaced) {
  OverwriteFixture f;
  fs::remove(f.dir / "a.rpl");
  WriteText(f.dir / "A.RPL", "mine");
  RunResult result = RunProgram(Lapunpak(), {"arch", "a"}, f.dir.path, "y");
  EXPECT_NE(result.output.find("a.rpl exists."), std::string::npos) << result.output;
  EXPECT_EQ(ReadFile(f.dir / "A.RPL"), f.a_new);
  EXPECT_EQ(ListDirectory(f.dir.path),
            (std::vector<std::string>{"A.RPL", "arch.lpk", "b.rpl", "c.rpl"}));
}

// The target directory is not created for the user. The first entry fails and ends the command, so
// b.rpl is never mentioned.
TEST(ExtractFailures, MissingTargetDirectoryStopsAtTheFirstEntry) {
  TempDir dir;
  GenerateAt(dir / "a.rpl", 1);
  GenerateAt(dir / "b.rpl", 2);
  ASSERT_EQ(RunProgram(Lappak(), {"arch", "a", "b"}, dir.path).status, 0);
  RunResult result = RunProgram(Lapunpak(), {"arch", "nowhere/"}, dir.path);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(CountOf(result.output, "ERROR : Unable to create a.rpl\n"), 1) << result.output;
  EXPECT_EQ(result.output.find("b.rpl"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

// Appends the entry with only the first kept bytes of its packed data, its
// record saying so.
void AppendCut(const StoredEntry& entry, size_t kept, Bytes* archive) {
  Bytes record(entry.bytes.end() - 32, entry.bytes.end());
  Bytes size_field;
  Put32(&size_field, static_cast<int32_t>(kept));
  // Offset 18 holds the packed size. It has to match the shortened data, or a walk from the end
  // would step to the wrong place. The raw size stays as it was.
  std::copy(size_field.begin(), size_field.end(), record.begin() + 18);
  // The count must not exceed the packed size, otherwise the range would run on into the old
  // record.
  archive->insert(archive->end(), entry.bytes.begin(),
                  entry.bytes.begin() + static_cast<long>(kept));
  archive->insert(archive->end(), record.begin(), record.end());
}

TEST(ExtractFailures, TruncatedEntryReportsItsStageAndEndsTheCommand) {
  TempDir dir;
  GenerateAt(dir / "a.rpl", 1, 20, 400);
  GenerateAt(dir / "b.rpl", 2);
  ASSERT_EQ(RunProgram(Lappak(), {"arch", "a", "b"}, dir.path).status, 0);
  std::vector<StoredEntry> entries = Entries(ReadFile(dir / "arch.lpk"));
  // Keep the first half of a's packed data, with its record saying so.
  StoredEntry& a = entries[0];
  size_t packed = a.bytes.size() - 32;
  // Packed data comes in whole groups of four bytes, so the half is rounded down to a multiple of
  // four: 1004 / 2 = 502 becomes 500.
  size_t kept = (packed / 2) & ~size_t{3};
  Bytes archive = ArchiveHeaderBytes();
  AppendCut(a, kept, &archive);
  archive.insert(archive.end(), entries[1].bytes.begin(), entries[1].bytes.end());
  WriteFile(dir / "cut.lpk", archive);
  fs::create_directories(dir / "out");

  // The entry that fails leaves nothing behind: no partial replay, no
  // temporary file; and a file the user had there, replaced on Yes, stays
  // exactly as it was.
  RunResult fresh = RunProgram(Lapunpak(), {"cut", "out/"}, dir.path);
  EXPECT_EQ(fresh.status, 1);
  EXPECT_NE(fresh.output.find("ERROR : Reading position data\n"), std::string::npos)
      << fresh.output;
  // The second entry is whole, yet it is not tried once the first has failed.
  EXPECT_EQ(fresh.output.find("Extracting b.rpl"), std::string::npos);
  EXPECT_EQ(ListDirectory(dir / "out"), std::vector<std::string>{});

  // The file put in the way holds another replay, so its bytes differ from what a.rpl would bring,
  // and a partial overwrite would show.
  Bytes own = ReadFile(dir / "b.rpl");
  WriteFile(dir / "out" / "a.rpl", own);
  RunResult over = RunProgram(Lapunpak(), {"cut", "out/"}, dir.path, "y");
  EXPECT_EQ(over.status, 1);
  EXPECT_NE(over.output.find("a.rpl exists.  Overwrite (Yes/No/All) ? \n"), std::string::npos)
      << over.output;
  EXPECT_NE(over.output.find("ERROR : Reading position data\n"), std::string::npos) << over.output;
  EXPECT_EQ(ListDirectory(dir / "out"), std::vector<std::string>{"a.rpl"});
  EXPECT_TRUE(ReadFile(dir / "out" / "a.rpl") == own) << "the existing file was changed";
}

// The entries reported done before a failure are in place and whole when
// the command ends; the one that failed leaves nothing.
TEST(ExtractFailures, EntriesBeforeAFailureAreInPlaceAndWhole) {
  TempDir dir;
  GenerateAt(dir / "a.rpl", 1, 20, 400);
  GenerateAt(dir / "b.rpl", 2);
  GenerateAt(dir / "c.rpl", 3);
  ASSERT_EQ(RunProgram(Lappak(), {"arch", "a", "b", "c"}, dir.path).status, 0);
  std::vector<StoredEntry> entries = Entries(ReadFile(dir / "arch.lpk"));
  StoredEntry& a = entries[0];
  // b and c whole, then a with the last quarter of its packed data missing.
  size_t kept = ((a.bytes.size() - 32) * 3 / 4) & ~size_t{3};
  Bytes archive = ArchiveHeaderBytes();
  // The whole entries go in first and the cut one last, so two extractions are finished before the
  // failure.
  for (size_t i : {1, 2}) {
    archive.insert(archive.end(), entries[i].bytes.begin(), entries[i].bytes.end());
  }
  AppendCut(a, kept, &archive);
  WriteFile(dir / "cut.lpk", archive);
  fs::create_directories(dir / "out");

  RunResult result = RunProgram(Lapunpak(), {"cut", "out/"}, dir.path);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.output.find("Extracting c.rpl... Done.  \n"), std::string::npos)
      << result.output;
  // The exact stage is not fixed here, in contrast to the test with half of the data. Any error
  // message will do.
  EXPECT_NE(result.output.find("ERROR : "), std::string::npos) << result.output;
  EXPECT_EQ(ListDirectory(dir / "out"), (std::vector<std::string>{"b.rpl", "c.rpl"}));
  EXPECT_TRUE(ReadFile(dir / "out" / "b.rpl") == ReadFile(dir / "b.rpl"));
  EXPECT_TRUE(ReadFile(dir / "out" / "c.rpl") == ReadFile(dir / "c.rpl"));
}

// A second entry of one name finds the first one's replay in the folder and
// asks about it, as it would about any existing file.
TEST(Overwrite, ASecondEntryOfOneNameIsAskedAboutTheFirstOnesReplay) {
  TempDir dir;
  GenerateAt(dir / "a.rpl", 1);
  GenerateAt(dir / "b.rpl", 2);
  ASSERT_EQ(RunProgram(Lappak(), {"arch", "a", "b"}, dir.path).status, 0);
  std::vector<StoredEntry> entries = Entries(ReadFile(dir / "arch.lpk"));
  Bytes twice = ArchiveHeaderBytes();
  // Gives the order a, b, a, b. The first round meets an empty directory, so the questions come
  // from the second round alone.
  for (int round = 0; round < 2; ++round) {
    for (const StoredEntry& entry : entries) {
      twice.insert(twice.end(), entry.bytes.begin(), entry.bytes.end());
    }
  }
  WriteFile(dir / "twice.lpk", twice);
  // Both answers must leave the same files, because the two entries of one name hold the same
  // bytes.
  for (const char* answers : {"nn", "yy"}) {
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    RunResult result = RunProgram(Lapunpak(), {"twice", "out/"}, dir.path, answers);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(CountOf(result.output, "a.rpl exists.  Overwrite (Yes/No/All) ? "), 1) << answers;
    EXPECT_EQ(CountOf(result.output, "b.rpl exists.  Overwrite (Yes/No/All) ? "), 1) << answers;
    EXPECT_EQ(ListDirectory(dir / "out"), (std::vector<std::string>{"a.rpl", "b.rpl"}));
    EXPECT_TRUE(ReadFile(dir / "out" / "a.rpl") == ReadFile(dir / "a.rpl")) << answers;
  }
}

// Writes unusual names into the record of a sound archive. Each must be refused without creating a
// file, and control characters must appear as question marks in the message.
TEST(ExtractFailures, StoredNamesThatAreNotPlainFileNamesAreRefused) {
  TempDir dir;
  GenerateAt(dir / "a.rpl", 1);
  ASSERT_EQ(RunProgram(Lappak(), {"arch", "a"}, dir.path).status, 0);
  Bytes sound = ReadFile(dir / "arch.lpk");
  struct NameCase {
    std::string name;
    std::string shown;
    bool matches_all;  // whether the all-entries pattern selects it
  };
  // The name with 14 letters fills its field and leaves no room for an ending zero. It is also too
  // long for the all-entries pattern of eight plus three places, so it is reported as not found
  // instead of failing at creation.
  const NameCase cases[] = {
      {std::string("../x.rpl", 8), "../x.rpl", true},
      {std::string("/etc/x", 6), "/etc/x", true},
      {std::string("a\\b.rpl", 7), "a\\b.rpl", true},
      {std::string("c:x.rpl", 7), "c:x.rpl", true},
      {std::string("..", 2), "..", true},
      {std::string("a\x1b[1mb.rpl", 10), "a?[1mb.rpl", true},
      {std::string("a\nb.rpl", 7), "a?b.rpl", true},
      {std::string("abcdefghijklmn", 14), "abcdefghijklmn", false},
      {std::string("", 0), "", true},
  };
  for (const NameCase& c : cases) {
    // Each case runs one level down in a directory of its own. From out/, the name ../x.rpl would
    // land in t, where the directory list below would show it.
    fs::create_directories(dir / "t" / "out");
    Bytes archive = sound;
    // Clears the whole 14-byte name field first, so that no letters of a.rpl remain behind a
    // shorter name.
    std::fill(archive.end() - 32, archive.end() - 18, 0);
    std::copy(c.name.begin(), c.name.end(), archive.end() - 32);
    WriteFile(dir / "t" / "bad.lpk", archive);
    RunResult result = RunProgram(Lapunpak(), {"bad", "out/"}, dir / "t");
    EXPECT_EQ(result.status, 1) << c.shown;
    std::string expected = c.matches_all ? "ERROR : Unable to create " + c.shown + "\n"
                                         : "????????.??? not found in LPK file\n";
    EXPECT_NE(result.output.find(expected), std::string::npos) << c.shown << result.output;
    EXPECT_EQ(ListDirectory(dir / "t"), (std::vector<std::string>{"bad.lpk", "out"})) << c.shown;
    EXPECT_TRUE(ListDirectory(dir / "t" / "out").empty()) << c.shown;
    // A raw escape character in the output could change the state of the user's terminal.
    EXPECT_EQ(result.output.find('\x1b'), std::string::npos);
    fs::remove_all(dir / "t");
  }
}

}  // namespace
}  // namespace e2e
