// The extension block through the C face: archives made with it, their
// long names, times and hashes read back; generated short names; a replay
// put in the place of the entry of its long name; the block kept current by
// updates that were not asked for one, made for an archive without one,
// and found stale; and damage anywhere in a small archive never giving
// wrong bytes with success.
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lpk.h"
#include "lpk.hpp"
#include "test_util.h"

namespace {

using namespace capi_test;

using UpdatePtr = std::unique_ptr<lpk_update, decltype(&lpk_update_free)>;

// A replay together with the long name it is added under. The order in a vector of these is the
// order of the entries in the archive, so tests compare entry i with element i.
struct Named {
  std::string long_name;
  Bytes bytes;
};

// The fixed date keeps the clock out of the records. The checks are EXPECT because a function that
// returns a value cannot use the ASSERT macros.
UpdatePtr NewMemoryUpdate(const Bytes& archive, unsigned flags) {
  lpk_update* update = nullptr;
  // An empty archive is handed over as null with size zero, since data() of an empty vector may or
  // may not be null.
  EXPECT_EQ(lpk_update_new_memory(archive.empty() ? nullptr : archive.data(), archive.size(),
                                  "memory.lpk", flags, &update),
            LPK_OK);
  EXPECT_EQ(lpk_update_set_date(update, 2026, 12, 23, 17, 5), LPK_OK);
  return UpdatePtr(update, lpk_update_free);
}

// The update stays with the caller, who can still ask it for its message after a failed commit.
Bytes Committed(lpk_update* update) {
  void* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(lpk_update_commit_memory(update, nullptr, &data, &size), LPK_OK)
      << lpk_update_message(update);
  // The buffer comes from the library and goes back through lpk_free, so its bytes are copied out
  // first.
  Bytes bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  lpk_free(data);
  return bytes;
}

// An archive in memory with the replays added under their long names,
// each with a time and mode of its own.
Bytes UpdatedArchive(const Bytes& archive, const std::vector<Named>& replays, unsigned flags) {
  UpdatePtr update = NewMemoryUpdate(archive, flags);
  for (size_t i = 0; i < replays.size(); ++i) {
    // The add call reports the number of the replay within this update, and the time and mode are
    // then set under that number.
    size_t number = 0;
    EXPECT_EQ(lpk_update_add_memory(update.get(), replays[i].long_name.c_str(),
                                    replays[i].bytes.data(), replays[i].bytes.size(), &number),
              LPK_OK)
        << lpk_update_message(update.get());
    // One second more for each replay: entry 0 gets 1740787200 and entry 1 gets 1740787201, so
    // times swapped between entries would show. The mode is octal.
    EXPECT_EQ(lpk_update_set_replay_time(update.get(), number, 1740787200 + int64_t(i), 250, 0640),
              LPK_OK);
  }
  return Committed(update.get());
}

// The result of opening is not checked here, because some tests pass in altered archives. Callers
// look at the entry count or the block state before they go on.
ReaderPtr OpenMemory(const Bytes& archive) {
  lpk_reader* reader = nullptr;
  lpk_reader_open_memory(archive.data(), archive.size(), "memory.lpk", &reader);
  return ReaderPtr(reader, lpk_reader_free);
}

// Both names are too long for eight-three and begin alike, so each needs a generated short name
// and the two collide. Tests call this again to compare with an archive made earlier, which relies
// on Replay giving the same bytes for the same number.
std::vector<Named> TwoReplays() {
  return {{"2026-03-15_bahrain_race.rpl", Replay(1)}, {"season/2026-03-22_jeddah.rpl", Replay(2)}};
}

TEST(ExtensionBlock, ANewArchiveKeepsLongNamesTimesModesAndHashes) {
  const std::vector<Named> replays = TwoReplays();
  const Bytes archive = UpdatedArchive({}, replays, LPK_UPDATE_CREATE | LPK_UPDATE_EXTEND);
  ReaderPtr reader = OpenMemory(archive);
  ASSERT_EQ(lpk_reader_block(reader.get()), LPK_BLOCK_CURRENT);
  ASSERT_EQ(lpk_reader_count(reader.get()), 2u);
  // Three separate checks of the content: extraction compares the bytes themselves,
  // lpk_reader_test asks the reader to verify the entry, and lpk_reader_check_packed checks the
  // packed data.
  for (size_t i = 0; i < replays.size(); ++i) {
    const lpk_entry_info info = EntryOf(reader.get(), i);
    EXPECT_STREQ(info.long_name, replays[i].long_name.c_str());
    EXPECT_EQ(info.has_extras, 1);
    EXPECT_EQ(info.has_checksums, 1);
    EXPECT_EQ(info.mtime, 1740787200 + int64_t(i));
    EXPECT_EQ(info.mtime_nsec, 250);
    EXPECT_EQ(info.mode, 0640u);
    int result = 0;
    EXPECT_EQ(ExtractToMemory(reader.get(), i, &result), replays[i].bytes);
    EXPECT_EQ(result, LPK_OK);
    EXPECT_EQ(lpk_reader_test(reader.get(), i), LPK_OK);
    EXPECT_EQ(lpk_reader_check_packed(reader.get(), i), LPK_OK);
  }
  // Six characters of the file name plus "~1" fill the eight places. The folder "season/" has no
  // part in it, so the second name has the same six and takes the next number.
  EXPECT_STREQ(EntryOf(reader.get(), 0).name, "2026-0~1.rpl");
  EXPECT_STREQ(EntryOf(reader.get(), 1).name, "2026-0~2.rpl");
}

// Without LPK_UPDATE_EXTEND the entry has no hashes, and its long name is simply the stored name.
TEST(ExtensionBlock, NoFlagNoBlock) {
  const Bytes archive = UpdatedArchive({}, {{"race1.rpl", Replay(1)}}, LPK_UPDATE_CREATE);
  ReaderPtr reader = OpenMemory(archive);
  EXPECT_EQ(lpk_reader_block(reader.get()), LPK_BLOCK_NONE);
  EXPECT_EQ(archive[8], 12);  // the data start right after the header
  const lpk_entry_info info = EntryOf(reader.get(), 0);
  EXPECT_EQ(info.has_checksums, 0);
  EXPECT_STREQ(info.long_name, "race1.rpl");
}

TEST(ExtensionBlock, GeneratedShortNamesAreUniqueWithoutRegardToCase) {
  struct Case {
    std::string long_name;
    std::string stored;
  };
  // Order matters, as each name is generated against those before it. "old/race1.rpl" loses its
  // folder and meets "race1.rpl", so it gets "~1"; "RACE1.RPL" meets it too once lowered and gets
  // "~2". For "race1~1.rpl" the name is cut to "race1~" before "~1" is added. "x.longext" collides
  // with nothing but does not fit, and that alone calls for a number.
  std::vector<Case> cases = {
      {"race1.rpl", "race1.rpl"},
      {"old/race1.rpl", "race1~1.rpl"},
      {"RACE1.RPL", "race1~2.rpl"},
      {"race1~1.rpl", "race1~~1.rpl"},  // its own 8.3 form was generated for another
      {"x.longext", "x~1.lon"},
      {"2026-03-15_bahrain_race.rpl", "2026-0~1.rpl"},
  };
  // Ten of one prefix: the number's digits take the name's room.
  for (int i = 2; i <= 10; ++i) {
    // With one digit, six characters of the prefix remain. At ten, "~10" takes three places and
    // leaves five: "2026-" and "~10".
    cases.push_back({"2026-03-" + std::to_string(10 + i) + "_round.rpl",
                     i < 10 ? "2026-0~" + std::to_string(i) + ".rpl" : "2026-~10.rpl"});
  }
  std::vector<Named> replays;
  // Three different contents are shared among all the cases, so several entries hold equal bytes
  // and still must stay entries of their own.
  for (size_t i = 0; i < cases.size(); ++i) replays.push_back({cases[i].long_name, Replay(i % 3)});
  const Bytes archive = UpdatedArchive({}, replays, LPK_UPDATE_CREATE | LPK_UPDATE_EXTEND);
  ReaderPtr reader = OpenMemory(archive);
  ASSERT_EQ(lpk_reader_count(reader.get()), cases.size());
  std::set<std::string> seen;
  for (size_t i = 0; i < cases.size(); ++i) {
    const lpk_entry_info info = EntryOf(reader.get(), i);
    EXPECT_EQ(info.name, cases[i].stored) << cases[i].long_name;
    EXPECT_EQ(info.long_name, cases[i].long_name);
    // The set compares with regard to case, which is enough here because the expected stored names
    // are all in lower case.
    EXPECT_TRUE(seen.insert(info.name).second) << info.name;
  }
}

TEST(ExtensionBlock, AReplayTakesThePlaceOfTheEntryOfItsLongName) {
  const Bytes first = UpdatedArchive({}, TwoReplays(), LPK_UPDATE_CREATE | LPK_UPDATE_EXTEND);
  // Different content from either of the first two replays, so that old bytes left in place would
  // be noticed.
  const Bytes replacement = Replay(7);
  // Without flags: the block is kept, and the long name still finds its entry.
  const Bytes second = UpdatedArchive(first, {{"season/2026-03-22_jeddah.rpl", replacement}}, 0);
  ReaderPtr reader = OpenMemory(second);
  ASSERT_EQ(lpk_reader_block(reader.get()), LPK_BLOCK_CURRENT);
  ASSERT_EQ(lpk_reader_count(reader.get()), 2u);
  // The entry count stayed at two and the generated short name is the one from the first archive:
  // the replay was replaced in place, not deleted and appended under a new number.
  EXPECT_STREQ(EntryOf(reader.get(), 1).name, "2026-0~2.rpl");
  int result = 0;
  EXPECT_EQ(ExtractToMemory(reader.get(), 1, &result), replacement);
  // The neighbour must come through the rewrite untouched, both its bytes and its long name.
  EXPECT_EQ(ExtractToMemory(reader.get(), 0, &result), TwoReplays()[0].bytes);
  EXPECT_STREQ(EntryOf(reader.get(), 0).long_name, "2026-03-15_bahrain_race.rpl");
}

// The second add is itself refused, before any commit, although the bytes are the same. Passing
// null for the number is allowed when it is not needed.
TEST(ExtensionBlock, TwoReplaysOfOneLongNameAreRefused) {
  UpdatePtr update = NewMemoryUpdate({}, LPK_UPDATE_CREATE | LPK_UPDATE_EXTEND);
  const Bytes replay = Replay(1);
  ASSERT_EQ(lpk_update_add_memory(update.get(), "a/b.rpl", replay.data(), replay.size(), nullptr),
            LPK_OK);
  EXPECT_EQ(lpk_update_add_memory(update.get(), "a/b.rpl", replay.data(), replay.size(), nullptr),
            LPK_ERROR_STORED_TWICE);
}

// Tests that need a folder on disk get a suite name of their own, because GoogleTest does not let
// TEST and TEST_F share one.
class ExtensionBlockFiles : public TestFolder {};

TEST_F(ExtensionBlockFiles, UnsafeLongNamesAreRefused) {
  const std::string path = PathOf("race1.rpl");
  // The file itself is a valid replay, so a refusal in the loop below can come from the long name
  // alone.
  WriteFile(path, Replay(1));
  lpk_update* made = nullptr;
  ASSERT_EQ(
      lpk_update_new(PathOf("season.lpk").c_str(), LPK_UPDATE_CREATE | LPK_UPDATE_EXTEND, &made),
      LPK_OK);
  UpdatePtr update(made, lpk_update_free);
  // The rows cover an empty name, an absolute path, the steps "..", "." and an empty one, a
  // missing file name, a drive, a backslash, a control character and bytes that are not valid
  // UTF-8. The last is an overlong encoding of "/", which a lax decoder would turn into a
  // separator.
  for (const char* name :
       {"", "/abs.rpl", "../up.rpl", "a/../b.rpl", "a//b.rpl", "./a.rpl", "a/", "c:race.rpl",
        "a\\b.rpl", "tab\there.rpl", "bad\xff.rpl", "over\xc0\xaflong.rpl"}) {
    EXPECT_EQ(lpk_update_add_path_as(update.get(), path.c_str(), name, nullptr),
              LPK_ERROR_UNSAFE_NAME)
        << name;
  }
  // The same update takes these after all the refusals, so a refused name must not spoil it. One
  // file may be added several times under different long names.
  for (const char* name : {"race1.rpl", "2026/bahrain/race.rpl", "m\xc3\xbcnchen.rpl"}) {
    EXPECT_EQ(lpk_update_add_path_as(update.get(), path.c_str(), name, nullptr), LPK_OK) << name;
  }
}

// A new archive whose name another command took meanwhile is merged into
// that archive by long names: its short names were generated without
// knowing the other's, and take none of its entries' places.
TEST_F(ExtensionBlockFiles, ANewArchiveMergedMeanwhileKeepsEveryLongName) {
  const std::string archive = PathOf("season.lpk");
  const unsigned flags = LPK_UPDATE_CREATE | LPK_UPDATE_EXTEND;
  lpk_update* made = nullptr;
  ASSERT_EQ(lpk_update_new(archive.c_str(), flags, &made), LPK_OK);
  UpdatePtr late(made, lpk_update_free);
  // Begin makes the late update look at the disk now, while there is no archive yet. The zero from
  // lpk_update_exists confirms that it starts out as a new one.
  ASSERT_EQ(lpk_update_begin(late.get()), LPK_OK);
  ASSERT_EQ(lpk_update_exists(late.get()), 0);
  const Bytes first = Replay(1), shared_old = Replay(2), second = Replay(3), shared_new = Replay(4);
  ASSERT_EQ(lpk_update_add_memory(late.get(), "y/race_long_two.rpl", second.data(), second.size(),
                                  nullptr),
            LPK_OK);
  ASSERT_EQ(lpk_update_add_memory(late.get(), "shared.rpl", shared_new.data(), shared_new.size(),
                                  nullptr),
            LPK_OK);
  {
    // The variable can be used again because its earlier pointer already belongs to "late". The
    // inner block frees the early update before the late one commits.
    ASSERT_EQ(lpk_update_new(archive.c_str(), flags, &made), LPK_OK);
    UpdatePtr early(made, lpk_update_free);
    ASSERT_EQ(lpk_update_add_memory(early.get(), "x/race_long_one.rpl", first.data(), first.size(),
                                    nullptr),
              LPK_OK);
    ASSERT_EQ(lpk_update_add_memory(early.get(), "shared.rpl", shared_old.data(), shared_old.size(),
                                    nullptr),
              LPK_OK);
    // From here on the archive exists, which the late update did not see when it began.
    ASSERT_EQ(lpk_update_commit(early.get(), nullptr, nullptr), LPK_OK);
  }
  int committed = 0;
  ASSERT_EQ(lpk_update_commit(late.get(), nullptr, &committed), LPK_OK);
  // Success alone would not tell a merge from an overwrite, so the kind of commit is checked as
  // well.
  EXPECT_EQ(committed, LPK_COMMITTED_MERGED);
  lpk_reader* opened = nullptr;
  ASSERT_EQ(lpk_reader_open(archive.c_str(), &opened), LPK_OK);
  ReaderPtr reader(opened, lpk_reader_free);
  ASSERT_EQ(lpk_reader_block(reader.get()), LPK_BLOCK_CURRENT);
  struct Expected {
    const char* long_name;
    const char* stored;
    const Bytes* bytes;
  };
  // The early archive's entries come first, then what the late one adds. "shared.rpl" keeps its
  // place but has the late bytes. Both race names start with "race_l"; as "~1" is already taken in
  // the archive on disk, the late one ends up as "~2".
  const Expected expected[] = {{"x/race_long_one.rpl", "race_l~1.rpl", &first},
                               {"shared.rpl", "shared.rpl", &shared_new},
                               {"y/race_long_two.rpl", "race_l~2.rpl", &second}};
  ASSERT_EQ(lpk_reader_count(reader.get()), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const lpk_entry_info info = EntryOf(reader.get(), i);
    EXPECT_STREQ(info.long_name, expected[i].long_name);
    EXPECT_STREQ(info.name, expected[i].stored);
    int result = 0;
    EXPECT_EQ(ExtractToMemory(reader.get(), i, &result), *expected[i].bytes) << info.long_name;
    // The hashes must belong to the merged bytes, not to those of either archive before the merge.
    EXPECT_EQ(lpk_reader_test(reader.get(), i), LPK_OK) << info.long_name;
  }
}

TEST_F(ExtensionBlockFiles, AFileKeepsItsTimeAndMode) {
  const std::string path = PathOf("race1.rpl");
  WriteFile(path, Replay(1));
  fs::permissions(path, fs::perms(0640));
  // A time 400 days back cannot be mistaken for the moment the file was written or packed.
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(path, when);
  lpk_update* made = nullptr;
  ASSERT_EQ(
      lpk_update_new(PathOf("season.lpk").c_str(), LPK_UPDATE_CREATE | LPK_UPDATE_EXTEND, &made),
      LPK_OK);
  UpdatePtr update(made, lpk_update_free);
  ASSERT_EQ(lpk_update_add_path_as(update.get(), path.c_str(), "2025/first_race.rpl", nullptr),
            LPK_OK);
  ASSERT_EQ(lpk_update_commit(update.get(), nullptr, nullptr), LPK_OK);
  lpk_reader* opened = nullptr;
  ASSERT_EQ(lpk_reader_open(PathOf("season.lpk").c_str(), &opened), LPK_OK);
  ReaderPtr reader(opened, lpk_reader_free);
  const lpk_entry_info info = EntryOf(reader.get(), 0);
  EXPECT_STREQ(info.long_name, "2025/first_race.rpl");
  // The folder "2025/" is dropped, and "first_race" is cut to six characters before "~1".
  EXPECT_STREQ(info.name, "first_~1.rpl");
#ifdef _WIN32
  EXPECT_EQ(info.mode, 0u);  // the system keeps no permission bits
#else
  EXPECT_EQ(info.mode, 0640u);
#endif
  // The file clock may count from another epoch than the system clock, so the time is converted
  // before it is cut to whole seconds. The part below a second is not compared.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(when).time_since_epoch());
  EXPECT_EQ(info.mtime, seconds.count());
}

TEST(ExtensionBlock, UpdatesWithoutFlagsKeepTheBlockCurrent) {
  const std::vector<Named> replays = TwoReplays();
  const Bytes first = UpdatedArchive({}, replays, LPK_UPDATE_CREATE | LPK_UPDATE_EXTEND);
  // A delete, then an add without a long name, as the classic programs make them.
  UpdatePtr deleting = NewMemoryUpdate(first, LPK_UPDATE_DELETING);
  // Entry 1 goes, which leaves the first replay alone, and the block must shrink with the
  // directory.
  ASSERT_EQ(lpk_update_delete(deleting.get(), 1), LPK_OK);
  const Bytes second = Committed(deleting.get());
  const Bytes added = Replay(5);
  // Flags of zero mean that nothing asks for a block here; it is carried on because the archive
  // already has one.
  const Bytes third = UpdatedArchive(second, {{"new.rpl", added}}, 0);
  ReaderPtr reader = OpenMemory(third);
  ASSERT_EQ(lpk_reader_block(reader.get()), LPK_BLOCK_CURRENT);
  ASSERT_EQ(lpk_reader_count(reader.get()), 2u);
  const lpk_entry_info kept = EntryOf(reader.get(), 0);
  EXPECT_STREQ(kept.long_name, replays[0].long_name.c_str());
  // The time set when the first archive was made has to survive two later updates, a delete and an
  // add.
  EXPECT_EQ(kept.mtime, 1740787200);
  const lpk_entry_info fresh = EntryOf(reader.get(), 1);
  // The new entry gets its hashes too, since a block that covered only some entries could not be
  // current.
  EXPECT_EQ(fresh.has_checksums, 1);
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(lpk_reader_test(reader.get(), i), LPK_OK);
}

TEST(ExtensionBlock, AddBlockGivesAClassicArchiveItsHashes) {
  const std::vector<Named> replays = {{"race1.rpl", Replay(1)}, {"race2.rpl", Replay(2)}};
  const Bytes classic = UpdatedArchive({}, replays, LPK_UPDATE_CREATE);
  // No replay is added: the commit alone has to work out the hashes from the entries already
  // there.
  UpdatePtr update = NewMemoryUpdate(classic, LPK_UPDATE_ADD_BLOCK);
  const Bytes extended = Committed(update.get());
  ReaderPtr reader = OpenMemory(extended);
  ASSERT_EQ(lpk_reader_block(reader.get()), LPK_BLOCK_CURRENT);
  // The classic archive is opened as well, to show that the stored names did not change on the
  // way.
  ReaderPtr old = OpenMemory(classic);
  for (size_t i = 0; i < 2; ++i) {
    const lpk_entry_info info = EntryOf(reader.get(), i);
    EXPECT_EQ(info.has_checksums, 1);
    // Hashes can be made from the data afterwards, but long names, times and modes were never
    // recorded, so there are no extras and the long name falls back to the stored one.
    EXPECT_EQ(info.has_extras, 0);
    EXPECT_STREQ(info.long_name, EntryOf(old.get(), i).name);
    int result = 0;
    EXPECT_EQ(ExtractToMemory(reader.get(), i, &result), replays[i].bytes);
    EXPECT_EQ(lpk_reader_test(reader.get(), i), LPK_OK);
  }
  // The entries themselves are the classic archive's, byte for byte.
  const size_t data_start = extended[8] | extended[9] << 8;
  // The classic data begins at byte 12, right after the header, and the extended data after the
  // block. Both ranges run to the end of their archive, so a difference in length fails as well.
  EXPECT_TRUE(std::equal(classic.begin() + 12, classic.end(), extended.begin() + data_start,
                         extended.end()));
}

TEST(ExtensionBlock, AStaleBlockIsTrustedForNothing) {
  const Bytes archive = UpdatedArchive({}, TwoReplays(), LPK_UPDATE_CREATE | LPK_UPDATE_EXTEND);
  // The data start is a little-endian field at byte 8. Its two low bytes are enough for a block
  // this small, and the block fills the bytes from 12 up to it.
  const size_t data_start = archive[8] | archive[9] << 8;
  struct Case {
    const char* what;
    size_t at;
  };
  // Records are 32 bytes and the last one ends the archive, so its name starts 32 bytes before the
  // end and its minute 2 bytes before. The block has 24 bytes of its own before the first part,
  // whose long name starts 36 bytes in. The block's hash comes last, just before the data start.
  const Case cases[] = {
      {"a record's minute", archive.size() - 2}, {"a record's name", archive.size() - 32},
      {"the block's entry count", 12 + 12},      {"a long name", 12 + 24 + 36},
      {"the block's own hash", data_start - 1},
  };
  for (const Case& c : cases) {
    Bytes changed = archive;
    // Flipping the lowest bit leaves values that are still plausible, such as minute 5 turning
    // into 4, so the reader cannot reject them for their range and has to notice through the hash.
    changed[c.at] ^= 0x01;
    ReaderPtr reader = OpenMemory(changed);
    // The directory is read from the records, not from the block, so both entries are still
    // listed.
    ASSERT_EQ(lpk_reader_count(reader.get()), 2u) << c.what;
    EXPECT_EQ(lpk_reader_block(reader.get()), LPK_BLOCK_STALE) << c.what;
    // Entry 0 is examined although two of the changes are in the last record: one mismatch makes
    // the block count for nothing for every entry.
    const lpk_entry_info info = EntryOf(reader.get(), 0);
    EXPECT_EQ(info.has_extras, 0) << c.what;
    EXPECT_EQ(info.has_checksums, 0) << c.what;
    EXPECT_STREQ(info.long_name, info.name) << c.what;
  }
  // A stale block is left out of the next state rather than kept.
  Bytes changed = archive;
  // The minute again, which leaves the entries themselves readable, so the rewrite has something
  // to copy.
  changed[archive.size() - 2] ^= 0x01;
  UpdatePtr update = NewMemoryUpdate(changed, LPK_UPDATE_REWRITE);
  ReaderPtr rewritten = OpenMemory(Committed(update.get()));
  EXPECT_EQ(lpk_reader_block(rewritten.get()), LPK_BLOCK_NONE);
}

// Every flip of one bit of a small archive with a block, its packed data,
// records and block alike: an entry either comes back right or is reported.
TEST(ExtensionBlock, NoFlippedBitGivesWrongBytesWithSuccess) {
  const std::vector<Named> replays = {{"one/first.rpl", Replay(3)}, {"second.rpl", Replay(4)}};
  const Bytes archive = UpdatedArchive({}, replays, LPK_UPDATE_CREATE | LPK_UPDATE_EXTEND);
  // The fixed seed draws the same bits on every run, so a reported bit number can be tried again.
  // The 2000 draws are a sample, and a bit may come up twice.
  std::mt19937_64 random(23);
  const size_t flips = 2000;
  size_t reported = 0;
  for (size_t n = 0; n < flips; ++n) {
    const size_t bit = random() % (archive.size() * 8);
    Bytes changed = archive;
    changed[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    ReaderPtr reader = OpenMemory(changed);
    // Some flips, such as one in a packed size, break the chain of records. The archive then gives
    // no entries at all, which counts as one report.
    if (lpk_reader_count(reader.get()) == 0) {
      ++reported;
      continue;
    }
    // The directory is read whole or not at all: a shortened list would hide a lost entry.
    ASSERT_EQ(lpk_reader_count(reader.get()), replays.size()) << "bit " << bit;
    const bool current = lpk_reader_block(reader.get()) == LPK_BLOCK_CURRENT;
    for (size_t i = 0; i < replays.size(); ++i) {
      // Packed data is all a flip changed when the block still holds: the
      // entry hash alone finds it.
      const lpk_entry_info info = EntryOf(reader.get(), i);
      const auto byte = static_cast<int64_t>(bit / 8);
      // When the flip hit a record or the block itself, the block is stale and there is no entry
      // hash to ask, so this check is limited to a current block and to the entry that holds the
      // changed byte.
      if (current && byte >= info.data_offset && byte < info.data_offset + info.packed_size) {
        EXPECT_EQ(lpk_reader_check_packed(reader.get(), i), LPK_ERROR_CHECKSUM) << "bit " << bit;
      }
      int result = 0;
      const Bytes bytes = ExtractToMemory(reader.get(), i, &result);
      const int tested = lpk_reader_test(reader.get(), i);
      // Holds with a stale block too, where the decoder alone stands between the change and the
      // caller.
      if (result == LPK_OK) {
        EXPECT_EQ(bytes, replays[i].bytes) << "bit " << bit;
      }
      // Testing may be stricter than extracting but not laxer: an entry that passes the test must
      // also extract.
      if (tested == LPK_OK) {
        EXPECT_EQ(result, LPK_OK) << "bit " << bit;
      }
      // Counted for each entry, so a single flip can add two.
      if (result != LPK_OK || tested != LPK_OK) ++reported;
    }
  }
  // The packed data is most of the archive: most flips are reported.
  EXPECT_GT(reported, flips / 2);
}

TEST(ExtensionBlock, AFailedHashSaysWhichAndNamesTheEntry) {
  const std::vector<Named> replays = {{"first.rpl", Replay(3)}};
  const Bytes archive = UpdatedArchive({}, replays, LPK_UPDATE_CREATE | LPK_UPDATE_EXTEND);
  Bytes changed = archive;
  // The last packed byte, past what most decoders would notice.
  changed[archive.size() - 33] ^= 0x80;
  ReaderPtr reader = OpenMemory(changed);
  // Packed data is outside what makes the block current, so the block still holds and its entry
  // hash can be compared. Were it stale, there would be no hash to fail.
  ASSERT_EQ(lpk_reader_block(reader.get()), LPK_BLOCK_CURRENT);
  EXPECT_EQ(lpk_reader_check_packed(reader.get(), 0), LPK_ERROR_CHECKSUM);
  lpk_error error{};
  // The size field is filled in before the struct is handed to the library, as with lpk_entry_info
  // below.
  error.size = sizeof error;
  lpk_reader_error(reader.get(), &error);
  // The stage tells which hash failed, here the one over the packed entry.
  EXPECT_EQ(error.stage, LPK_HASH_ENTRY);
  EXPECT_STREQ(error.subject, "first.rpl");
  EXPECT_EQ(lpk_reader_test(reader.get(), 0), LPK_ERROR_CHECKSUM);
  char text[200];
  // The text is made from the copied error, so the later test call on the reader does not affect
  // it.
  lpk_classic_text(&error, LPK_CLASSIC_EXTRACT, text, sizeof text);
  EXPECT_STREQ(text, "ERROR : first.rpl does not match its checksum");
}

// The same steps as through the C calls, in the same order: the number from AddMemory is what
// SetReplayTime needs, and both come before the commit.
TEST(ExtensionBlock, TheCppFaceCarriesTheExtras) {
  const Bytes replay = Replay(2);
  lpk::Update update;
  ASSERT_EQ(update.NewMemory(nullptr, 0, "memory.lpk", LPK_UPDATE_CREATE | LPK_UPDATE_EXTEND),
            LPK_OK);
  size_t number = 0;
  ASSERT_EQ(update.AddMemory("round/one.rpl", replay, &number), LPK_OK);
  ASSERT_EQ(update.SetReplayTime(number, 1700000000, 5, 0600), LPK_OK);
  Bytes archive;
  ASSERT_EQ(update.CommitMemory(lpk::CommitOptions(), &archive), LPK_OK);
  lpk::Reader reader;
  ASSERT_EQ(reader.OpenMemory(archive.data(), archive.size()), LPK_OK);
  EXPECT_EQ(reader.Block(), LPK_BLOCK_CURRENT);
  const lpk::EntryInfo entry = reader.Entry(0);
  EXPECT_EQ(entry.long_name, "round/one.rpl");
  // The file name fits eight-three once its folder is dropped and nothing else has it, so no
  // number is added.
  EXPECT_EQ(entry.name, "one.rpl");
  EXPECT_TRUE(entry.has_extras);
  EXPECT_TRUE(entry.has_checksums);
  EXPECT_EQ(entry.mtime, 1700000000);
  EXPECT_EQ(entry.mode, 0600u);
  EXPECT_EQ(reader.CheckPacked(0), LPK_OK);
}

// An archive of many entries whose long names run from a few bytes to a
// few hundred, so that parts lie across every boundary the reader reads
// the block in.
Bytes ManyNamedEntries(size_t count) {
  // One tiny replay serves every entry, which keeps the archive small next to its names.
  GeneratorOptions options;
  options.seed = 7;
  options.cars = 1;
  options.frames = 4;
  Bytes replay;
  std::string error;
  EXPECT_TRUE(GenerateReplayBytes(options, &replay, &error)) << error;
  UpdatePtr update = NewMemoryUpdate({}, LPK_UPDATE_CREATE | LPK_UPDATE_EXTEND);
  for (size_t i = 0; i < count; ++i) {
    // The run of x has i * 7 % 300 characters: 84 for entry 12, 294 for entry 42, then 1 for entry
    // 43. The number in front keeps the names apart where the lengths repeat.
    const std::string name =
        "heat/" + std::to_string(i) + "_" + std::string(i * 7 % 300, 'x') + ".rpl";
    EXPECT_EQ(
        lpk_update_add_memory(update.get(), name.c_str(), replay.data(), replay.size(), nullptr),
        LPK_OK)
        << lpk_update_message(update.get());
  }
  return Committed(update.get());
}

// The buffer and the info belong to the call, so threads can use this on one reader without
// sharing anything of their own. The name is copied into a string before the buffer goes away.
std::string CopiedLongName(const lpk_reader* reader, size_t index) {
  // One more than the longest name, for the terminating null.
  std::vector<char> buffer(LPK_LONG_NAME_MAX + 1);
  lpk_entry_info info{};
  info.size = sizeof info;
  EXPECT_EQ(lpk_reader_entry_copy(reader, index, &info, buffer.data(), buffer.size()), LPK_OK)
      << lpk_reader_message(reader);
  return info.long_name != nullptr ? info.long_name : "";
}

// The parts are read back from the archive when asked for: in any order,
// on many threads at once, into the caller's buffer or kept by the reader,
// they give the names the archive was made with.
TEST(ExtensionBlock, PartsReadBackInAnyOrderOnManyThreads) {
  const size_t count = 3000;
  const Bytes archive = ManyNamedEntries(count);
  ReaderPtr reader = OpenMemory(archive);
  ASSERT_EQ(lpk_reader_block(reader.get()), LPK_BLOCK_CURRENT);
  ASSERT_EQ(lpk_reader_count(reader.get()), count);
  std::vector<std::string> held(count);
  // Read backwards on one thread, so parts are not asked for in the order they lie in the archive.
  // The result is what the threads compare with.
  for (size_t i = count; i-- > 0;) held[i] = EntryOf(reader.get(), i).long_name;
  // Entry 12 is also checked against the name it was given, because the threads could otherwise
  // agree with a list that is wrong throughout.
  EXPECT_EQ(held[12], "heat/12_" + std::string(84, 'x') + ".rpl");
  std::vector<std::thread> threads;
  // One counter for each thread, so no lock is needed.
  std::vector<size_t> wrong(4, 0);
  for (size_t t = 0; t < wrong.size(); ++t) {
    // The loop variable is captured by value, as it moves on while the thread runs. The rest is
    // captured by reference and outlives the threads.
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      for (size_t n = 0; n < count; ++n) {
        // Threads 0 and 2 go through in order and threads 1 and 3 jump about, so nearby and
        // distant reads meet in the reader.
        const size_t i = t % 2 == 0 ? n : random() % count;
        if (CopiedLongName(reader.get(), i) != held[i]) ++wrong[t];
      }
    });
  }
  // The counters may be read once every thread has finished.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<size_t>(wrong.size(), 0));
}

TEST(ExtensionBlock, ALongNameThatDoesNotFitTheBufferIsRefused) {
  const Bytes archive = UpdatedArchive({}, TwoReplays(), LPK_UPDATE_CREATE | LPK_UPDATE_EXTEND);
  ReaderPtr reader = OpenMemory(archive);
  char small[8];
  lpk_entry_info info{};
  info.size = sizeof info;
  // The long name has 27 characters, far more than the eight bytes offered, and is refused rather
  // than cut short.
  EXPECT_EQ(lpk_reader_entry_copy(reader.get(), 0, &info, small, sizeof small), LPK_ERROR_ARGUMENT);
  // Without a block the stored name is the long name, and nothing is copied.
  const Bytes classic = UpdatedArchive({}, {{"race.rpl", Replay(1)}}, LPK_UPDATE_CREATE);
  ReaderPtr plain = OpenMemory(classic);
  // "race.rpl" with its terminating null needs nine bytes and would not fit either, so success
  // here shows that the buffer was left out of it.
  ASSERT_EQ(lpk_reader_entry_copy(plain.get(), 0, &info, small, sizeof small), LPK_OK);
  EXPECT_STREQ(info.long_name, info.name);
}

// Bytes the caller promised to keep, changed under an open reader: a part
// that no longer reads as it did is reported, never used.
TEST(ExtensionBlock, APartChangedUnderAnOpenReaderIsReported) {
  Bytes archive = UpdatedArchive({}, TwoReplays(), LPK_UPDATE_CREATE | LPK_UPDATE_EXTEND);
  // Without a capture the lambda converts to the plain function pointer the C interface takes, and
  // the archive travels through the context. An offset past the end is moved back to it, which
  // yields zero bytes and not a read outside the vector.
  auto read_at = [](void* context, int64_t offset, void* data, size_t size, size_t* got) {
    const Bytes& bytes = *static_cast<const Bytes*>(context);
    const size_t at = std::min(bytes.size(), static_cast<size_t>(offset));
    *got = std::min(size, bytes.size() - at);
    std::memcpy(data, bytes.data() + at, *got);
    return 0;
  };
  lpk_reader* opened = nullptr;
  // The context is the vector itself, so the change made below is what later reads see.
  ASSERT_EQ(lpk_reader_open_callback(read_at, &archive, static_cast<int64_t>(archive.size()),
                                     "changing.lpk", &opened),
            LPK_OK);
  ReaderPtr reader(opened, lpk_reader_free);
  // The block has to be found current before the change; a reader that had already called it stale
  // would not look at the part again.
  ASSERT_EQ(lpk_reader_block(reader.get()), LPK_BLOCK_CURRENT);
  // The first part's flags: a flag no writer sets.
  archive[12 + 24] |= 0x80;
  std::vector<char> buffer(LPK_LONG_NAME_MAX + 1);
  lpk_entry_info info{};
  info.size = sizeof info;
  EXPECT_EQ(lpk_reader_entry_copy(reader.get(), 0, &info, buffer.data(), buffer.size()),
            LPK_ERROR_DAMAGED);
  void* data = nullptr;
  size_t size = 0;
  // The packed data did not change, yet extracting and testing fail as well, because the part that
  // goes with the entry can no longer be relied on.
  EXPECT_EQ(lpk_reader_extract_memory(reader.get(), 0, &data, &size), LPK_ERROR_DAMAGED);
  // A failed extraction leaves the pointer null, so there is nothing for the caller to free.
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(lpk_reader_test(reader.get(), 0), LPK_ERROR_DAMAGED);
}

}  // namespace
