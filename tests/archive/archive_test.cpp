// The archive reader and writer on real files in a temporary directory.
#include "lpk/archive.h"
#include "lpk/names.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/replaygen.h"

namespace fs = std::filesystem;

namespace {

// A name no other run of the same test takes: several builds of the tree
// may run their suites on one machine at once.
std::string RunSuffix() {
  // The clock's tick count is all digits, so it can go into a directory name as it is.
  return std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

using lpk::core::ArchiveReader;
using lpk::core::ArchiveWriter;
using lpk::core::Committed;
using lpk::core::Entry;
using lpk::core::EntryInfo;
using lpk::core::OpenMode;
using lpk::core::Status;
using lpk::core::StatusCode;
using lpk::core::VersionUse;

// Makes a replay that differs from the others here only in its seed and, for input the packer must
// refuse, its break kind.
std::vector<uint8_t> Replay(uint64_t seed, BreakKind broken = BreakKind::kNone) {
  GeneratorOptions options;
  options.seed = seed;
  options.cars = 6;
  options.frames = 300;
  options.break_kind = broken;
  std::vector<uint8_t> bytes;
  std::string error;
  // ASSERT_TRUE returns without a value and cannot be used in a function that returns one, so a
  // failure is recorded here and the test goes on.
  EXPECT_TRUE(GenerateReplayBytes(options, &bytes, &error)) << error;
  return bytes;
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The stream buffer iterator skips no whitespace, so binary data arrives unchanged. A file that
  // cannot be opened gives an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  // Truncating matters where a test writes a shorter version over a longer archive: no old tail
  // may remain.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The fixed date and time let a test check that these fields survive being stored and listed.
EntryInfo Named(const std::string& name) {
  EntryInfo info;
  info.name = name;
  info.year = 2026;
  info.month = 12;
  info.day = 23;
  info.hour = 17;
  info.minute = 5;
  return info;
}

// Gives each test a directory of its own, so that Files() can show whether a temporary file was
// left beside the archive. Create and OpenRead use ASSERT_TRUE, which on failure returns from the
// helper alone; the calling test still runs on.
class ArchiveFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           (std::string("lpk-archive-") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + RunSuffix());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "race.lpk").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The names in the directory: an archive and nothing left beside it.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(dir_))
      names.push_back(item.path().filename().string());
    // A directory iterator gives names in no set order, so they are sorted before tests compare
    // whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  Status Add(ArchiveWriter* writer, const std::string& name, const std::vector<uint8_t>& replay) {
    // The source points into the caller's vector, which has to live until AddReplay returns. A
    // temporary passed as the argument does, since it lasts to the end of the full expression.
    lpk::core::MemorySource memory{replay.data(), replay.size()};
    EntryInfo added;
    return lpk::core::AddReplay(writer, Named(name), lpk::core::SourceOf(&memory),
                                static_cast<int64_t>(replay.size()), lpk::core::ProgressSink{},
                                &added);
  }

  // Creates the archive with the replays under the names given.
  void Create(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries) {
    ArchiveWriter writer;
    ASSERT_TRUE(lpk::core::BeginNewArchive(path_, &writer).ok());
    for (const auto& [name, replay] : entries) ASSERT_TRUE(Add(&writer, name, replay).ok());
    Committed committed;
    ASSERT_TRUE(lpk::core::CommitArchive(&writer, &committed).ok());
    EXPECT_EQ(committed, Committed::kCreated);
  }

  std::vector<uint8_t> Unpack(const ArchiveReader& reader, const Entry& entry) {
    std::vector<uint8_t> bytes;
    Status status =
        lpk::core::UnpackEntry(reader, entry, lpk::core::SinkOf(&bytes), lpk::core::ProgressSink{});
    EXPECT_TRUE(status.ok()) << static_cast<int>(status.code);
    return bytes;
  }

  // Leaves the archive open with its entries listed; the caller ends with CloseArchive.
  void OpenRead(ArchiveReader* reader, OpenMode mode = OpenMode::kRead) {
    ASSERT_TRUE(lpk::core::OpenArchive(path_, mode, reader).ok());
    ASSERT_TRUE(lpk::core::ReadEntries(reader).ok());
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(ArchiveFiles, NewArchiveListsAndGivesBackEveryEntry) {
  std::vector<uint8_t> first = Replay(1), second = Replay(2);
  Create({{"one.rpl", first}, {"two.rpl", second}});
  EXPECT_EQ(Files(), std::vector<std::string>{"race.lpk"});

  ArchiveReader reader;
  OpenRead(&reader);
  ASSERT_EQ(reader.entries.size(), 2u);
  EXPECT_EQ(reader.entries[0].info.name, "one.rpl");
  EXPECT_EQ(reader.entries[1].info.name, "two.rpl");
  EXPECT_EQ(reader.entries[0].info.raw_size, static_cast<int32_t>(first.size()));
  EXPECT_EQ(reader.entries[1].info.year, 2026);
  EXPECT_EQ(reader.entries[1].info.minute, 5);
  // The first entry's packed data begins right behind the archive header.
  EXPECT_EQ(reader.entries[0].data_offset, lpk::core::kArchiveHeaderSize);
  // Read in any order through the one open file.
  EXPECT_EQ(Unpack(reader, reader.entries[1]), second);
  EXPECT_EQ(Unpack(reader, reader.entries[0]), first);

  std::vector<uint8_t> archive = ReadFile(path_);
  const Entry& last = reader.entries[1];
  // Just one record follows the last entry's data although there are two entries, so records are
  // not gathered in a table at the end: each stands behind its own data.
  EXPECT_EQ(archive.size(), static_cast<size_t>(last.data_offset + last.info.packed_size +
                                                lpk::core::kEntryRecordSize));
  std::vector<uint8_t> packed;
  ASSERT_TRUE(lpk::core::ReadPackedData(reader, last, lpk::core::SinkOf(&packed)).ok());
  // ReadPackedData must hand out the stored bytes as they are, so they are compared with the same
  // range cut from the file.
  EXPECT_EQ(packed,
            std::vector<uint8_t>(archive.begin() + last.data_offset,
                                 archive.begin() + last.data_offset + last.info.packed_size));
  lpk::core::CloseArchive(&reader);
}

TEST_F(ArchiveFiles, RewriteCopiesAddsAndLeavesOut) {
  std::vector<uint8_t> first = Replay(1), second = Replay(2), third = Replay(3), fourth = Replay(4);
  Create({{"one.rpl", first}, {"two.rpl", second}, {"three.rpl", third}, {"four.rpl", fourth}});
  std::vector<uint8_t> before = ReadFile(path_);

  ArchiveReader reader;
  OpenRead(&reader, OpenMode::kChange);
  ASSERT_TRUE(lpk::core::CheckArchiveVersion(reader, VersionUse::kAdd).ok());
  // A copy, because these entries are still needed after the reader has been closed and opened
  // again on the new file.
  const std::vector<Entry> old = reader.entries;
  std::vector<uint8_t> packed_three;
  // Sets aside the packed form of the one entry that is not copied below; it comes back later
  // under another name.
  ASSERT_TRUE(lpk::core::ReadPackedData(reader, old[2], lpk::core::SinkOf(&packed_three)).ok());

  ArchiveWriter writer;
  // The rewrite reads its copies from the old archive, so the reader stays open until the commit
  // is done.
  ASSERT_TRUE(lpk::core::BeginRewrite(reader, false, &writer).ok());
  // Two neighbours, then one after a gap: every copy lands where it belongs.
  ASSERT_TRUE(lpk::core::CopyEntry(&writer, reader, old[0]).ok());
  ASSERT_TRUE(lpk::core::CopyEntry(&writer, reader, old[1]).ok());
  ASSERT_TRUE(lpk::core::CopyEntry(&writer, reader, old[3]).ok());
  // This entry reuses the first replay's contents, which is why that replay is expected three
  // times in the list below.
  ASSERT_TRUE(Add(&writer, "five.rpl", first).ok());
  // The third entry, packed already, under a new name: its bytes unchanged.
  lpk::core::MemorySource memory{packed_three.data(), packed_three.size()};
  EntryInfo moved = old[2].info;
  moved.name = "moved.rpl";
  ASSERT_TRUE(lpk::core::AddPacked(&writer, moved, lpk::core::SourceOf(&memory)).ok());
  // Goes back to an earlier offset after data from other sources, and repeats a name already
  // written. The writer keeps both entries.
  ASSERT_TRUE(lpk::core::CopyEntry(&writer, reader, old[0]).ok());
  Committed committed;
  ASSERT_TRUE(lpk::core::CommitArchive(&writer, &committed).ok());
  EXPECT_EQ(committed, Committed::kReplaced);
  lpk::core::CloseArchive(&reader);
  EXPECT_EQ(Files(), std::vector<std::string>{"race.lpk"});

  std::vector<uint8_t> after = ReadFile(path_);
  // The first two entries lie before the third one's data and were copied in their old order. So
  // the header and everything up to this offset must be identical in both files.
  size_t kept = static_cast<size_t>(old[2].data_offset);
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + kept, after.begin()));

  OpenRead(&reader);
  const std::vector<std::string> names = {"one.rpl",  "two.rpl",   "four.rpl",
                                          "five.rpl", "moved.rpl", "one.rpl"};
  // In step with names: each position holds the replay expected under the name at the same index.
  const std::vector<const std::vector<uint8_t>*> replays = {&first, &second, &fourth,
                                                            &first, &third,  &first};
  ASSERT_EQ(reader.entries.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(reader.entries[i].info.name, names[i]);
    EXPECT_EQ(Unpack(reader, reader.entries[i]), *replays[i]) << names[i];
  }
  lpk::core::CloseArchive(&reader);
}

TEST_F(ArchiveFiles, PackedBytesFromAFileRange) {
  std::vector<uint8_t> first = Replay(4);
  Create({{"one.rpl", first}});
  ArchiveReader reader;
  OpenRead(&reader, OpenMode::kChange);
  // A copy, so that renaming it below leaves the reader's own entry alone.
  Entry one = reader.entries[0];
  ArchiveWriter writer;
  ASSERT_TRUE(lpk::core::BeginRewrite(reader, false, &writer).ok());
  ASSERT_TRUE(lpk::core::CopyEntry(&writer, reader, one).ok());
  one.info.name = "again.rpl";
  // The source file is the very archive being rewritten, read by path at the entry's data offset
  // while the rewrite is still uncommitted.
  ASSERT_TRUE(lpk::core::AddPackedFromFile(&writer, one.info, path_, one.data_offset).ok());
  // A range that runs past the file's end is refused before a byte is written.
  int64_t past_end = static_cast<int64_t>(fs::file_size(path_)) - one.info.packed_size + 1;
  EXPECT_EQ(lpk::core::AddPackedFromFile(&writer, one.info, path_, past_end).code,
            StatusCode::kOpenFailed);
  ASSERT_TRUE(lpk::core::CommitArchive(&writer, nullptr).ok());
  lpk::core::CloseArchive(&reader);

  OpenRead(&reader);
  // Two entries and not three: the refused range left no entry behind, and the writer could still
  // commit.
  ASSERT_EQ(reader.entries.size(), 2u);
  EXPECT_EQ(reader.entries[1].info.name, "again.rpl");
  EXPECT_EQ(Unpack(reader, reader.entries[1]), first);
  lpk::core::CloseArchive(&reader);
}

TEST_F(ArchiveFiles, AbandonLeavesTheArchiveAndNoTemporaryFile) {
  Create({{"one.rpl", Replay(1)}});
  std::vector<uint8_t> before = ReadFile(path_);
  ArchiveReader reader;
  OpenRead(&reader, OpenMode::kChange);
  ArchiveWriter writer;
  ASSERT_TRUE(lpk::core::BeginRewrite(reader, false, &writer).ok());
  ASSERT_TRUE(Add(&writer, "two.rpl", Replay(2)).ok());
  // The unfinished rewrite is a second file in the same directory, so this count shows there is
  // something for AbandonArchive to clear away.
  EXPECT_EQ(Files().size(), 2u);  // the archive and the rewrite beside it
  lpk::core::AbandonArchive(&writer);
  lpk::core::CloseArchive(&reader);
  EXPECT_EQ(Files(), std::vector<std::string>{"race.lpk"});
  EXPECT_EQ(ReadFile(path_), before);

  // The same writer begins again after being abandoned. This time there is no earlier archive, so
  // nothing may appear under the new name.
  ASSERT_TRUE(lpk::core::BeginNewArchive((dir_ / "new.lpk").string(), &writer).ok());
  lpk::core::AbandonArchive(&writer);
  EXPECT_EQ(Files(), std::vector<std::string>{"race.lpk"});
}

TEST_F(ArchiveFiles, EmptiedArchiveIsRemovedOnlyWhenAsked) {
  Create({{"one.rpl", Replay(1)}});
  // The order matters. The first pass leaves an archive with no entries, and the second opens that
  // one and removes it, so an already empty archive is covered too.
  for (bool remove : {false, true}) {
    ArchiveReader reader;
    OpenRead(&reader, OpenMode::kChange);
    ArchiveWriter writer;
    ASSERT_TRUE(lpk::core::BeginRewrite(reader, remove, &writer).ok());
    // Nothing is added between begin and commit, so the writer holds no entries.
    EXPECT_TRUE(lpk::core::WriterIsEmpty(writer));
    Committed committed;
    ASSERT_TRUE(lpk::core::CommitArchive(&writer, &committed).ok());
    lpk::core::CloseArchive(&reader);
    if (remove) {
      EXPECT_EQ(committed, Committed::kRemoved);
      EXPECT_TRUE(Files().empty());
    } else {
      EXPECT_EQ(committed, Committed::kReplaced);
      // Without removal the archive stays in place as a bare header.
      EXPECT_EQ(ReadFile(path_).size(), static_cast<size_t>(lpk::core::kArchiveHeaderSize));
    }
  }
}

TEST_F(ArchiveFiles, NewArchiveNeverReplacesAFileThatCameMeanwhile) {
  ArchiveWriter writer;
  ASSERT_TRUE(lpk::core::BeginNewArchive(path_, &writer).ok());
  ASSERT_TRUE(Add(&writer, "one.rpl", Replay(1)).ok());
  // The name is free when the writer begins and taken by the time it commits, so the check has to
  // happen at the commit.
  WriteFile(path_, {'m', 'i', 'n', 'e'});
  Status status = lpk::core::CommitArchive(&writer, nullptr);
  EXPECT_EQ(status.code, StatusCode::kNameTaken);
  EXPECT_EQ(status.path, path_);
  // A commit that fails leaves the writer to be abandoned by the caller; after that only the other
  // file may remain, with its contents untouched.
  lpk::core::AbandonArchive(&writer);
  EXPECT_EQ(ReadFile(path_), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
  EXPECT_EQ(Files(), std::vector<std::string>{"race.lpk"});
}

TEST_F(ArchiveFiles, ANewArchiveWhoseNameWasTakenMergesIntoTheArchiveThere) {
  std::vector<uint8_t> first = Replay(1), second = Replay(2), third = Replay(3);
  ArchiveWriter writer;
  ASSERT_TRUE(lpk::core::BeginNewArchive(path_, &writer).ok());
  // Differs from the other archive's "two.rpl" only in letter case and holds another replay, so
  // the merge has to show which of the two wins.
  ASSERT_TRUE(Add(&writer, "TWO.rpl", third).ok());
  ASSERT_TRUE(Add(&writer, "three.rpl", first).ok());
  // Another command creates the archive first.
  Create({{"one.rpl", first}, {"two.rpl", second}});
  // The failed commit does not use up the writer: its entries go on into the merge below.
  ASSERT_EQ(lpk::core::CommitArchive(&writer, nullptr).code, StatusCode::kNameTaken);

  ArchiveReader existing;
  OpenRead(&existing, OpenMode::kChange);
  ASSERT_TRUE(lpk::core::MergeNewArchive(&writer, existing).ok());
  lpk::core::CloseArchive(&existing);
  EXPECT_EQ(Files(), std::vector<std::string>{"race.lpk"});

  ArchiveReader reader;
  OpenRead(&reader);
  // Two entries there and two new ones make three, because the names that differ only in case
  // count as one. The new entry takes the old one's position and the other new one goes to the
  // end.
  ASSERT_EQ(reader.entries.size(), 3u);
  EXPECT_EQ(reader.entries[0].info.name, "one.rpl");
  EXPECT_EQ(reader.entries[1].info.name, "TWO.rpl");  // in the place of "two.rpl"
  EXPECT_EQ(reader.entries[2].info.name, "three.rpl");
  EXPECT_EQ(Unpack(reader, reader.entries[1]), third);
  EXPECT_EQ(Unpack(reader, reader.entries[2]), first);
  lpk::core::CloseArchive(&reader);
}

// Entries enough that their parts fill the writer's pending buffer a few
// times over, long names of many lengths and none; a block smaller than the
// writer's output buffer, so that parts put into the room meet bytes of it
// not yet written out.
struct ManyParts {
  // Runs parallel to long_names: index i in both describes the same entry.
  std::vector<EntryInfo> infos;
  std::vector<std::string> long_names;  // "" for an entry without one
  // The summed length of all long names, which BlockRoomFor needs beside the entry count.
  size_t name_bytes = 0;
};

ManyParts ManyPartsOf(size_t count) {
  ManyParts many;
  for (size_t i = 0; i < count; ++i) {
    char stored[32];
    // Seven digits give every stored name the same 12 characters, such as e0000012.rpl, and keep
    // them distinct.
    std::snprintf(stored, sizeof stored, "e%07zu.rpl", i);
    many.infos.push_back(Named(stored));
    // Both sizes have to match the three packed bytes that WriteMany supplies for each entry.
    many.infos.back().raw_size = 3;
    many.infos.back().packed_size = 3;
    // Entries 0, 11, 22 and so on get no long name. Entry 12 gets "heat/12/", twelve x and ".rpl",
    // 24 bytes in all; the run of x starts over after 30.
    std::string name =
        i % 11 == 0 ? "" : "heat/" + std::to_string(i) + "/" + std::string(i % 31, 'x') + ".rpl";
    many.name_bytes += name.size();
    many.long_names.push_back(std::move(name));
  }
  return many;
}

// Writes the entries into the writer begun, with a block of room bytes.
Status WriteMany(ArchiveWriter* writer, const ManyParts& many, int64_t room) {
  // The room is reserved before the first entry is added.
  Status status = lpk::core::ReserveBlock(writer, room);
  const uint8_t packed[3] = {1, 2, 3};
  // Stops at the first failure, and the return below then hands back that status without trying to
  // commit.
  for (size_t i = 0; status.ok() && i < many.infos.size(); ++i) {
    lpk::core::EntryExtras extras;
    extras.named = !many.long_names[i].empty();
    extras.long_name = many.long_names[i];
    extras.hashed = true;
    // Not a real hash: the index is stored so that reading back can tell whether each entry got
    // its own value.
    extras.raw_hash = i;
    lpk::core::MemorySource memory{packed, sizeof packed};
    status = lpk::core::AddPacked(writer, many.infos[i], lpk::core::SourceOf(&memory), &extras);
  }
  return status.ok() ? lpk::core::CommitArchive(writer, nullptr) : status;
}

// Takes over the finished archive's memory from the writer, copies it into a vector and frees it,
// so callers have nothing to release.
std::vector<uint8_t> TakeMemory(ArchiveWriter* writer) {
  void* data = nullptr;
  size_t size = 0;
  lpk::core::TakeArchiveMemory(writer, &data, &size);
  std::vector<uint8_t> bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  std::free(data);
  return bytes;
}

// A few entries keep the whole archive in the writer's buffer until the
// end; thousands put parts in the file, in the buffer, and across the two.
TEST_F(ArchiveFiles, ABlockOfManyPartsIsTheSameInAFileAndInMemoryAndReadsBackWhole) {
  for (size_t count : {40, 3000, 4500}) {
    SCOPED_TRACE(std::to_string(count) + " entries");
    const ManyParts many = ManyPartsOf(count);
    // The room is computed for exactly these entries and names, with nothing added by the test.
    const int64_t room = lpk::core::BlockRoomFor(many.infos.size(), many.name_bytes);
    ArchiveWriter writer;
    ASSERT_TRUE(lpk::core::BeginNewArchive(path_, &writer).ok());
    ASSERT_TRUE(WriteMany(&writer, many, room).ok());
    // The same writer is used again once the file has been committed. It is given the path here
    // too, but the directory must still hold just the first archive.
    ASSERT_TRUE(lpk::core::BeginNewArchiveInMemory(path_, &writer).ok());
    ASSERT_TRUE(WriteMany(&writer, many, room).ok());
    const std::vector<uint8_t> in_memory = TakeMemory(&writer);
    EXPECT_EQ(ReadFile(path_), in_memory);
    EXPECT_EQ(Files(), std::vector<std::string>{"race.lpk"});

    ArchiveReader reader;
    OpenRead(&reader);
    ASSERT_EQ(reader.block.state, lpk::core::BlockState::kCurrent);
    ASSERT_EQ(reader.entries.size(), many.infos.size());
    for (size_t i = 0; i < many.infos.size(); ++i) {
      // Extras are looked up by the entry's position, so a shift by one would show in the names as
      // well as in the stored index.
      const lpk::core::EntryExtras extras = lpk::core::ExtrasOf(reader, i);
      // ASSERT_EQ ends the test at the first mismatch instead of reporting thousands of them.
      ASSERT_EQ(extras.named, !many.long_names[i].empty()) << i;
      ASSERT_EQ(extras.long_name, many.long_names[i]) << i;
      ASSERT_EQ(extras.raw_hash, i);
    }
    lpk::core::CloseArchive(&reader);
    // The next round begins a new archive under the same name, and its commit would be refused if
    // this file were still there.
    fs::remove(path_);
  }
}

TEST_F(ArchiveFiles, PartsThatOutgrowTheRoomAreRefusedAtTheCommit) {
  const ManyParts many = ManyPartsOf(3000);
  // One byte less than the room that was enough in the test above, so it checks the exact edge.
  const int64_t room = lpk::core::BlockRoomFor(many.infos.size(), many.name_bytes) - 1;
  for (bool in_memory : {false, true}) {
    SCOPED_TRACE(in_memory ? "in memory" : "in a file");
    ArchiveWriter writer;
    ASSERT_TRUE((in_memory ? lpk::core::BeginNewArchiveInMemory(path_, &writer)
                           : lpk::core::BeginNewArchive(path_, &writer))
                    .ok());
    const Status status = WriteMany(&writer, many, room);
    // Clears up after the failure before the directory is checked. The status was returned by
    // value and is still good afterwards.
    lpk::core::AbandonArchive(&writer);
    EXPECT_EQ(status.code, StatusCode::kArgument);
    EXPECT_EQ(status.condition, "the entries outgrew the room kept for the extension block");
    EXPECT_TRUE(Files().empty());
  }
}

// An archive header with the given version, then one entry's worth of the
// archive made by the writer.
void SetVersion(const std::string& path, int32_t version) {
  std::vector<uint8_t> bytes = ReadFile(path);
  // Writes the version over the first four bytes, lowest byte first: 99 becomes 63 00 00 00 and -5
  // becomes FB FF FF FF. Going through uint32_t makes the shift of a negative number well defined.
  // The file must already hold at least four bytes.
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(version) >> (8 * i));
  WriteFile(path, bytes);
}

TEST_F(ArchiveFiles, VersionsAreCheckedPerUse) {
  Create({{"one.rpl", Replay(1)}});
  struct Case {
    int32_t version;
    VersionUse use;
    bool allowed;
  };
  // Version 100 may be read and changed. Lower ones, negative numbers included, may only be read,
  // and 101 is refused even for reading.
  const Case cases[] = {
      {100, VersionUse::kRead, true},   {100, VersionUse::kAdd, true},
      {100, VersionUse::kDelete, true}, {99, VersionUse::kRead, true},
      {99, VersionUse::kAdd, false},    {99, VersionUse::kDelete, false},
      {101, VersionUse::kRead, false},  {101, VersionUse::kAdd, false},
      {-5, VersionUse::kRead, true},    {-5, VersionUse::kDelete, false},
  };
  for (const Case& c : cases) {
    // Only the version changes from case to case; the entry behind it stays valid, so a refusal
    // can come from nothing else.
    SetVersion(path_, c.version);
    ArchiveReader reader;
    // Opening succeeds whatever the version is. Refusing is left to CheckArchiveVersion and
    // ReadEntries.
    ASSERT_TRUE(lpk::core::OpenArchive(path_, OpenMode::kRead, &reader).ok());
    Status status = lpk::core::CheckArchiveVersion(reader, c.use);
    EXPECT_EQ(status.ok(), c.allowed) << c.version << " use " << static_cast<int>(c.use);
    if (!c.allowed) {
      EXPECT_EQ(status.code, StatusCode::kVersionRefused);
      EXPECT_EQ(status.version, c.version);
      EXPECT_EQ(status.path, path_);
    }
    // Listing refuses only what is too new to read.
    Status listing = lpk::core::ReadEntries(&reader);
    EXPECT_EQ(listing.ok(), lpk::core::VersionAllows(VersionUse::kRead, c.version));
    lpk::core::CloseArchive(&reader);
  }
}

TEST_F(ArchiveFiles, MissingShortAndDamagedArchivesAreTold) {
  ArchiveReader reader;
  Status status = lpk::core::OpenArchive(path_, OpenMode::kRead, &reader);
  EXPECT_EQ(status.code, StatusCode::kMissing);
  EXPECT_EQ(status.path, path_);
  // Opening for change does not create a missing archive; it reports the same status as opening
  // for reading.
  EXPECT_EQ(lpk::core::OpenArchive(path_, OpenMode::kChange, &reader).code, StatusCode::kMissing);
  // Something at the name that is no file is never taken for a missing archive.
  fs::create_directory(dir_ / "folder.lpk");
  for (OpenMode mode : {OpenMode::kRead, OpenMode::kChange}) {
    EXPECT_EQ(lpk::core::OpenArchive((dir_ / "folder.lpk").string(), mode, &reader).code,
              StatusCode::kOpenFailed);
  }
  fs::remove(dir_ / "folder.lpk");

  Create({{"one.rpl", Replay(1)}, {"two.rpl", Replay(2)}});
  const std::vector<uint8_t> whole = ReadFile(path_);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    StatusCode code;
  };
  // Six bytes hold the four-byte version but stop before the header is complete.
  std::vector<uint8_t> no_start(whole.begin(), whole.begin() + 6);
  // The last record ends with the file, so one byte less here, or one more below, puts its fields
  // out of place when counted from the end.
  std::vector<uint8_t> cut(whole.begin(), whole.end() - 1);
  std::vector<uint8_t> grown = whole;
  grown.push_back(0);
  std::vector<uint8_t> oversized = whole;
  // Taking the last 32 bytes as the record, the packed size starts at offset 18 and its highest
  // byte is 3 further on. Setting that to 0x70 makes the size at least 0x70000000, about 1.9
  // billion, while keeping it positive.
  oversized[oversized.size() - 32 + 18 + 3] = 0x70;  // the last packed size far too large
  const Case cases[] = {
      {"three bytes", {0x64, 0, 0}, StatusCode::kNoHeader},
      {"no data start", no_start, StatusCode::kNoHeader},
      {"last byte cut", cut, StatusCode::kDamaged},
      {"a byte too many", grown, StatusCode::kDamaged},
      {"packed size past the start", oversized, StatusCode::kDamaged},
  };
  for (const Case& c : cases) {
    WriteFile(path_, c.bytes);
    // Each of these files still opens; the damage is reported by ReadEntries, which must also
    // leave the entry list empty.
    ASSERT_TRUE(lpk::core::OpenArchive(path_, OpenMode::kRead, &reader).ok()) << c.what;
    status = lpk::core::ReadEntries(&reader);
    EXPECT_EQ(status.code, c.code) << c.what;
    EXPECT_EQ(status.path, path_) << c.what;
    EXPECT_TRUE(reader.entries.empty()) << c.what;
    lpk::core::CloseArchive(&reader);
  }
}

TEST_F(ArchiveFiles, CodecFailuresComeBackAsTheirStatus) {
  ArchiveWriter writer;
  ASSERT_TRUE(lpk::core::BeginNewArchive(path_, &writer).ok());
  Status refused = Add(&writer, "bad.rpl", Replay(1, BreakKind::kOrder));
  EXPECT_EQ(refused.code, StatusCode::kRefused);
  // The condition text has to name the rule the replay broke, so the test looks for its wording
  // and not just the status code.
  EXPECT_NE(refused.condition.find("ascending order"), std::string::npos) << refused.condition;
  // The source has no bytes, so the refusal below has to come from the stated size, one more than
  // the largest allowed.
  lpk::core::MemorySource nothing{};
  EntryInfo added;
  EXPECT_EQ(lpk::core::AddReplay(&writer, Named("huge.rpl"), lpk::core::SourceOf(&nothing),
                                 lpk::core::kLargestArchive + 1, lpk::core::ProgressSink{}, &added)
                .code,
            StatusCode::kReplayTooLarge);
  lpk::core::AbandonArchive(&writer);
  EXPECT_TRUE(Files().empty());

  // An entry whose packed bytes were changed decodes to a failure, never to
  // a wrong replay without notice.
  Create({{"one.rpl", Replay(1)}});
  std::vector<uint8_t> bytes = ReadFile(path_);
  // XOR with a value other than zero is certain to change every byte in the range, whatever the
  // packer wrote there.
  for (size_t i = 40; i < 60; ++i) bytes[i] ^= 0x5A;
  WriteFile(path_, bytes);
  ArchiveReader reader;
  // Listing still succeeds, since the records were not touched; the damage shows when the entry is
  // unpacked.
  OpenRead(&reader);
  std::vector<uint8_t> out;
  Status status = lpk::core::UnpackEntry(reader, reader.entries[0], lpk::core::SinkOf(&out),
                                         lpk::core::ProgressSink{});
  EXPECT_FALSE(status.ok());
  // The stage must name a failing step too, not only the status code.
  EXPECT_NE(status.stage, lpk::core::kStageOk);
  lpk::core::CloseArchive(&reader);
}

TEST_F(ArchiveFiles, UnpackToFileReplacesWhatIsThereOnlyWhenComplete) {
  std::vector<uint8_t> first = Replay(1);
  Create({{"one.rpl", first}});
  fs::path target = dir_ / "one.rpl";
  // An older, shorter file under the target name, to be replaced by the whole replay.
  WriteFile(target, {'o', 'l', 'd'});
  ArchiveReader reader;
  OpenRead(&reader);
  ASSERT_TRUE(lpk::core::UnpackEntryToFile(reader, reader.entries[0], target.string(),
                                           lpk::core::ProgressSink{})
                  .ok());
  EXPECT_EQ(ReadFile(target), first);
  lpk::core::CloseArchive(&reader);
  // Both names and nothing else: no temporary file may stay beside the target.
  EXPECT_EQ(Files(), (std::vector<std::string>{"one.rpl", "race.lpk"}));
}

TEST(StoredNames, AreNeverCutInsideAUtf8Sequence) {
  // Names keep at most 8 bytes and extensions 3. In the first case 7 bytes plus a two-byte letter
  // make 9, so the letter goes and the rest with it; in the third, 2 + 6 = 8 just fits. The
  // literals are split after an escape because a following b would be read as another hex digit.
  const std::pair<const char*, const char*> cases[] = {
      {"rennen_\xc3\xbc"
       "ber.rpl",
       "rennen_.rpl"},
      {"dir/abcdef\xe2\x82\xac"
       "x",
       "abcdef.rpl"},
      {"\xc3\x9c"
       "bersee.RPL",
       "\xc3\x9c"
       "bersee.rpl"},
      {"race.rp\xc3\xa9", "race.rp"},
  };
  // Without wildcards a pattern must come out exactly as the stored name, or a file could not be
  // found again under the name it was added with.
  for (const auto& [path, stored] : cases) {
    EXPECT_EQ(lpk::core::StoredNameFor(path), stored) << path;
    EXPECT_EQ(lpk::core::MatchPattern(path), stored) << path;
  }
  // The letter before the star does not fit in 8 bytes, so the star is dropped along with it and
  // the pattern becomes a plain name. The missing extension is filled in as .rpl.
  EXPECT_EQ(lpk::core::MatchPattern("rennen_\xc3\xbc*"), "rennen_.rpl");
  EXPECT_TRUE(lpk::core::MatchName("rennen_.rpl", lpk::core::MatchPattern("rennen_\xc3\xbc?")));
}

}  // namespace
