// add, list, test, cat, delete, check and info on real replays and archives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/lpkcli/json_reader.h"
#include "tests/lpkcli/lpk_runner.h"

namespace lpkcli_test {
namespace {

namespace fs = std::filesystem;
using e2e::Bytes;
using e2e::TempDir;

// What one generated replay is made from: MakeReplay takes the seed, cars and frames in this
// order. The tests later expect the listing and info to report the same cars and frames, so the
// expected values come from here and not from reading the file back.
struct ReplaySpec {
  std::string name;
  int seed;
  int cars;
  int frames;
};

// The order is part of the tests: the replays are added in it, the listings are expected in it,
// and damaged entries are picked by index (1 is bravo, 4 is echo). The count of six is also
// written out in expected messages. Each base name has at most eight letters, so it is stored
// uncut under the classic rules too.
const std::vector<ReplaySpec> kReplays = {
    {"alpha.rpl", 1, 8, 300},  {"bravo.rpl", 2, 20, 200}, {"charlie.rpl", 3, 1, 500},
    {"delta.rpl", 4, 40, 120}, {"echo.rpl", 5, 12, 250},  {"foxtrot.rpl", 6, 63, 60},
};

// GoogleTest builds a new fixture for each test, so each starts with its own folder holding the
// six replays and no archive. The programs run with that folder as their working directory, which
// is why plain relative names are enough and messages can be compared word for word.
class LpkArchive : public testing::Test {
 protected:
  void SetUp() override {
    for (const ReplaySpec& r : kReplays) MakeReplay(dir / r.name, r.seed, r.cars, r.frames);
  }
  // `add ARCHIVE` every replay, then `option` when one is given.
  std::vector<std::string> AddArguments(const std::string& archive,
                                        const std::string& option = "") const {
    std::vector<std::string> args = {"add", archive};
    for (const ReplaySpec& r : kReplays) args.push_back(r.name);
    // The option goes after the names, so adding with one also relies on options being accepted
    // behind the operands. An empty option must be left out, or it would be passed on as an empty
    // argument.
    if (!option.empty()) args.push_back(option);
    return args;
  }
  // classic: without the block, where the classic name rules hold.
  void AddAll(const std::string& archive, bool classic = false) {
    LpkResult add = RunLpk(AddArguments(archive, classic ? "--classic" : ""), dir.path);
    ASSERT_EQ(add.status, 0) << add.err;
  }
  TempDir dir;
};

// Reads a little-endian signed 32-bit number: bytes 10 01 00 00 (hex) give 0x110, or 272. Each
// byte is widened to unsigned before its shift, so a top byte of 0x80 or more does not overflow an
// int. There is no range check; the caller must make sure that at + 3 lies inside the bytes.
int32_t Get32(const Bytes& bytes, size_t at) {
  return int32_t(uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 |
                 uint32_t(bytes[at + 2]) << 16 | uint32_t(bytes[at + 3]) << 24);
}

TEST_F(LpkArchive, ListShowsEveryEntryPlainAndLong) {
  AddAll("a.lpk");
  // The archive was made as a.lpk and is named here as a, so the extension has to be filled in by
  // the program.
  LpkResult plain = RunLpk({"list", "a"}, dir.path);
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, "alpha.rpl\nbravo.rpl\ncharlie.rpl\ndelta.rpl\necho.rpl\nfoxtrot.rpl\n");
  LpkResult some = RunLpk({"list", "a", "?e*", "charlie"}, dir.path);
  // Only delta has e as its second letter. It comes after charlie although its pattern was given
  // first, because output follows the archive and not the arguments.
  EXPECT_EQ(some.out, "charlie.rpl\ndelta.rpl\n");
  // Names and patterns mixed, one name twice and one in capitals: each
  // entry once, in the archive's order, and only the missing name reported.
  LpkResult named =
      RunLpk({"list", "a", "FOXTROT.RPL", "alpha", "b*", "alpha.rpl", "zulu"}, dir.path);
  // A name that is not found makes the status 1 but does not hold back the entries that were
  // found.
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.out, "alpha.rpl\nbravo.rpl\nfoxtrot.rpl\n");
  EXPECT_EQ(named.err, "lpk: a.lpk: zulu: not found in the archive\n");

  LpkResult longer = RunLpk({"list", "--long", "a"}, dir.path);
  ASSERT_EQ(longer.status, 0) << longer.err;
  std::istringstream lines(longer.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "Name            Raw size  Packed size  Ratio  Date              Cars   Frames");
  for (const ReplaySpec& r : kReplays) {
    ASSERT_TRUE(std::getline(lines, line));
    // Reading by whitespace keeps the check free of column widths. The date column holds a space,
    // so it takes two reads, date and time, before the cars.
    std::istringstream fields(line);
    std::string name, ratio, date, time;
    int64_t raw = 0, packed = 0, cars = 0, frames = 0;
    fields >> name >> raw >> packed >> ratio >> date >> time >> cars >> frames;
    EXPECT_EQ(name, r.name);
    EXPECT_EQ(raw, int64_t(fs::file_size(dir / r.name)));
    EXPECT_GT(packed, 0);
    // Packing must really have made the replay smaller; the exact packed size is left open here.
    EXPECT_LT(packed, raw);
    EXPECT_EQ(cars, r.cars) << r.name;
    EXPECT_EQ(frames, r.frames) << r.name;
  }
  ASSERT_TRUE(std::getline(lines, line));
  // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
  // The rest of the totals line is not compared.
  EXPECT_EQ(line.rfind("6 entries ", 0), 0u) << line;
}

TEST_F(LpkArchive, JsonListingAgreesWithTheArchiveBytes) {
  AddAll("a.lpk");
  Bytes archive = e2e::ReadFile(dir / "a.lpk");
  for (bool with_long : {false, true}) {
    // Both forms are checked against the same archive bytes; the long one must add the decoded
    // fields and change none of the others checked here.
    std::vector<std::string> args = {"list", "a", "--json"};
    if (with_long) args.push_back("-l");
    LpkResult result = RunLpk(args, dir.path);
    ASSERT_EQ(result.status, 0) << result.err;
    JsonValue doc;
    std::string error;
    ASSERT_TRUE(ParseJson(result.out, &doc, &error)) << error << "\n" << result.out;
    EXPECT_EQ(doc["archive"].text, "a.lpk");
    EXPECT_EQ(doc["version"].number, 100);
    const JsonValue& entries = doc["entries"];
    ASSERT_EQ(entries.items.size(), kReplays.size());
    EXPECT_EQ(doc["block"].text, "current");
    // The entries begin where the header's data start says, past the block.
    int64_t offset = Get32(archive, 8), raw_total = 0, packed_total = 0;
    // The header takes 12 bytes, and a data start of exactly 12 would mean that no block lies
    // between it and the first entry.
    EXPECT_GT(offset, 12);
    for (size_t i = 0; i < kReplays.size(); ++i) {
      const JsonValue& e = entries.items[i];
      EXPECT_EQ(e["name"].text, kReplays[i].name);
      EXPECT_EQ(e["stored_name"].text, kReplays[i].name);
      EXPECT_EQ(e["checksum"].text, "present");
      // For the mode, the times and the date only the length of the text is checked, since their
      // values depend on the machine and the moment of the run.
      EXPECT_EQ(e["mode"].text.size(), 4u);
      EXPECT_EQ(e["mtime"].text.size(), 30u) << e["mtime"].text;
      EXPECT_EQ(e["offset"].number, double(offset));
      int64_t packed = int64_t(e["packed_size"].number);
      // An entry is its packed data followed by a 32-byte record, with the raw size at byte 14 of
      // the record and the packed size at 18. With offset 300 and packed size 1000, the record is
      // at 1300, the sizes are at 1314 and 1318, and the next entry begins at 1332.
      size_t record = size_t(offset + packed);
      EXPECT_EQ(Get32(archive, record + 14), int32_t(e["raw_size"].number));
      EXPECT_EQ(Get32(archive, record + 18), packed);
      EXPECT_EQ(e["raw_size"].number, double(fs::file_size(dir / kReplays[i].name)));
      EXPECT_EQ(e["date"].text.size(), 16u);
      // The frames key must be absent, not merely zero, when the long form was not asked for.
      EXPECT_EQ(e.Has("frames"), with_long);
      if (with_long) {
        EXPECT_TRUE(e["decoded"].boolean);
        EXPECT_EQ(e["cars"].number, kReplays[i].cars);
        EXPECT_EQ(e["frames"].number, kReplays[i].frames);
      }
      raw_total += int64_t(e["raw_size"].number);
      packed_total += packed;
      offset += packed + 32;
    }
    // After the last entry the running offset must meet the end of the file, which shows that the
    // entries leave no gap and nothing follows them.
    EXPECT_EQ(offset, int64_t(archive.size()));
    EXPECT_EQ(doc["totals"]["entries"].number, 6);
    EXPECT_EQ(doc["totals"]["raw_size"].number, double(raw_total));
    EXPECT_EQ(doc["totals"]["packed_size"].number, double(packed_total));
  }
}

TEST(LpkJson, StoredNamesAreEscaped) {
  TempDir dir;
  // The name holds a quote, a backslash, a control character and a byte that is not valid UTF-8
  // where it stands. No replay file is needed, because the archive is built directly from the fake
  // entry.
  e2e::FakeEntry odd{"a\"b\\c\x01\xe9.rpl", Bytes(8, 0), 100};
  e2e::WriteFile(dir / "odd.lpk", e2e::BuildArchive({odd}));
  LpkResult result = RunLpk({"list", "--json", "odd"}, dir.path);
  ASSERT_EQ(result.status, 0) << result.err;
  JsonValue doc;
  std::string error;
  ASSERT_TRUE(ParseJson(result.out, &doc, &error)) << error << "\n" << result.out;
  // The quote, backslash and control character must survive escaping and parsing, while the
  // invalid byte becomes U+FFFD, the three bytes ef bf bd. The plain listing prints a question
  // mark for the control character and for the invalid byte.
  EXPECT_EQ(doc["entries"].items.at(0)["name"].text, "a\"b\\c\x01\xef\xbf\xbd.rpl");
  EXPECT_EQ(RunLpk({"list", "odd"}, dir.path).out, "a\"b\\c??.rpl\n");
}

TEST_F(LpkArchive, ParallelAddWritesTheBytesOfASerialOneAndOfTheClassicPacker) {
  for (const char* archive : {"serial", "parallel", "serial-classic", "parallel-classic"}) {
    std::string name = archive;
    // The archive's name chooses the options: a name starting with serial gets one thread and the
    // others eight, and classic anywhere in it adds the option below. So serial-classic runs with
    // -j1 --classic.
    std::vector<std::string> args =
        AddArguments(name, name.rfind("serial", 0) == 0 ? "-j1" : "-j8");
    if (name.find("classic") != std::string::npos) args.push_back("--classic");
    LpkResult add = RunLpk(args, dir.path);
    ASSERT_EQ(add.status, 0) << add.err;
  }
  std::vector<std::string> classic = {"-a", "classic"};
  for (const ReplaySpec& r : kReplays) classic.push_back(r.name);
  ASSERT_EQ(e2e::RunProgram(e2e::Lappak(), classic, dir.path).status, 0);
  // Dates are taken out before comparing, because the packing runs may fall in different minutes.
  Bytes expected = WithoutDates(e2e::ReadFile(dir / "serial-classic.lpk"));
  EXPECT_EQ(WithoutDates(e2e::ReadFile(dir / "parallel-classic.lpk")), expected);
  EXPECT_EQ(WithoutDates(e2e::ReadFile(dir / "classic.lpk")), expected);
  // With the block, the entries are those bytes again; the block's
  // checksums cover the records, dates included, so the whole archives are
  // compared when both were packed in the same minute.
  Bytes serial = e2e::ReadFile(dir / "serial.lpk");
  Bytes parallel = e2e::ReadFile(dir / "parallel.lpk");
  ASSERT_EQ(serial.size(), parallel.size());
  size_t start = size_t(Get32(serial, 8));
  ASSERT_GT(start, 12u);
  Bytes entries = WithoutDates(serial);
  // The block moves the entries, so they are compared from the data start of the one archive and
  // from byte 12, right behind the header, of the classic one.
  EXPECT_EQ(Bytes(entries.begin() + start, entries.end()),
            Bytes(expected.begin() + 12, expected.end()));
  EXPECT_EQ(WithoutDates(parallel), entries);
  // The date fills the end of a record, bytes 22 to 31 behind the two sizes, so the last ten bytes
  // of the file are the date of the last entry.
  Bytes serial_date(serial.end() - 10, serial.end());
  if (serial_date == Bytes(parallel.end() - 10, parallel.end())) {
    EXPECT_EQ(parallel, serial);
  }
}

TEST_F(LpkArchive, AddUpdatesInPlaceTakesFoldersAndLeavesNoLitter) {
  AddAll("a.lpk");
  // New content under an old name: a different seed, 5 cars and 40 frames, so that the cat below
  // can tell an updated entry from the old one.
  MakeReplay(dir / "bravo.rpl", 99, 5, 40);
  fs::create_directories(dir / "more" / "deeper");
  MakeReplay(dir / "more" / "golf.rpl", 7, 3, 30);
  MakeReplay(dir / "more" / "deeper" / "hotel.rpl", 8, 3, 30);
  e2e::WriteText(dir / "more" / "notes.txt", "not a replay");
  // One file by two names of one stored name is packed once; a link under a
  // name of its own is an entry of its own.
  fs::create_symlink(dir / "bravo.rpl", dir / "more" / "deeper" / "link.rpl");
  // The link is reached twice, once by its own path and once through -r more. It ends up as the
  // single entry link.rpl, so the earlier mention decides the name. Replays found through the
  // folder are named relative to it, hence deeper/hotel.rpl.
  LpkResult add = RunLpk(
      {"add", "-v", "a", "bravo", "./bravo.rpl", "more/deeper/link.rpl", "-r", "more"}, dir.path);
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_NE(add.err.find("updated bravo.rpl ("), std::string::npos) << add.err;
  EXPECT_NE(add.err.find("added golf.rpl ("), std::string::npos) << add.err;
  EXPECT_NE(add.err.find("added deeper/hotel.rpl ("), std::string::npos) << add.err;
  EXPECT_NE(add.err.find("added link.rpl ("), std::string::npos) << add.err;
  EXPECT_NE(add.err.find("lpk: a.lpk: 3 added, 1 updated\n"), std::string::npos) << add.err;
  // Two arguments led to this file, but one mention in the verbose output means that it was packed
  // once.
  EXPECT_EQ(e2e::CountOf(add.err, "bravo.rpl"), 1) << add.err;
  LpkResult list = RunLpk({"list", "a"}, dir.path);
  // The updated bravo keeps its second place, and the new entries follow in the order of the
  // arguments. The text file in the folder does not appear.
  EXPECT_EQ(list.out,
            "alpha.rpl\nbravo.rpl\ncharlie.rpl\ndelta.rpl\necho.rpl\nfoxtrot.rpl\nlink.rpl\n"
            "golf.rpl\ndeeper/hotel.rpl\n");
  LpkResult cat = RunLpk({"cat", "a", "bravo"}, dir.path);
  EXPECT_EQ(Bytes(cat.out.begin(), cat.out.end()), e2e::ReadFile(dir / "bravo.rpl"));
  std::vector<std::string> names = e2e::ListDirectory(dir.path);
  // The two extra names are a.lpk and the folder more.
  EXPECT_EQ(names.size(), kReplays.size() + 2) << "temporary files left behind";
}

// The name rules of an archive without the block: an archive with it
// gives every replay a stored name of its own.
TEST_F(LpkArchive, AddRefusalsChangeNothing) {
  AddAll("a.lpk", true);
  Bytes before = e2e::ReadFile(dir / "a.lpk");
  // A replay whose cars are out of order, which the packer refuses because unpacking would not
  // give the same bytes back.
  e2e::GenerateReplay(dir / "broken.rpl", {"--break", "order"});
  fs::create_directories(dir / "one");
  fs::create_directories(dir / "two");
  MakeReplay(dir / "one" / "same.rpl", 1, 2, 10);
  MakeReplay(dir / "two" / "same.rpl", 2, 2, 10);
  MakeReplay(dir / "alphabetical.rpl", 3, 2, 10);  // stored as alphabet.rpl
  MakeReplay(dir / "alphabetsoup.rpl", 4, 2, 10);  // and so is this one
  struct Case {
    // The message is searched for as a part of the error output, so a case may stop where the
    // wording begins to depend on the replay, as after the word frame.
    std::vector<std::string> args;
    std::string message;
  };
  // In the first case alpha alone would be accepted; the bad replay beside it must keep the whole
  // command from changing the archive.
  const std::vector<Case> cases = {
      {{"add", "a", "alpha", "broken"}, "lpk: broken.rpl: would not come back unchanged: frame "},
      {{"add", "a", "one/same", "two/same"},
       "lpk: two/same.rpl: would be stored as same.rpl, as one/same.rpl would; nothing was "
       "changed\n"},
      {{"add", "a", "alphabetical", "alphabetsoup"},
       "lpk: alphabetsoup.rpl: would be stored as alphabet.rpl, as alphabetical.rpl would"},
      {{"add", "a", "missing"}, "lpk: missing.rpl: No such file or directory\n"},
      {{"add", "a", "one"}, "lpk: one: is a folder (-r adds the replays in it)\n"},
      {{"add", "a", "x*"}, "lpk: x*: no file matches\n"},
  };
  // The cases run one after another on the same archive, each compared with the bytes from before
  // the first, so a change made by one would also show in those after it.
  for (const Case& c : cases) {
    LpkResult result = RunLpk(c.args, dir.path);
    EXPECT_EQ(result.status, 1) << c.args.back() << ": " << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(e2e::ReadFile(dir / "a.lpk"), before) << c.args.back();
  }
  // A cut name never replaces an entry of the name it is cut to.
  MakeReplay(dir / "deltaforce.rpl", 6, 2, 10);  // stored as deltafor.rpl: a new entry
  ASSERT_EQ(RunLpk({"add", "a", "deltaforce"}, dir.path).status, 0);
  Bytes with_new = e2e::ReadFile(dir / "a.lpk");
  MakeReplay(dir / "deltaforces.rpl", 7, 2, 10);  // also deltafor.rpl, which now exists
  LpkResult cut = RunLpk({"add", "a", "deltaforces"}, dir.path);
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.err.find("lpk: deltaforces.rpl: would be stored as deltafor.rpl, which the "
                         "archive holds already"),
            std::string::npos)
      << cut.err;
  EXPECT_EQ(e2e::ReadFile(dir / "a.lpk"), with_new);
  EXPECT_FALSE(fs::exists(dir / "new.lpk"));
  // A refused add must not leave an empty or partial archive behind where there was none before.
  EXPECT_EQ(RunLpk({"add", "new", "broken"}, dir.path).status, 1);
  EXPECT_FALSE(fs::exists(dir / "new.lpk"));
}

// Overwrites the middle of an entry's packed data, found from the listing.
void DamageEntry(const fs::path& archive, const JsonValue& entry) {
  Bytes bytes = e2e::ReadFile(archive);
  size_t offset = size_t(entry["offset"].number);
  size_t packed = size_t(entry["packed_size"].number);
  // Starts a third of the way in and changes at most 64 bytes: for 900 packed bytes, those from
  // 300 to 363. The second limit stops short entries from spilling into their record. Sizes and
  // records stay as they were, so the directory still reads well. Damaging the same entry twice
  // would undo it, as the XOR is its own inverse.
  for (size_t i = packed / 3; i < packed / 3 + 64 && i < packed; ++i) bytes[offset + i] ^= 0xA5;
  e2e::WriteFile(archive, bytes);
}

TEST_F(LpkArchive, TestReportsExactlyTheDamagedEntriesWhateverTheThreadCount) {
  AddAll("a.lpk");
  LpkResult good = RunLpk({"test", "a"}, dir.path);
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.err, "lpk: a.lpk: 6 entries OK, checksums verified\n");
  EXPECT_EQ(good.out, "");
  // One listing serves both calls below, since the damage moves no entry.
  LpkResult listing = RunLpk({"list", "--json", "a"}, dir.path);
  JsonValue doc;
  std::string error;
  ASSERT_TRUE(ParseJson(listing.out, &doc, &error)) << error;
  DamageEntry(dir / "a.lpk", doc["entries"].items[1]);
  DamageEntry(dir / "a.lpk", doc["entries"].items[4]);
  // One thread, fewer threads than entries, and one for each entry: the lines must come out in
  // archive order every time, however the work was shared out.
  for (const char* threads : {"1", "2", "6"}) {
    LpkResult result = RunLpk({"test", "-v", "a", "-j", threads}, dir.path);
    EXPECT_EQ(result.status, 1) << threads;
    std::istringstream lines(result.err);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    // Six lines for the entries and one for the summary. This has to be an ASSERT, because the
    // checks below index into the vector.
    ASSERT_EQ(got.size(), 7u) << result.err;
    EXPECT_EQ(got[0], "alpha.rpl: OK");
    EXPECT_EQ(got[1].rfind("lpk: a.lpk: bravo.rpl: damaged entry: ", 0), 0u) << got[1];
    EXPECT_EQ(got[2], "charlie.rpl: OK");
    EXPECT_EQ(got[3], "delta.rpl: OK");
    EXPECT_EQ(got[4].rfind("lpk: a.lpk: echo.rpl: damaged entry: ", 0), 0u) << got[4];
    EXPECT_EQ(got[5], "foxtrot.rpl: OK");
    EXPECT_EQ(got[6], "lpk: a.lpk: 2 of 6 entries damaged");
  }
  // The patterns pick only charlie and delta, which are undamaged, so the damage elsewhere in the
  // archive must not affect the status.
  LpkResult quiet = RunLpk({"test", "-q", "a", "c*", "d*"}, dir.path);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
}

TEST_F(LpkArchive, CatWritesTheReplayToAPipe) {
  AddAll("a.lpk");
  for (const ReplaySpec& r : kReplays) {
    LpkResult cat = RunLpk({"cat", "a", r.name}, dir.path);
    EXPECT_EQ(cat.status, 0) << cat.err;
    EXPECT_EQ(Bytes(cat.out.begin(), cat.out.end()), e2e::ReadFile(dir / r.name)) << r.name;
  }
  LpkResult missing = RunLpk({"cat", "a", "zulu"}, dir.path);
  EXPECT_EQ(missing.status, 1);
  // Whoever reads the pipe must get no bytes at all for a missing entry; the complaint goes to the
  // error output.
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "lpk: a.lpk: zulu: not found in the archive\n");
  LpkResult no_archive = RunLpk({"cat", "nothere", "zulu"}, dir.path);
  EXPECT_EQ(no_archive.status, 1);
  EXPECT_EQ(no_archive.err, "lpk: nothere.lpk: No such file or directory\n");
}

// In an archive without the block, where a cut name names no entry.
TEST_F(LpkArchive, DeleteRemovesWhatWasNamed) {
  AddAll("a.lpk", true);
  LpkResult del = RunLpk({"delete", "-v", "a", "b*", "echo.rpl"}, dir.path);
  EXPECT_EQ(del.status, 0) << del.err;
  EXPECT_EQ(del.err, "deleted bravo.rpl\ndeleted echo.rpl\nlpk: a.lpk: 2 entries deleted\n");
  EXPECT_EQ(RunLpk({"list", "a"}, dir.path).out,
            "alpha.rpl\ncharlie.rpl\ndelta.rpl\nfoxtrot.rpl\n");
  // The entries behind the deleted ones have moved, so the archive is tested to show that they
  // still unpack.
  EXPECT_EQ(RunLpk({"test", "a"}, dir.path).status, 0);
  Bytes before = e2e::ReadFile(dir / "a.lpk");
  // Two names that fail for different reasons in one command: both must be reported, and the
  // archive must stay as it was.
  LpkResult errors = RunLpk({"delete", "a", "zulu", "foxtrotter"}, dir.path);
  EXPECT_EQ(errors.status, 1);
  EXPECT_NE(errors.err.find("lpk: a.lpk: foxtrotter: longer than a stored name (8.3); nothing "
                            "deleted by it\n"),
            std::string::npos)
      << errors.err;
  EXPECT_NE(errors.err.find("lpk: a.lpk: zulu: not found in the archive\n"), std::string::npos);
  EXPECT_EQ(e2e::ReadFile(dir / "a.lpk"), before);
  EXPECT_EQ(RunLpk({"delete", "a", "*.*"}, dir.path).status, 0);
  // Deleting every entry leaves an archive of just the header, not a missing file.
  EXPECT_EQ(e2e::ReadFile(dir / "a.lpk"), e2e::ArchiveHeaderBytes());
}

TEST_F(LpkArchive, ArchivesThatCannotBeReadAreReported) {
  struct Case {
    Bytes bytes;
    std::string cause;
  };
  // The fields are filled by position, so those before the last value have to be written out to
  // reach it.
  e2e::FakeEntry bad_size{"x.rpl", Bytes(8, 0), 100, 1997, 5, 4, 9, 7, 400};
  // Three bytes are fewer than the 12 of a header, and version 101 is shown as 1.01. The cause is
  // the text expected after the archive's name.
  const std::vector<Case> cases = {
      {Bytes{1, 2, 3}, "not an archive: too short for its header"},
      {e2e::ArchiveHeaderBytes(101), "archive version 1.01 is newer than 1.00"},
      {e2e::BuildArchive({bad_size}), "damaged archive: its directory does not hold together"},
  };
  for (const Case& c : cases) {
    e2e::WriteFile(dir / "x.lpk", c.bytes);
    // Three reading commands must give the same message for the same fault, compared in full.
    for (const char* command : {"list", "test", "extract"}) {
      LpkResult result = RunLpk({command, "x"}, dir.path);
      EXPECT_EQ(result.status, 1) << command;
      EXPECT_EQ(result.err, "lpk: x.lpk: " + c.cause + "\n") << command;
    }
  }
  // An older version, 0.99, may be read but not changed.
  e2e::WriteFile(dir / "old.lpk", e2e::ArchiveHeaderBytes(99));
  EXPECT_EQ(RunLpk({"list", "old"}, dir.path).status, 0);
  LpkResult add = RunLpk({"add", "old", "alpha"}, dir.path);
  EXPECT_EQ(add.status, 1);
  EXPECT_EQ(add.err, "lpk: old.lpk: only archives of version 1.00 can be changed\n");
}

TEST_F(LpkArchive, CheckTellsWhichReplaysWouldComeBack) {
  e2e::GenerateReplay(dir / "broken.rpl", {"--break", "order"});
  // Verdicts go to the standard output and a file that cannot be opened to the error output.
  // Neither the broken nor the missing replay stops the run, so bravo is still checked and the
  // output has three lines.
  LpkResult result = RunLpk({"check", "alpha", "broken", "missing", "bravo.rpl"}, dir.path);
  EXPECT_EQ(result.status, 1);
  std::istringstream lines(result.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "alpha.rpl: OK");
  std::getline(lines, line);
  EXPECT_EQ(line.rfind("broken.rpl: would not come back unchanged: frame ", 0), 0u) << line;
  EXPECT_NE(line.find("cars not in ascending order of position"), std::string::npos) << line;
  std::getline(lines, line);
  EXPECT_EQ(line, "bravo.rpl: OK");
  EXPECT_EQ(result.err, "lpk: missing.rpl: No such file or directory\n");
  // A sparse file as large as no entry can be.
  { std::ofstream(dir / "huge.rpl"); }
  // This is 2 to the power of 31, one more than a signed 32-bit size can hold. Resizing sets the
  // length without writing the data.
  fs::resize_file(dir / "huge.rpl", 2147483648u);
  for (const char* command : {"check", "add"}) {
    std::vector<std::string> args = {command};
    // Only add takes an archive before the replay; check would read a as another replay.
    if (std::string(command) == "add") args.push_back("a");
    args.push_back("huge");
    LpkResult huge = RunLpk(args, dir.path);
    EXPECT_EQ(huge.status, 1) << command;
    EXPECT_NE(huge.err.find("lpk: huge.rpl: too large to pack: 2147483648 bytes or more\n"),
              std::string::npos)
        << huge.err;
  }
  EXPECT_FALSE(fs::exists(dir / "a.lpk"));
  LpkResult good = RunLpk({"check", "-q", "alpha", "charlie"}, dir.path);
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.out, "");
}

// Gives the value behind a label, without the leading spaces, up to the end of its line. In "Cars:
// 8" followed by a line break, the label is at 0, the value starts at 8 and the line ends at 9, so
// the result is "8". A missing label gives a text that no expected value equals, so the test fails
// readably instead of throwing.
std::string FieldOf(const std::string& text, const std::string& field) {
  size_t at = text.find(field);
  if (at == std::string::npos) return "(missing)";
  size_t start = text.find_first_not_of(' ', at + field.size());
  return text.substr(start, text.find('\n', start) - start);
}

TEST_F(LpkArchive, InfoTellsWhatTheHeaderSays) {
  AddAll("a.lpk");
  for (const ReplaySpec& r : kReplays) {
    LpkResult replay = RunLpk({"info", r.name}, dir.path);
    ASSERT_EQ(replay.status, 0) << replay.err;
    EXPECT_EQ(FieldOf(replay.out, "Cars:"), std::to_string(r.cars));
    EXPECT_EQ(FieldOf(replay.out, "Frames:"), std::to_string(r.frames));
    EXPECT_EQ(FieldOf(replay.out, "Header length:"), "2954");
    Bytes bytes = e2e::ReadFile(dir / r.name);
    // 2970 is the header length of 2954 and 16 more bytes that neither of the two lengths counts.
    EXPECT_EQ(FieldOf(replay.out, "Frame data length:"), std::to_string(bytes.size() - 2970));
    // With one operand info reads a replay file; with two it reads an entry of an archive.
    LpkResult entry = RunLpk({"info", "a", r.name}, dir.path);
    ASSERT_EQ(entry.status, 0) << entry.err;
    // The entry's header says the same; frames are not counted from it.
    std::string expected = replay.out;
    for (const char* counted : {"Frames:", "A1 events:", "A2 events:", "A3 events:"}) {
      size_t at = expected.find(counted);
      // Removes the whole line, line break included. The label must be present, since erase throws
      // when the position is npos.
      expected.erase(at, expected.find('\n', at) + 1 - at);
    }
    EXPECT_EQ(entry.out, expected) << r.name;
  }
  // Four bytes, far fewer than a replay's header.
  e2e::WriteText(dir / "short.rpl", "tiny");
  LpkResult bad = RunLpk({"info", "short"}, dir.path);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "lpk: short.rpl: not a replay: the file ends inside its header\n");
}

}  // namespace
}  // namespace lpkcli_test
