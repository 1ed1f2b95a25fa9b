// The C++ face of include/lpk.hpp, used as a program over the library uses
// it: archives made through lpk::Update, read back through lpk::Reader, the
// callables it turns into the C callbacks, and the handles it owns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "lpk.hpp"
#include "tools/replaygen.h"

namespace {

namespace fs = std::filesystem;
using lpk::Bytes;

// A failure of the generator is recorded with EXPECT rather than ASSERT, because ASSERT leaves by
// a bare return and so works only in functions that return void. After a failure the caller still
// gets whatever bytes there are.
Bytes Replay(uint64_t seed, int64_t frames = 200) {
  GeneratorOptions options;
  options.seed = seed;
  options.cars = 5;
  options.frames = frames;
  Bytes bytes;
  std::string error;
  EXPECT_TRUE(GenerateReplayBytes(options, &bytes, &error)) << error;
  return bytes;
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The stream buffer iterator takes each byte as it is, where a formatted read would skip white
  // space. A file that cannot be opened gives empty bytes, so a comparison with a replay then
  // fails.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  // Binary mode keeps newline bytes from being translated on Windows, and trunc drops what an
  // earlier file of the name held. The stream closes as the function returns, so a reader opened
  // next sees the whole file.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The fields stand in the order of the packed callback's arguments, since the tests fill the
// struct by position. Swapping the two sizes here would compile and silently mix them up.
struct PackedEvent {
  size_t replay;
  bool replaces;
  int64_t raw_size;
  int64_t packed_size;
  bool operator==(const PackedEvent&) const = default;
};

// Three replays packed into an archive held in memory, and what the commit
// said of each.
class CppFace : public ::testing::Test {
 protected:
  // A fatal failure in here makes GoogleTest skip the test body, so the tests may take archive_
  // and packed_ as filled. TearDown still runs then.
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Several builds of the tree may run their suites on one machine at once.
    const auto run = std::chrono::steady_clock::now().time_since_epoch().count();
    dir_ = fs::temp_directory_path() /
           ("lpk-cpp-face-" + std::string(test->name()) + "-" + std::to_string(run));
    fs::remove_all(dir_);
    fs::create_directories(dir_);

    // The seeds and the lengths differ (200, 320 and 90 frames), so that entries given back in the
    // wrong place show up in the byte comparisons.
    replays_ = {Replay(1), Replay(2, 320), Replay(3, 90)};
    lpk::Update update;
    // With null and size 0 there is no archive to start from, so each replay added is new and none
    // replaces an entry.
    ASSERT_EQ(update.NewMemory(nullptr, 0, "memory.lpk", LPK_UPDATE_CREATE), LPK_OK);
    // A fixed date lets the reader test compare the stored fields with 2025-03-14 15:09 instead of
    // with the clock.
    ASSERT_EQ(update.SetDate(2025, 3, 14, 15, 9), LPK_OK);
    for (size_t i = 0; i < replays_.size(); ++i) {
      // 99 is a number none of the three replays can get, so a call that leaves the output
      // untouched fails the check below.
      size_t number = 99;
      ASSERT_EQ(update.AddMemory(names_[i], replays_[i], &number), LPK_OK) << update.Message();
      EXPECT_EQ(number, i);
    }
    EXPECT_EQ(update.ReplayCount(), replays_.size());
    lpk::CommitOptions options;
    // The callable runs during CommitMemory below and fills packed_, which the tests then hold
    // against the entries the reader lists.
    options.packed = [&](size_t replay, bool replaces, int64_t raw_size, int64_t packed_size) {
      packed_.push_back({replay, replaces, raw_size, packed_size});
    };
    ASSERT_EQ(update.CommitMemory(options, &archive_), LPK_OK) << update.Message();
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::vector<std::string> names_ = {"first.rpl", "Second.RPL", "third"};
  // What names_ becomes in the archive: letters are lowered, as "Second.RPL" turns into
  // "second.rpl", and a name without an extension gets one, as "third" turns into "third.rpl".
  std::vector<std::string> stored_ = {"first.rpl", "second.rpl", "third.rpl"};
  std::vector<Bytes> replays_;
  std::vector<PackedEvent> packed_;
  Bytes archive_;
};

TEST_F(CppFace, CommitReportsEachReplayPackedInOrder) {
  ASSERT_EQ(packed_.size(), replays_.size());
  for (size_t i = 0; i < replays_.size(); ++i) {
    EXPECT_EQ(packed_[i].replay, i);
    EXPECT_FALSE(packed_[i].replaces);
    EXPECT_EQ(packed_[i].raw_size, static_cast<int64_t>(replays_[i].size()));
    EXPECT_GT(packed_[i].packed_size, 0);
  }
}

TEST_F(CppFace, ReaderListsAndExtractsWhatWasPacked) {
  lpk::Reader reader;
  ASSERT_EQ(reader.OpenMemory(archive_.data(), archive_.size()), LPK_OK) << reader.Message();
  EXPECT_EQ(reader.Version(), LPK_ARCHIVE_VERSION);
  ASSERT_EQ(reader.Count(), replays_.size());
  // The first packed data is expected at byte 12, and each next one 32 bytes after the end of the
  // one before. With packed sizes of 1000 and 2000 the three entries would start at 12, 1044 and
  // 3076.
  int64_t offset = 12;
  for (size_t i = 0; i < reader.Count(); ++i) {
    const lpk::EntryInfo entry = reader.Entry(i);
    EXPECT_EQ(entry.name, stored_[i]);
    EXPECT_EQ(entry.raw_size, packed_[i].raw_size);
    EXPECT_EQ(entry.packed_size, packed_[i].packed_size);
    EXPECT_EQ(entry.data_offset, offset);
    EXPECT_EQ(std::vector<int>({entry.year, entry.month, entry.day, entry.hour, entry.minute}),
              std::vector<int>({2025, 3, 14, 15, 9}));
    offset += entry.packed_size + 32;

    Bytes whole;
    EXPECT_EQ(reader.ExtractMemory(i, &whole), LPK_OK) << reader.Message();
    EXPECT_EQ(whole, replays_[i]);

    Bytes streamed;
    std::vector<int> shown;
    EXPECT_EQ(reader.Extract(
                  i,
                  [&](const uint8_t* data, size_t size) {
                    // The sink may be handed the replay in several pieces, so each is appended;
                    // returning true asks for the next.
                    streamed.insert(streamed.end(), data, data + size);
                    return true;
                  },
                  [&](int percent) { shown.push_back(percent); }),
              LPK_OK);
    EXPECT_EQ(streamed, replays_[i]);
    // The unpacker's classic steps may pass 100 on small replays; they only rise.
    EXPECT_FALSE(shown.empty());
    // is_sorted accepts equal neighbours, so the same percentage may be told twice, but a step
    // back fails.
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));

    Bytes packed;
    EXPECT_EQ(reader.ReadPacked(i, &packed), LPK_OK);
    // The expected bytes are cut straight out of the archive by the entry's own offset and size,
    // which checks those two fields along with ReadPacked.
    const auto at = archive_.begin() + entry.data_offset;
    EXPECT_EQ(packed, Bytes(at, at + entry.packed_size));
  }
  size_t found = 0;
  // The lookup ignores case: "SECOND.rpl" finds the entry stored as "second.rpl", which is number
  // 1.
  EXPECT_EQ(reader.Find("SECOND.rpl", &found), LPK_OK);
  EXPECT_EQ(found, 1u);
}

TEST_F(CppFace, ReaderOverACallableReadsAsOverMemory) {
  lpk::Reader reader;
  size_t reads = 0;
  const int code = reader.OpenCallback(
      [this, &reads](int64_t offset, uint8_t* data, size_t size, size_t* got) {
        ++reads;
        // A read may run past the end and then gets only what is left: in an archive of 1000
        // bytes, 256 asked for at 900 give 100, and at 1000 or beyond give 0.
        const size_t at = static_cast<size_t>(offset);
        *got = at >= archive_.size() ? 0 : std::min(size, archive_.size() - at);
        // With nothing to give the copy is skipped, since the offset may lie past the end and a
        // pointer formed there would be undefined.
        if (*got) std::memcpy(data, archive_.data() + at, *got);
        return 0;
      },
      static_cast<int64_t>(archive_.size()), "called.lpk");
  ASSERT_EQ(code, LPK_OK) << reader.Message();
  ASSERT_EQ(reader.Count(), replays_.size());
  Bytes replay;
  EXPECT_EQ(reader.ExtractMemory(2, &replay), LPK_OK);
  EXPECT_EQ(replay, replays_[2]);
  EXPECT_GT(reads, 0u);
}

// A sink's refusal reaches the caller as a write failure with the sink's
// own error number, and the Error copied out of the reader outlives it.
TEST_F(CppFace, FailuresCarryTheirDetailOutOfTheHandle) {
  lpk::Error kept;
  {
    lpk::Reader reader;
    ASSERT_EQ(reader.OpenMemory(archive_.data(), archive_.size()), LPK_OK);
    // An int returned by the sink is taken as an error number, where 0 means go on; a bool says
    // only whether to go on, so false below refuses without a number.
    EXPECT_EQ(reader.Extract(0, [](const uint8_t*, size_t) { return ENOSPC; }), LPK_ERROR_WRITE);
    EXPECT_EQ(reader.error().os_error, ENOSPC);
    EXPECT_EQ(reader.Extract(0, [](const uint8_t*, size_t) { return false; }), LPK_ERROR_WRITE);
    size_t index = 0;
    EXPECT_EQ(reader.Find("missing.rpl", &index), LPK_ERROR_NOT_FOUND);
    kept = reader.error();
    EXPECT_NE(reader.Message().find("missing.rpl"), std::string::npos) << reader.Message();
  }
  EXPECT_EQ(kept.code, LPK_ERROR_NOT_FOUND);
  EXPECT_EQ(kept.name, "missing.rpl");
  EXPECT_FALSE(kept.ok());
  EXPECT_FALSE(kept.Text().empty());
  EXPECT_FALSE(kept.Classic(LPK_CLASSIC_EXTRACT).empty());
  // The view is the C struct made from the kept copy, and From turns it back; the name has to
  // survive the round trip.
  const lpk_error view = kept.View();
  EXPECT_EQ(view.size, sizeof(lpk_error));
  EXPECT_EQ(lpk::Error::From(view).name, kept.name);

  lpk::Reader missing;
  const std::string path = (dir_ / "nothing.lpk").string();
  EXPECT_EQ(missing.Open(path), LPK_ERROR_MISSING);
  EXPECT_EQ(missing.error().code, LPK_ERROR_MISSING);
  EXPECT_EQ(missing.error().path, path);
  EXPECT_EQ(lpk::LastError().code, LPK_ERROR_MISSING);
}

// A moved-from handle owns nothing: each handle is freed once, by its last
// owner (run under AddressSanitizer, a second free or a leak fails).
TEST_F(CppFace, MovedHandlesAreFreedOnce) {
  lpk::Reader first;
  ASSERT_EQ(first.OpenMemory(archive_.data(), archive_.size()), LPK_OK);
  // Kept only to compare identity: a move must hand over this very pointer. The test never frees
  // it, as the reader that owns it does.
  lpk_reader* const handle = first.c();
  lpk::Reader second(std::move(first));
  EXPECT_EQ(first.c(), nullptr);
  // An empty reader can still be asked for its count and answers 0.
  EXPECT_EQ(first.Count(), 0u);
  EXPECT_EQ(second.c(), handle);

  lpk::Reader third;
  ASSERT_EQ(third.OpenMemory(archive_.data(), archive_.size()), LPK_OK);
  third = std::move(second);  // frees the handle third held
  EXPECT_EQ(third.c(), handle);
  EXPECT_EQ(third.Count(), replays_.size());
  // A moved-from reader can be opened again and then owns a new handle, apart from the one third
  // holds.
  ASSERT_EQ(first.OpenMemory(archive_.data(), archive_.size()), LPK_OK);
  EXPECT_EQ(first.Count(), replays_.size());

  // The source callable stays where the handle was told it is.
  const Bytes replay = Replay(7, 60);
  // Shared by reference with the source below, which moves it forward by what it hands out. Both
  // this and the replay must stay alive until the commit is done.
  size_t at = 0;
  lpk::Update update;
  ASSERT_EQ(update.NewMemory(nullptr, 0, "moved.lpk", LPK_UPDATE_CREATE), LPK_OK);
  ASSERT_EQ(update.AddSource("moved.rpl", static_cast<int64_t>(replay.size()),
                             [&](uint8_t* data, size_t size, size_t* got) {
                               *got = std::min(size, replay.size() - at);
                               // Each call gives the next piece, and a call after the end gives 0
                               // bytes with success. A replay of 1000 bytes read 400 at a time
                               // comes as 400, 400, 200 and then 0.
                               std::memcpy(data, replay.data() + at, *got);
                               at += *got;
                               return 0;
                             }),
            LPK_OK);
  lpk::Update moved = std::move(update);
  EXPECT_EQ(update.c(), nullptr);
  Bytes archive;
  ASSERT_EQ(moved.CommitMemory(lpk::CommitOptions(), &archive), LPK_OK) << moved.Message();
  // The position only grows, so ending exactly at the size means the whole replay was taken
  // through the callable.
  EXPECT_EQ(at, replay.size());
  lpk::Reader reader;
  ASSERT_EQ(reader.OpenMemory(archive.data(), archive.size()), LPK_OK);
  Bytes back;
  EXPECT_EQ(reader.ExtractMemory(0, &back), LPK_OK);
  EXPECT_EQ(back, replay);
}

// An update of an archive on the disk: a replay replacing an entry, one
// added, one deleted, each reported once through its std::function.
TEST_F(CppFace, UpdateOfAnArchiveOnDisk) {
  const std::string path = (dir_ / "season.lpk").string();
  WriteFile(path, archive_);
  const Bytes changed = Replay(11, 150);
  const Bytes added = Replay(12, 80);
  // The file names decide what happens: second.rpl is already an entry and gets replaced, while
  // added.rpl is not and becomes a new one.
  WriteFile(dir_ / "second.rpl", changed);
  WriteFile(dir_ / "added.rpl", added);

  lpk::Update update;
  ASSERT_EQ(update.New(path), LPK_OK);
  ASSERT_EQ(update.Begin(), LPK_OK) << update.Message();
  EXPECT_TRUE(update.Exists());
  ASSERT_EQ(update.Count(), replays_.size());
  EXPECT_EQ(update.Entry(2).name, "third.rpl");
  ASSERT_EQ(update.AddPath((dir_ / "second.rpl").string()), LPK_OK);
  size_t number = 99;
  ASSERT_EQ(update.AddPath((dir_ / "added.rpl").string(), &number), LPK_OK);
  // Numbers count the replays given to this update, whether they replace an entry or not:
  // second.rpl was 0, so this one is 1.
  EXPECT_EQ(number, 1u);
  size_t matched = 0;
  // Of the three entries only first.rpl begins with f.
  ASSERT_EQ(update.DeleteMatching("f*", &matched), LPK_OK);
  EXPECT_EQ(matched, 1u);

  std::vector<PackedEvent> packed;
  std::vector<size_t> deleted;
  lpk::CommitOptions options;
  options.threads = 2;
  options.packed = [&](size_t replay, bool replaces, int64_t raw_size, int64_t packed_size) {
    packed.push_back({replay, replaces, raw_size, packed_size});
  };
  options.deleted = [&](size_t entry) { deleted.push_back(entry); };
  int committed = -1;
  ASSERT_EQ(update.Commit(options, &committed), LPK_OK) << update.Message();
  EXPECT_EQ(committed, LPK_COMMITTED_REPLACED);
  // Deleted entries are told by their place in the archive as it was before the commit, where
  // first.rpl was 0.
  EXPECT_EQ(deleted, std::vector<size_t>{0});
  ASSERT_EQ(packed.size(), 2u);
  EXPECT_EQ(packed[0].replay, 0u);
  EXPECT_TRUE(packed[0].replaces);
  EXPECT_EQ(packed[1].replay, 1u);
  EXPECT_FALSE(packed[1].replaces);

  lpk::Reader reader;
  ASSERT_EQ(reader.Open(path), LPK_OK) << reader.Message();
  std::vector<std::string> names;
  for (size_t i = 0; i < reader.Count(); ++i) names.push_back(reader.Entry(i).name);
  // The replaced entry keeps its place among the others and the added one goes to the end: first,
  // second, third becomes second, third, added.
  EXPECT_EQ(names, (std::vector<std::string>{"second.rpl", "third.rpl", "added.rpl"}));
  Bytes back;
  EXPECT_EQ(reader.ExtractMemory(0, &back), LPK_OK);
  EXPECT_EQ(back, changed);
  EXPECT_EQ(reader.Test(2), LPK_OK);
}

// Extraction into a folder through ExtractOptions: each entry placed or
// kept once, reported with its target.
TEST_F(CppFace, ExtractAllReportsEachEntryOnce) {
  lpk::Reader reader;
  ASSERT_EQ(reader.OpenMemory(archive_.data(), archive_.size()), LPK_OK);
  const fs::path folder = dir_ / "out";
  fs::create_directories(folder);
  // Three bytes that are no replay, so it is plain afterwards whether the file was kept or
  // overwritten.
  WriteFile(folder / "second.rpl", Bytes{1, 2, 3});

  std::vector<std::pair<size_t, std::string>> placed;
  std::vector<std::pair<size_t, bool>> kept;
  lpk::ExtractOptions options;
  options.folder = folder.string();
  options.threads = 2;
  options.placed = [&](size_t entry, std::string_view target) {
    placed.emplace_back(entry, std::string(target));
  };
  options.kept = [&](size_t entry, std::string_view, bool asked) {
    kept.emplace_back(entry, asked);
  };
  options.failed = [](size_t, std::string_view, const lpk::Error&) { return true; };
  ASSERT_EQ(reader.ExtractAll(options), LPK_OK) << reader.Message();
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].first, 0u);
  // Compared as paths rather than strings, so that a different separator on Windows does not
  // matter.
  EXPECT_EQ(fs::path(placed[0].second), folder / "first.rpl");
  EXPECT_EQ(placed[1].first, 2u);
  // Entry 1 met the existing file and was kept under the default rule, which asks no question,
  // hence false.
  EXPECT_EQ(kept, (std::vector<std::pair<size_t, bool>>{{1, false}}));
  EXPECT_EQ(ReadFile(folder / "first.rpl"), replays_[0]);
  EXPECT_EQ(ReadFile(folder / "third.rpl"), replays_[2]);
  EXPECT_EQ(ReadFile(folder / "second.rpl"), (Bytes{1, 2, 3}));

  // The same options are used again with their callbacks still set, so placed may grow in this
  // second run; its count is checked before this point.
  options.entries = {1};
  options.overwrite = LPK_OVERWRITE_ASK;
  std::vector<size_t> asked;
  options.ask = [&](size_t entry, std::string_view) {
    asked.push_back(entry);
    return LPK_ANSWER_YES;
  };
  ASSERT_EQ(reader.ExtractAll(options), LPK_OK) << reader.Message();
  EXPECT_EQ(asked, std::vector<size_t>{1});
  EXPECT_EQ(ReadFile(folder / "second.rpl"), replays_[1]);
}

TEST_F(CppFace, CodecAndNamesOverStdTypes) {
  Bytes packed;
  ASSERT_EQ(lpk::Encode(replays_[1], &packed), LPK_OK) << lpk::LastError().Text();
  // Encoding a replay alone gives the same packed size as the commit reported for it.
  EXPECT_EQ(static_cast<int64_t>(packed.size()), packed_[1].packed_size);
  Bytes back;
  ASSERT_EQ(lpk::Decode(packed, static_cast<int64_t>(replays_[1].size()), &back), LPK_OK);
  EXPECT_EQ(back, replays_[1]);

  // The folder is dropped, letters are lowered, and the name is cut to eight characters and the
  // extension to three. The cut is why StoredNameFits says no to the same path.
  EXPECT_EQ(lpk::StoredName("dir/Championship.Replay"), "champion.rep");
  EXPECT_FALSE(lpk::StoredNameFits("dir/Championship.Replay"));
  EXPECT_TRUE(lpk::SameStoredName("A.RPL", "a.rpl"));
  // The star is spread into question marks up to eight characters, here one letter and seven
  // marks, and the extension is filled in. A mark may also match nothing: race1 uses up four of
  // the seven and still matches.
  EXPECT_EQ(lpk::NamePattern("r*"), "r???????.rpl");
  EXPECT_TRUE(lpk::NameMatches("race1.rpl", lpk::NamePattern("r*")));
  EXPECT_EQ(lpk::DefaultExtension("dir/season", ".lpk"), "dir/season.lpk");
  // The literal is split because a hex escape takes every hex digit that follows: unsplit, the b
  // would be read as part of it, giving the single character 0x1b.
  EXPECT_EQ(lpk::PrintableName("a\x01"
                               "b.rpl"),
            "a?b.rpl");
  EXPECT_FALSE(lpk::PlainFileName(".."));
  // A name longer than the first buffer the face tries is given whole.
  const std::string long_path(400, 'x');
  EXPECT_EQ(lpk::DefaultExtension(long_path, ".rpl"), long_path + ".rpl");
  EXPECT_EQ(lpk::VersionString(), LPK_VERSION_STRING);
}

}  // namespace
