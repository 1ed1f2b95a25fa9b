// The update of the C face: the plan's order in the archive's bytes, one
// outcome whatever the thread count and for an archive in memory, the name
// rules, deleting, failures that leave the archive as it was, two updates
// creating one archive at once, and an update let go without its commit.
#ifdef __linux__
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lpk.h"
#include "test_util.h"

namespace {

using namespace capi_test;

using UpdatePtr = std::unique_ptr<lpk_update, decltype(&lpk_update_free)>;

UpdatePtr NewUpdate(const std::string& path, unsigned flags = LPK_UPDATE_CREATE) {
  lpk_update* update = nullptr;
  EXPECT_EQ(lpk_update_new(path.c_str(), flags, &update), LPK_OK);
  EXPECT_NE(update, nullptr);
  // The date test archives are stamped with, so that the bytes of an
  // update can be told in advance.
  EXPECT_EQ(lpk_update_set_date(update, 2026, 12, 23, 17, 5), LPK_OK);
  return UpdatePtr(update, lpk_update_free);
}

UpdatePtr NewMemoryUpdate(const Bytes& archive, unsigned flags = LPK_UPDATE_CREATE) {
  lpk_update* update = nullptr;
  EXPECT_EQ(lpk_update_new_memory(archive.empty() ? nullptr : archive.data(), archive.size(),
                                  "memory.lpk", flags, &update),
            LPK_OK);
  EXPECT_NE(update, nullptr);
  EXPECT_EQ(lpk_update_set_date(update, 2026, 12, 23, 17, 5), LPK_OK);
  return UpdatePtr(update, lpk_update_free);
}

lpk_error UpdateError(const lpk_update* update) {
  lpk_error error;
  error.size = sizeof error;
  lpk_update_error(update, &error);
  return error;
}

// What a commit's callbacks said, in the order said: "packing 1 replaces",
// "progress 1" (once for a run of percentages), "packed 1 replaces",
// "deleted 2". Waiting and the bytes read are kept apart, as they come now
// and then and from any thread.
struct Events {
  std::vector<std::string> said;
  std::vector<std::pair<int64_t, int64_t>> sizes;  // of each packed, raw and packed
  std::set<size_t> waited_for;
  std::atomic<int64_t> written{0};
};

std::string Replaces(int replaces) { return replaces ? " replaces" : " adds"; }

lpk_commit_options OptionsFor(Events* events, int threads) {
  lpk_commit_options options{};
  options.size = sizeof options;
  options.threads = threads;
  options.context = events;
  options.packing = [](void* context, size_t replay, int replaces) {
    static_cast<Events*>(context)->said.push_back("packing " + std::to_string(replay) +
                                                  Replaces(replaces));
  };
  options.progress = [](void* context, size_t replay, int) {
    auto* events = static_cast<Events*>(context);
    std::string said = "progress " + std::to_string(replay);
    if (events->said.empty() || events->said.back() != said) events->said.push_back(said);
  };
  options.written = [](void* context, size_t bytes) {
    static_cast<Events*>(context)->written += static_cast<int64_t>(bytes);
  };
  options.waiting = [](void* context, size_t replay) {
    static_cast<Events*>(context)->waited_for.insert(replay);
  };
  options.packed = [](void* context, size_t replay, int replaces, int64_t raw, int64_t packed) {
    auto* events = static_cast<Events*>(context);
    events->said.push_back("packed " + std::to_string(replay) + Replaces(replaces));
    events->sizes.emplace_back(raw, packed);
  };
  options.deleted = [](void* context, size_t entry) {
    static_cast<Events*>(context)->said.push_back("deleted " + std::to_string(entry));
  };
  return options;
}

int Commit(lpk_update* update, int threads, Events* events = nullptr, int* committed = nullptr) {
  Events ignored;
  lpk_commit_options options = OptionsFor(events != nullptr ? events : &ignored, threads);
  int done = -1;
  int result = lpk_update_commit(update, &options, &done);
  if (committed != nullptr) *committed = done;
  return result;
}

Bytes CommitToMemory(lpk_update* update, int threads, int* result, Events* events = nullptr) {
  Events ignored;
  lpk_commit_options options = OptionsFor(events != nullptr ? events : &ignored, threads);
  void* data = nullptr;
  size_t size = 0;
  *result = lpk_update_commit_memory(update, &options, &data, &size);
  Bytes bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  lpk_free(data);
  return bytes;
}

std::vector<std::string> EntryNames(const std::string& archive) {
  UpdatePtr update = NewUpdate(archive, 0);
  EXPECT_EQ(lpk_update_begin(update.get()), LPK_OK) << lpk_update_message(update.get());
  std::vector<std::string> names;
  for (size_t i = 0; i < lpk_update_count(update.get()); ++i) {
    lpk_entry_info info;
    info.size = sizeof info;
    EXPECT_EQ(lpk_update_entry(update.get(), i, &info), LPK_OK);
    names.push_back(info.name);
  }
  return names;
}

// Replays kept as files in a folder of their own beside the archive.
class Update : public TestFolder {
 protected:
  void SetUp() override {
    TestFolder::SetUp();
    fs::create_directories(dir_ / "in");
    archive_ = PathOf("season.lpk");
  }

  std::string ReplayFile(const std::string& name, const Bytes& bytes) {
    std::string path = (dir_ / "in" / name).string();
    WriteFile(path, bytes);
    return path;
  }

  // The bytes of an archive of these replays as the library's own writer
  // makes it: what an update must come to.
  Bytes ArchiveOf(const NamedReplays& replays) {
    std::string path = PathOf("expected.lpk");
    MakeArchive(path, replays);
    Bytes bytes = ReadFile(path);
    fs::remove(path);
    return bytes;
  }

  // The folder holds the archive (when there is one) and the replays'
  // folder, and nothing left behind by a commit.
  void ExpectNothingLeftBeside(bool archive = true) {
    std::vector<std::string> expected = {"in"};
    if (archive) expected.insert(expected.end(), "season.lpk");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Files(), expected);
  }

  std::string archive_;
};

TEST_F(Update, ReplacementsTakeTheirEntriesPlacesAndNewReplaysComeLast) {
  Bytes one = Replay(1), two = Replay(2), three = Replay(3);
  MakeArchive(archive_, {{"one.rpl", one}, {"two.rpl", two}, {"three.rpl", three}});
  Bytes four = Replay(4), new_two = Replay(5), five = Replay(6);

  UpdatePtr update = NewUpdate(archive_);
  size_t number = 99;
  ASSERT_EQ(lpk_update_add_path(update.get(), ReplayFile("four.rpl", four).c_str(), &number),
            LPK_OK);
  EXPECT_EQ(number, 0u);
  ASSERT_EQ(lpk_update_add_path(update.get(), ReplayFile("TWO.RPL", new_two).c_str(), &number),
            LPK_OK);
  EXPECT_EQ(number, 1u);
  // No extension: ".rpl" is added to the path and to the stored name.
  ReplayFile("five.rpl", five);
  ASSERT_EQ(lpk_update_add_path(update.get(), (dir_ / "in" / "five").string().c_str(), &number),
            LPK_OK);
  EXPECT_EQ(number, 2u);
  EXPECT_EQ(lpk_update_replay_count(update.get()), 3u);
  ASSERT_EQ(lpk_update_begin(update.get()), LPK_OK);
  EXPECT_EQ(lpk_update_exists(update.get()), 1);
  EXPECT_EQ(lpk_update_count(update.get()), 3u);

  Events events;
  int committed = -1;
  ASSERT_EQ(Commit(update.get(), 1, &events, &committed), LPK_OK)
      << lpk_update_message(update.get());
  EXPECT_EQ(committed, LPK_COMMITTED_REPLACED);
  EXPECT_EQ(ReadFile(archive_), ArchiveOf({{"one.rpl", one},
                                           {"two.rpl", new_two},
                                           {"three.rpl", three},
                                           {"four.rpl", four},
                                           {"five.rpl", five}}));
  EXPECT_EQ(events.said,
            (std::vector<std::string>{"packing 1 replaces", "progress 1", "packed 1 replaces",
                                      "packing 0 adds", "progress 0", "packed 0 adds",
                                      "packing 2 adds", "progress 2", "packed 2 adds"}));
  ASSERT_EQ(events.sizes.size(), 3u);
  EXPECT_EQ(events.sizes[0].first, static_cast<int64_t>(new_two.size()));
  EXPECT_EQ(events.written, static_cast<int64_t>(four.size() + new_two.size() + five.size()));
  ExpectNothingLeftBeside();
}

// One update of every kind of replay, deleting and replacing: the same
// bytes for any thread count, from a file or in memory.
class SameOutcome : public Update {
 protected:
  void SetUp() override {
    Update::SetUp();
    for (uint64_t seed = 1; seed <= 6; ++seed) {
      old_.push_back({"old" + std::to_string(seed) + ".rpl", Replay(seed)});
    }
    MakeArchive(archive_, old_);
    original_ = ReadFile(archive_);
    for (uint64_t seed = 10; seed < 18; ++seed) fresh_.push_back(Replay(seed));
  }

  // Entry 1 deleted; old3 replaced from a file, old5 from memory; the rest
  // appended from files, memory and sources. Sources are read once, so
  // each update has its own.
  void Describe(lpk_update* update, std::vector<Held>* held) {
    held->assign(2, Held{});
    (*held)[0].bytes = &fresh_[6];
    (*held)[1].bytes = &fresh_[7];
    ASSERT_EQ(lpk_update_add_path(update, ReplayFile("new0.rpl", fresh_[0]).c_str(), nullptr),
              LPK_OK);
    ASSERT_EQ(lpk_update_add_path(update, ReplayFile("old3.rpl", fresh_[1]).c_str(), nullptr),
              LPK_OK);
    ASSERT_EQ(lpk_update_add_memory(update, "new2", fresh_[2].data(), fresh_[2].size(), nullptr),
              LPK_OK);
    ASSERT_EQ(
        lpk_update_add_memory(update, "OLD5.rpl", fresh_[3].data(), fresh_[3].size(), nullptr),
        LPK_OK);
    ASSERT_EQ(lpk_update_add_path(update, ReplayFile("new4.rpl", fresh_[4]).c_str(), nullptr),
              LPK_OK);
    ASSERT_EQ(lpk_update_add_path(update, ReplayFile("new5.rpl", fresh_[5]).c_str(), nullptr),
              LPK_OK);
    for (size_t i = 0; i < held->size(); ++i) {
      lpk_source source = SourceOf(&(*held)[i]);
      std::string name = "new" + std::to_string(6 + i) + ".rpl";
      ASSERT_EQ(
          lpk_update_add_source(update, name.c_str(),
                                static_cast<int64_t>((*held)[i].bytes->size()), &source, nullptr),
          LPK_OK);
    }
    ASSERT_EQ(lpk_update_delete(update, 1), LPK_OK);
  }

  Bytes Expected() {
    NamedReplays expected = {
        old_[0], {"old3.rpl", fresh_[1]}, old_[3], {"old5.rpl", fresh_[3]}, old_[5]};
    for (size_t i : {0, 2, 4, 5, 6, 7}) {
      expected.push_back({"new" + std::to_string(i) + ".rpl", fresh_[i]});
    }
    return ArchiveOf(expected);
  }

  int64_t FreshBytes() const {
    int64_t total = 0;
    for (const Bytes& replay : fresh_) total += static_cast<int64_t>(replay.size());
    return total;
  }

  NamedReplays old_;
  Bytes original_;
  std::vector<Bytes> fresh_;
};

TEST_F(SameOutcome, AnyThreadCountWritesTheSameBytes) {
  const Bytes expected = Expected();
  const std::vector<std::string> in_order = {
      "deleted 1",     "packed 1 replaces", "packed 3 replaces", "packed 0 adds", "packed 2 adds",
      "packed 4 adds", "packed 5 adds",     "packed 6 adds",     "packed 7 adds"};
  for (int threads : {1, 2, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    WriteFile(archive_, original_);
    UpdatePtr update = NewUpdate(archive_);
    std::vector<Held> held;
    Describe(update.get(), &held);
    Events events;
    ASSERT_EQ(Commit(update.get(), threads, &events), LPK_OK) << lpk_update_message(update.get());
    EXPECT_EQ(ReadFile(archive_), expected);
    EXPECT_EQ(events.written, FreshBytes());
    ExpectNothingLeftBeside();
    if (threads > 1) {
      // Side by side: no packing or progress, every packed in the plan's order.
      EXPECT_EQ(events.said, in_order);
      for (size_t replay : events.waited_for) EXPECT_LT(replay, 8u);
      continue;
    }
    // One at a time: each replay's packing and progress just before its packed.
    std::vector<std::string> packed_and_deleted;
    for (size_t i = 0; i < events.said.size(); ++i) {
      const std::string& said = events.said[i];
      if (said.rfind("packed ", 0) == 0) {
        std::string replay = said.substr(7, said.find(' ', 7) - 7);
        ASSERT_GE(i, 2u);
        EXPECT_EQ(events.said[i - 2].rfind("packing " + replay + " ", 0), 0u) << said;
        EXPECT_EQ(events.said[i - 1], "progress " + replay);
      }
      if (said.rfind("packing", 0) != 0 && said.rfind("progress", 0) != 0) {
        packed_and_deleted.push_back(said);
      }
    }
    EXPECT_EQ(packed_and_deleted, in_order);
    EXPECT_TRUE(events.waited_for.empty());
  }
}

TEST_F(SameOutcome, InMemoryWritesWhatTheFileUpdateWrites) {
  const Bytes expected = Expected();
  for (int threads : {1, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    UpdatePtr update = NewMemoryUpdate(original_);
    std::vector<Held> held;
    Describe(update.get(), &held);
    int result = -1;
    Events events;
    EXPECT_EQ(CommitToMemory(update.get(), threads, &result, &events), expected);
    EXPECT_EQ(result, LPK_OK) << lpk_update_message(update.get());
    EXPECT_EQ(events.written, FreshBytes());
  }
  ExpectNothingLeftBeside();
  EXPECT_EQ(ReadFile(archive_), original_);

  // A new archive in memory is the new archive's file, byte for byte.
  for (int threads : {1, 4}) {
    fs::remove(archive_);
    UpdatePtr on_file = NewUpdate(archive_);
    UpdatePtr in_memory = NewMemoryUpdate({});
    for (lpk_update* update : {on_file.get(), in_memory.get()}) {
      ASSERT_EQ(lpk_update_add_memory(update, "a.rpl", fresh_[0].data(), fresh_[0].size(), nullptr),
                LPK_OK);
      ASSERT_EQ(lpk_update_add_memory(update, "b.rpl", fresh_[1].data(), fresh_[1].size(), nullptr),
                LPK_OK);
    }
    int committed = -1;
    ASSERT_EQ(Commit(on_file.get(), threads, nullptr, &committed), LPK_OK);
    EXPECT_EQ(committed, LPK_COMMITTED_CREATED);
    int result = -1;
    EXPECT_EQ(CommitToMemory(in_memory.get(), threads, &result), ReadFile(archive_));
    EXPECT_EQ(result, LPK_OK);
  }
}

TEST_F(SameOutcome, InMemoryNothingChangedIsTheOldArchiveAndAnEmptiedOneIsNone) {
  UpdatePtr unchanged = NewMemoryUpdate(original_);
  int result = -1;
  EXPECT_EQ(CommitToMemory(unchanged.get(), 1, &result), original_);
  EXPECT_EQ(result, LPK_OK);

  UpdatePtr emptied = NewMemoryUpdate(original_, LPK_UPDATE_DELETING);
  size_t matched = 0;
  ASSERT_EQ(lpk_update_delete_matching(emptied.get(), "*.*", &matched), LPK_OK);
  EXPECT_EQ(matched, old_.size());
  EXPECT_TRUE(CommitToMemory(emptied.get(), 1, &result).empty());
  EXPECT_EQ(result, LPK_OK);

  // Not a deleting update: the emptied archive is kept, its header alone.
  UpdatePtr kept = NewMemoryUpdate(original_);
  ASSERT_EQ(lpk_update_delete_matching(kept.get(), "*.*", &matched), LPK_OK);
  EXPECT_EQ(CommitToMemory(kept.get(), 1, &result), ArchiveOf({}));
}

// No bytes at all stand for a new archive; bytes that are there, even none,
// are an archive, and one of no bytes has no header to give its version.
TEST_F(SameOutcome, InMemoryNoArchiveIsNewAndAnEmptyOneIsRefused) {
  lpk_update* fresh = nullptr;
  ASSERT_EQ(lpk_update_new_memory(nullptr, 0, "new.lpk", LPK_UPDATE_CREATE, &fresh), LPK_OK);
  EXPECT_EQ(lpk_update_begin(fresh), LPK_OK);
  EXPECT_EQ(lpk_update_exists(fresh), 0);
  lpk_update_free(fresh);

  static const uint8_t kNoBytes = 0;
  lpk_update* empty = nullptr;
  ASSERT_EQ(lpk_update_new_memory(&kNoBytes, 0, "empty.lpk", LPK_UPDATE_CREATE, &empty), LPK_OK);
  EXPECT_EQ(lpk_update_begin(empty), LPK_ERROR_NO_HEADER);
  lpk_error error{};
  error.size = sizeof error;
  lpk_update_error(empty, &error);
  EXPECT_EQ(error.offset, 0);
  EXPECT_STREQ(error.path, "empty.lpk");
  lpk_update_free(empty);
}

// A league's many small replays are packed ahead into memory, and one whose
// packed bytes outgrow what is held there goes through a spill file beside
// the archive: the same bytes at every thread count, old entries replaced
// by either kind, and no spill left behind.
TEST_F(SameOutcome, ManySmallAndAFewLargeReplaysWriteTheSameBytesAtAnyThreadCount) {
  constexpr int64_t kHeldInMemory = 1024 * 1024;
  NamedReplays replays;
  for (uint64_t seed = 1; seed <= 200; ++seed) {
    GeneratorOptions options;
    options.seed = seed;
    options.cars = 4;
    options.frames = 20;
    const bool large = seed == 3 || seed == 120;
    if (large) {
      options.cars = 20;
      options.bytes = 8 * kHeldInMemory;
    }
    Bytes bytes;
    std::string error;
    ASSERT_TRUE(GenerateReplayBytes(options, &bytes, &error)) << error;
    // Two of them take the places of old entries, one large and one small.
    std::string name = seed == 3   ? "old2.rpl"
                       : seed == 7 ? "old4.rpl"
                                   : "r" + std::to_string(seed) + ".rpl";
    replays.push_back({name, std::move(bytes)});
  }
  NamedReplays expected = old_;
  expected[1].second = replays[2].second;
  expected[3].second = replays[6].second;
  for (const auto& replay : replays) {
    if (replay.first.rfind("old", 0) != 0) expected.push_back(replay);
  }
  const Bytes expected_bytes = ArchiveOf(expected);
  for (int threads : {1, 2, 4, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    WriteFile(archive_, original_);
    UpdatePtr update = NewUpdate(archive_);
    for (const auto& replay : replays) {
      ASSERT_EQ(lpk_update_add_path(update.get(), ReplayFile(replay.first, replay.second).c_str(),
                                    nullptr),
                LPK_OK);
    }
    Events events;
    ASSERT_EQ(Commit(update.get(), threads, &events), LPK_OK) << lpk_update_message(update.get());
    EXPECT_EQ(ReadFile(archive_), expected_bytes);
    ASSERT_EQ(events.sizes.size(), replays.size());
    int64_t largest = 0;
    for (const auto& sizes : events.sizes) largest = std::max(largest, sizes.second);
    EXPECT_GT(largest, kHeldInMemory);
    ExpectNothingLeftBeside();
  }
}

TEST_F(Update, TwoFilesOfOneStoredNameAreRefusedAsTheSecondIsAdded) {
  fs::create_directories(dir_ / "other");
  std::string first = ReplayFile("race.rpl", Replay(1));
  std::string second = (dir_ / "other" / "RACE.rpl").string();
  WriteFile(second, Replay(2));
  const Bytes replay = Replay(3);
  Held held{&replay};
  lpk_source source = SourceOf(&held);

  UpdatePtr update = NewUpdate(archive_);
  ASSERT_EQ(lpk_update_add_path(update.get(), first.c_str(), nullptr), LPK_OK);
  struct Case {
    const char* what;
    std::function<int(lpk_update*)> add;
    std::string path;
  };
  const Case cases[] = {
      {"a file", [&](lpk_update* u) { return lpk_update_add_path(u, second.c_str(), nullptr); },
       second},
      {"memory",
       [&](lpk_update* u) {
         return lpk_update_add_memory(u, "Race", replay.data(), replay.size(), nullptr);
       },
       "Race.rpl"},
      {"a source",
       [&](lpk_update* u) {
         return lpk_update_add_source(u, "race.rpl", static_cast<int64_t>(replay.size()), &source,
                                      nullptr);
       },
       "race.rpl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.add(update.get()), LPK_ERROR_STORED_TWICE);
    lpk_error error = UpdateError(update.get());
    EXPECT_EQ(error.operation, LPK_OP_NAMES);
    EXPECT_EQ(std::string(error.path), c.path);
    EXPECT_EQ(std::string(error.other_path), first);
    EXPECT_STREQ(error.name, "race.rpl");
    EXPECT_EQ(lpk_update_replay_count(update.get()), 1u);
  }
}

TEST_F(Update, OneFileByManyNamesIsPackedOnce) {
  const Bytes one = Replay(1);
  std::string path = ReplayFile("one.rpl", one);
  UpdatePtr update = NewUpdate(archive_);
  ASSERT_EQ(lpk_update_add_path(update.get(), path.c_str(), nullptr), LPK_OK);
  const std::string again[] = {(dir_ / "in" / "." / "one.rpl").string(),
                               (dir_ / "in" / ".." / "in" / "one").string()};
  for (const std::string& name : again) {
    size_t number = 99;
    EXPECT_EQ(lpk_update_add_path(update.get(), name.c_str(), &number), LPK_OK) << name;
    EXPECT_EQ(number, 0u);
  }
  EXPECT_EQ(lpk_update_replay_count(update.get()), 1u);
  ASSERT_EQ(Commit(update.get(), 1), LPK_OK);
  EXPECT_EQ(ReadFile(archive_), ArchiveOf({{"one.rpl", one}}));
}

#ifndef _WIN32  // links are made the POSIX way
// A link is a name the user gave the replay: under a stored name of its own
// it is an entry of its own, under the same one it is the same replay.
TEST_F(Update, ALinkUnderAnotherStoredNameIsAReplayOfItsOwn) {
  const Bytes one = Replay(1);
  std::string path = ReplayFile("monza.rpl", one);
  fs::create_hard_link(path, dir_ / "in" / "spa.rpl");
  fs::create_symlink("monza.rpl", dir_ / "in" / "imola.rpl");
  fs::create_symlink("monza.rpl", dir_ / "in" / "MONZA.RPL");
  UpdatePtr update = NewUpdate(archive_);
  struct Case {
    const char* name;
    size_t number;
  };
  const Case cases[] = {{"monza.rpl", 0}, {"spa.rpl", 1}, {"imola.rpl", 2},
                        {"MONZA.RPL", 0}, {"spa", 1},     {"monza", 0}};
  for (const Case& c : cases) {
    size_t number = 99;
    std::string name = (dir_ / "in" / c.name).string();
    EXPECT_EQ(lpk_update_add_path(update.get(), name.c_str(), &number), LPK_OK) << c.name;
    EXPECT_EQ(number, c.number) << c.name;
  }
  EXPECT_EQ(lpk_update_replay_count(update.get()), 3u);
  ASSERT_EQ(Commit(update.get(), 2), LPK_OK);
  EXPECT_EQ(ReadFile(archive_),
            ArchiveOf({{"monza.rpl", one}, {"spa.rpl", one}, {"imola.rpl", one}}));
}
#endif

// A path that cannot be opened fails at its packing, before anything is
// written: it neither meets the stored-twice rule nor holds its stored name
// against a file added after it.
TEST_F(Update, AReplayThatCannotBeOpenedHoldsNoStoredName) {
  const std::string missing = (dir_ / "gone" / "race.rpl").string();
  const std::string present = ReplayFile("race.rpl", Replay(1));
  for (const auto& order :
       {std::vector<std::string>{missing, present}, std::vector<std::string>{present, missing}}) {
    SCOPED_TRACE(order.front());
    UpdatePtr update = NewUpdate(archive_);
    for (const std::string& path : order) {
      EXPECT_EQ(lpk_update_add_path(update.get(), path.c_str(), nullptr), LPK_OK) << path;
    }
    EXPECT_EQ(lpk_update_replay_count(update.get()), 2u);
    EXPECT_EQ(Commit(update.get(), 1), LPK_ERROR_OPEN);
    lpk_error error = UpdateError(update.get());
    EXPECT_EQ(error.operation, LPK_OP_PACK);
    EXPECT_EQ(std::string(error.subject), missing);
    ExpectNothingLeftBeside(false);
  }
}

TEST_F(Update, ACutNameNeverTakesAnEntrysPlace) {
  MakeArchive(archive_, {{"longname.rpl", Replay(1)}});
  const Bytes before = ReadFile(archive_);
  std::string cut = ReplayFile("longname1.rpl", Replay(2));

  // Added before the directory is read: refused by the begin.
  UpdatePtr early = NewUpdate(archive_);
  ASSERT_EQ(lpk_update_add_path(early.get(), cut.c_str(), nullptr), LPK_OK);
  EXPECT_EQ(lpk_update_begin(early.get()), LPK_ERROR_CUT_NAME);
  lpk_error error = UpdateError(early.get());
  EXPECT_EQ(error.operation, LPK_OP_NAMES);
  EXPECT_EQ(std::string(error.path), cut);
  EXPECT_STREQ(error.name, "longname.rpl");
  EXPECT_EQ(Commit(early.get(), 1), LPK_ERROR_CUT_NAME);
  early.reset();

  // Added after: refused by the commit.
  UpdatePtr late = NewUpdate(archive_);
  ASSERT_EQ(lpk_update_begin(late.get()), LPK_OK);
  ASSERT_EQ(lpk_update_add_path(late.get(), cut.c_str(), nullptr), LPK_OK);
  EXPECT_EQ(Commit(late.get(), 1), LPK_ERROR_CUT_NAME);
  EXPECT_EQ(std::string(UpdateError(late.get()).path), cut);
  late.reset();
  EXPECT_EQ(ReadFile(archive_), before);
  ExpectNothingLeftBeside();

  // A cut name no entry has is added as any other.
  UpdatePtr other = NewUpdate(archive_);
  ASSERT_EQ(
      lpk_update_add_path(other.get(), ReplayFile("anotherlong.rpl", Replay(3)).c_str(), nullptr),
      LPK_OK);
  ASSERT_EQ(Commit(other.get(), 1), LPK_OK);
  EXPECT_EQ(EntryNames(archive_), (std::vector<std::string>{"longname.rpl", "anotherl.rpl"}));
}

TEST_F(Update, DeletesByNumberAndByPatternInArchiveOrder) {
  MakeArchive(archive_, {{"one.rpl", Replay(1)},
                         {"race1.rpl", Replay(2)},
                         {"two.rpl", Replay(3)},
                         {"race2.rpl", Replay(4)},
                         {"three.rpl", Replay(5)}});
  UpdatePtr update = NewUpdate(archive_, LPK_UPDATE_DELETING);
  size_t matched = 99;
  ASSERT_EQ(lpk_update_delete_matching(update.get(), "race*", &matched), LPK_OK);
  EXPECT_EQ(matched, 2u);
  ASSERT_EQ(lpk_update_delete(update.get(), 4), LPK_OK);
  // An entry deleted already still counts as matched.
  ASSERT_EQ(lpk_update_delete_matching(update.get(), "three", &matched), LPK_OK);
  EXPECT_EQ(matched, 1u);
  ASSERT_EQ(lpk_update_delete_matching(update.get(), "four.rpl", &matched), LPK_OK);
  EXPECT_EQ(matched, 0u);
  EXPECT_EQ(lpk_update_delete(update.get(), 5), LPK_ERROR_ARGUMENT);

  // A plain name longer than the stored form would name some other entry.
  for (const char* name : {"racetrack1.rpl", "race.rplx"}) {
    EXPECT_EQ(lpk_update_delete_matching(update.get(), name, &matched), LPK_ERROR_NAME_FORM);
    EXPECT_STREQ(UpdateError(update.get()).name, name);
  }
  EXPECT_EQ(lpk_update_delete_matching(update.get(), "racetrack*.rpl", &matched), LPK_OK);

  Events events;
  int committed = -1;
  ASSERT_EQ(Commit(update.get(), 1, &events, &committed), LPK_OK);
  EXPECT_EQ(committed, LPK_COMMITTED_REPLACED);
  EXPECT_EQ(events.said, (std::vector<std::string>{"deleted 1", "deleted 3", "deleted 4"}));
  EXPECT_EQ(ReadFile(archive_), ArchiveOf({{"one.rpl", Replay(1)}, {"two.rpl", Replay(3)}}));
}

// A plain name is looked up by its stored name rather than tried against
// every entry: it must select exactly what trying it would, names written
// by other programs (upper case, no extension, a name twice) included.
TEST_F(Update, APlainNameSelectsWhatItsPatternMatches) {
  const NamedReplays replays = {{"one.rpl", Replay(1)},
                                {"noext", Replay(2)},
                                {"ONE.RPL", Replay(3)},
                                {"one.rpl", Replay(4)},
                                {"a.b.rpl", Replay(5)}};
  const struct {
    const char* pattern;
    size_t matched;
  } cases[] = {
      {"one", 2},     {"one.rpl", 2}, {"ONE.rpl", 2}, {"noext.", 1}, {"noext", 0},
      {"a.b.rpl", 1}, {"a.b", 0},     {"two", 0},     {"one*", 2},   {"noext.*", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    fs::remove(archive_);
    MakeArchive(archive_, replays);
    UpdatePtr update = NewUpdate(archive_, LPK_UPDATE_DELETING);
    size_t matched = 99;
    ASSERT_EQ(lpk_update_delete_matching(update.get(), c.pattern, &matched), LPK_OK);
    EXPECT_EQ(matched, c.matched);
    // Named twice, an entry is still one deleted.
    ASSERT_EQ(lpk_update_delete_matching(update.get(), c.pattern, &matched), LPK_OK);
    EXPECT_EQ(matched, c.matched);
    Events events;
    ASSERT_EQ(Commit(update.get(), 1, &events), LPK_OK);
    EXPECT_EQ(events.said.size(), c.matched);
  }
}

// With LPK_UPDATE_REWRITE an update that changes nothing still writes the
// next state: a header made anew over whatever the old second word held,
// and an archive without entries removed by a delete.
TEST_F(Update, RewriteWritesTheNextStateWhenNothingChanges) {
  const Bytes one = Replay(1);
  for (unsigned flags : {0u, unsigned{LPK_UPDATE_DELETING}}) {
    SCOPED_TRACE(flags);
    MakeArchive(archive_, {{"one.rpl", one}});
    Bytes odd = ReadFile(archive_);
    odd[4] = 0x39;
    odd[5] = 0x30;
    odd[6] = odd[7] = 0;
    WriteFile(archive_, odd);
    for (unsigned rewrite : {0u, unsigned{LPK_UPDATE_REWRITE}}) {
      UpdatePtr update = NewUpdate(archive_, flags | rewrite);
      ASSERT_EQ(lpk_update_delete_matching(update.get(), "nothere", nullptr), LPK_OK);
      int committed = -1;
      ASSERT_EQ(Commit(update.get(), 1, nullptr, &committed), LPK_OK);
      EXPECT_EQ(committed, rewrite ? LPK_COMMITTED_REPLACED : LPK_COMMITTED_NOTHING);
      EXPECT_EQ(ReadFile(archive_), rewrite ? ArchiveOf({{"one.rpl", one}}) : odd);
    }

    fs::remove(archive_);
    MakeArchive(archive_, {});
    UpdatePtr emptied = NewUpdate(archive_, flags | LPK_UPDATE_REWRITE);
    int committed = -1;
    ASSERT_EQ(Commit(emptied.get(), 1, nullptr, &committed), LPK_OK);
    EXPECT_EQ(committed, flags ? LPK_COMMITTED_REMOVED : LPK_COMMITTED_REPLACED);
    EXPECT_EQ(fs::exists(archive_), flags == 0);
    fs::remove(archive_);
  }
}

TEST_F(Update, AnEmptiedArchiveIsRemovedWhenDeleting) {
  for (unsigned flags : {0u, unsigned{LPK_UPDATE_DELETING}}) {
    MakeArchive(archive_, {{"one.rpl", Replay(1)}, {"two.rpl", Replay(2)}});
    UpdatePtr update = NewUpdate(archive_, flags);
    ASSERT_EQ(lpk_update_delete(update.get(), 0), LPK_OK);
    ASSERT_EQ(lpk_update_delete(update.get(), 1), LPK_OK);
    int committed = -1;
    ASSERT_EQ(Commit(update.get(), 1, nullptr, &committed), LPK_OK);
    if (flags == LPK_UPDATE_DELETING) {
      EXPECT_EQ(committed, LPK_COMMITTED_REMOVED);
      ExpectNothingLeftBeside(false);
    } else {
      EXPECT_EQ(committed, LPK_COMMITTED_REPLACED);
      EXPECT_EQ(ReadFile(archive_), ArchiveOf({}));
      fs::remove(archive_);
    }
  }
}

TEST_F(Update, NothingToChangeLeavesTheFileAndANewArchiveIsStillMade) {
  MakeArchive(archive_, {{"one.rpl", Replay(1)}});
  const auto long_ago = fs::last_write_time(archive_) - std::chrono::hours(48);
  fs::last_write_time(archive_, long_ago);
  for (unsigned flags : {0u, unsigned{LPK_UPDATE_DELETING}}) {
    UpdatePtr update = NewUpdate(archive_, flags);
    size_t matched = 99;
    ASSERT_EQ(lpk_update_delete_matching(update.get(), "nothere", &matched), LPK_OK);
    EXPECT_EQ(matched, 0u);
    int committed = -1;
    ASSERT_EQ(Commit(update.get(), 1, nullptr, &committed), LPK_OK);
    EXPECT_EQ(committed, LPK_COMMITTED_NOTHING);
    EXPECT_EQ(fs::last_write_time(archive_), long_ago);
  }

  fs::remove(archive_);
  UpdatePtr fresh = NewUpdate(archive_);
  ASSERT_EQ(lpk_update_begin(fresh.get()), LPK_OK);
  EXPECT_EQ(lpk_update_exists(fresh.get()), 0);
  EXPECT_EQ(lpk_update_count(fresh.get()), 0u);
  int committed = -1;
  ASSERT_EQ(Commit(fresh.get(), 1, nullptr, &committed), LPK_OK);
  EXPECT_EQ(committed, LPK_COMMITTED_CREATED);
  EXPECT_EQ(ReadFile(archive_), ArchiveOf({}));
}

TEST_F(Update, BeginSaysWhatKeepsTheArchiveFromChanging) {
  Bytes newer = ArchiveOf({});
  newer[0] = 101;
  Bytes damaged = ArchiveOf({{"one.rpl", Replay(1)}});
  damaged[damaged.size() - 14] ^= 0x40;  // the packed size of the last record
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    unsigned flags;
    int code;
    int operation;
  };
  const Case cases[] = {
      {"nothing, not to be created", [](const std::string&) {}, 0, LPK_ERROR_MISSING, LPK_OP_OPEN},
      {"a folder", [](const std::string& path) { fs::create_directories(path); }, LPK_UPDATE_CREATE,
       LPK_ERROR_OPEN, LPK_OP_OPEN},
      {"two bytes",
       [](const std::string& path) {
         WriteFile(path, {100, 0});
       },
       LPK_UPDATE_CREATE, LPK_ERROR_NO_HEADER, LPK_OP_VERSION},
      {"a newer version", [&](const std::string& path) { WriteFile(path, newer); },
       LPK_UPDATE_CREATE, LPK_ERROR_VERSION, LPK_OP_VERSION},
      {"a newer version, deleting", [&](const std::string& path) { WriteFile(path, newer); },
       LPK_UPDATE_DELETING, LPK_ERROR_VERSION, LPK_OP_VERSION},
      {"a damaged directory", [&](const std::string& path) { WriteFile(path, damaged); },
       LPK_UPDATE_CREATE, LPK_ERROR_DAMAGED, LPK_OP_DIRECTORY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(archive_);
    c.make(archive_);
    UpdatePtr update = NewUpdate(archive_, c.flags);
    ASSERT_EQ(lpk_update_add_path(update.get(), ReplayFile("one.rpl", Replay(2)).c_str(), nullptr),
              LPK_OK);
    EXPECT_EQ(lpk_update_begin(update.get()), c.code);
    lpk_error error = UpdateError(update.get());
    EXPECT_EQ(error.operation, c.operation);
    EXPECT_EQ(std::string(error.path), archive_);
    EXPECT_EQ(lpk_update_exists(update.get()), 0);
    // The calls that need the old entries say the same again, and so does
    // a second begin.
    EXPECT_EQ(lpk_update_delete_matching(update.get(), "*", nullptr), c.code);
    EXPECT_EQ(lpk_update_begin(update.get()), c.code);
    EXPECT_EQ(UpdateError(update.get()).operation, c.operation);
    EXPECT_EQ(Commit(update.get(), 1), c.code);
  }
  fs::remove_all(archive_);
  ExpectNothingLeftBeside(false);
}

// A replay that fails at its turn: the archive stays as it was, and no
// temporary or spill file stays beside it, whatever the thread count.
TEST_F(Update, AReplayThatFailsLeavesTheArchiveAsItWas) {
  MakeArchive(archive_, {{"one.rpl", Replay(1)}, {"two.rpl", Replay(2)}});
  const Bytes before = ReadFile(archive_);
  const Bytes refused = Replay(4, BreakKind::kOrder);
  const Bytes good = Replay(5);
  struct Case {
    const char* what;
    int code;
    std::string subject;
  };
  const std::string missing = (dir_ / "in" / "gone.rpl").string();
  const Case cases[] = {
      {"a path that cannot be opened", LPK_ERROR_OPEN, missing},
      {"a replay the codec refuses", LPK_ERROR_REFUSED, "bad.rpl"},
      {"a source that fails", LPK_ERROR_READ, "failing.rpl"},
  };
  for (bool existing : {true, false}) {
    for (const Case& c : cases) {
      for (int threads : {1, 4}) {
        SCOPED_TRACE(std::string(c.what) + (existing ? ", existing" : ", new") + ", threads " +
                     std::to_string(threads));
        if (!existing) fs::remove(archive_);
        UpdatePtr update = NewUpdate(archive_);
        std::vector<std::string> names = {"a.rpl", "b.rpl", "two.rpl", "c.rpl"};
        for (const std::string& name : names) {
          ASSERT_EQ(lpk_update_add_path(update.get(), ReplayFile(name, good).c_str(), nullptr),
                    LPK_OK);
        }
        Held failing{&good, 0, good.size() / 2, EIO};
        lpk_source source = SourceOf(&failing);
        if (c.code == LPK_ERROR_OPEN) {
          ASSERT_EQ(lpk_update_add_path(update.get(), missing.c_str(), nullptr), LPK_OK);
        } else if (c.code == LPK_ERROR_REFUSED) {
          ASSERT_EQ(lpk_update_add_memory(update.get(), "bad.rpl", refused.data(), refused.size(),
                                          nullptr),
                    LPK_OK);
        } else {
          ASSERT_EQ(lpk_update_add_source(update.get(), "failing.rpl",
                                          static_cast<int64_t>(good.size()), &source, nullptr),
                    LPK_OK);
        }
        ASSERT_EQ(lpk_update_add_path(update.get(), ReplayFile("d.rpl", good).c_str(), nullptr),
                  LPK_OK);
        int committed = -1;
        EXPECT_EQ(Commit(update.get(), threads, nullptr, &committed), c.code);
        EXPECT_EQ(committed, LPK_COMMITTED_NOTHING);
        lpk_error error = UpdateError(update.get());
        EXPECT_EQ(error.operation, LPK_OP_PACK);
        EXPECT_EQ(std::string(error.subject), c.subject);
        EXPECT_EQ(error.index, 4);
        if (c.code == LPK_ERROR_READ) {
          EXPECT_EQ(error.os_error, EIO);
        }
        if (c.code == LPK_ERROR_REFUSED) {
          EXPECT_NE(std::string(error.condition), "");
        }
        if (existing) {
          EXPECT_EQ(ReadFile(archive_), before);
        }
        ExpectNothingLeftBeside(existing);
        update.reset();
        if (!existing) continue;
        // Let go: a later update of the archive is not kept waiting.
        UpdatePtr later = NewUpdate(archive_);
        EXPECT_EQ(lpk_update_begin(later.get()), LPK_OK);
      }
    }
  }
}

TEST_F(Update, TwoUpdatesCreatingOneArchiveAtOnceBothStoreTheirReplay) {
  const std::string first = ReplayFile("first.rpl", Replay(1));
  const std::string second = ReplayFile("second.rpl", Replay(2));
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove(archive_);
    int results[2] = {-1, -1};
    int committed[2] = {-1, -1};
    auto create = [&](int i, const std::string& replay) {
      UpdatePtr update = NewUpdate(archive_);
      results[i] = lpk_update_add_path(update.get(), replay.c_str(), nullptr);
      if (results[i] == LPK_OK) results[i] = Commit(update.get(), 1, nullptr, &committed[i]);
    };
    std::thread one(create, 0, first);
    std::thread two(create, 1, second);
    one.join();
    two.join();
    ASSERT_EQ(results[0], LPK_OK);
    ASSERT_EQ(results[1], LPK_OK);
    // One made it; the other merged into it, or came after it.
    std::multiset<int> how(committed, committed + 2);
    EXPECT_EQ(how.count(LPK_COMMITTED_CREATED), 1u);
    EXPECT_EQ(how.count(LPK_COMMITTED_MERGED) + how.count(LPK_COMMITTED_REPLACED), 1u);
    std::vector<std::string> names = EntryNames(archive_);
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names, (std::vector<std::string>{"first.rpl", "second.rpl"}));
    ExpectNothingLeftBeside();
  }
}

#ifdef __linux__
// True once a process waits for a lock on the file (the kernel's table of
// locks marks a waiter with "->"), false after ten seconds without one.
bool SomeoneWaitsToLock(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  const std::string inode = ":" + std::to_string(info.st_ino) + " ";
  for (int tries = 0; tries < 1000; ++tries) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The archive that took the new archive's name while it was written is
// emptied and removed before the merge can lock it: the name is free again,
// and the new archive takes it rather than the commit failing.
TEST_F(Update, ANewArchiveWhoseNameWasTakenAndFreedAgainTakesIt) {
  const Bytes mine = Replay(1);
  UpdatePtr update = NewUpdate(archive_);
  ASSERT_EQ(lpk_update_add_path(update.get(), ReplayFile("mine.rpl", mine).c_str(), nullptr),
            LPK_OK);
  ASSERT_EQ(lpk_update_begin(update.get()), LPK_OK);
  MakeArchive(archive_, {{"theirs.rpl", Replay(2)}});
  const int held = open(archive_.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  int result = -1;
  int committed = -1;
  std::thread commit([&] { result = Commit(update.get(), 1, nullptr, &committed); });
  const bool waited = SomeoneWaitsToLock(archive_);
  fs::remove(archive_);
  close(held);
  commit.join();
  ASSERT_TRUE(waited) << "the commit never came to merge";
  EXPECT_EQ(result, LPK_OK) << lpk_update_message(update.get());
  EXPECT_EQ(committed, LPK_COMMITTED_CREATED);
  EXPECT_EQ(EntryNames(archive_), std::vector<std::string>{"mine.rpl"});
  ExpectNothingLeftBeside();
}
#endif

TEST_F(Update, FreedWithoutItsCommitTheArchiveStaysAndTheLockGoes) {
  MakeArchive(archive_, {{"one.rpl", Replay(1)}});
  const Bytes before = ReadFile(archive_);
  {
    UpdatePtr update = NewUpdate(archive_);
    ASSERT_EQ(lpk_update_add_path(update.get(), ReplayFile("two.rpl", Replay(2)).c_str(), nullptr),
              LPK_OK);
    ASSERT_EQ(lpk_update_begin(update.get()), LPK_OK);
    ASSERT_EQ(lpk_update_delete(update.get(), 0), LPK_OK);
  }
  EXPECT_EQ(ReadFile(archive_), before);
  ExpectNothingLeftBeside();

  // The lock went with it: this update does not wait.
  UpdatePtr next = NewUpdate(archive_);
  ASSERT_EQ(lpk_update_add_path(next.get(), ReplayFile("three.rpl", Replay(3)).c_str(), nullptr),
            LPK_OK);
  ASSERT_EQ(Commit(next.get(), 1), LPK_OK);

  // Once committed, the update takes no more calls.
  EXPECT_EQ(Commit(next.get(), 1), LPK_ERROR_ARGUMENT);
  EXPECT_EQ(lpk_update_begin(next.get()), LPK_ERROR_ARGUMENT);
  EXPECT_EQ(lpk_update_add_path(next.get(), ReplayFile("four.rpl", Replay(4)).c_str(), nullptr),
            LPK_ERROR_ARGUMENT);
  EXPECT_EQ(lpk_update_delete(next.get(), 0), LPK_ERROR_ARGUMENT);
  EXPECT_EQ(EntryNames(archive_), (std::vector<std::string>{"one.rpl", "three.rpl"}));
}

TEST_F(Update, CallsThatDoNotFitTheUpdateAreRefused) {
  UpdatePtr on_file = NewUpdate(archive_);
  int result = -1;
  CommitToMemory(on_file.get(), 1, &result);
  EXPECT_EQ(result, LPK_ERROR_ARGUMENT);
  UpdatePtr in_memory = NewMemoryUpdate({});
  EXPECT_EQ(Commit(in_memory.get(), 1), LPK_ERROR_ARGUMENT);
  EXPECT_EQ(lpk_update_set_date(in_memory.get(), 2026, 13, 1, 0, 0), LPK_ERROR_ARGUMENT);
  EXPECT_EQ(lpk_update_add_memory(in_memory.get(), "a.rpl", nullptr, 5, nullptr),
            LPK_ERROR_ARGUMENT);
  EXPECT_EQ(lpk_update_add_source(in_memory.get(), "a.rpl", 5, nullptr, nullptr),
            LPK_ERROR_ARGUMENT);
  lpk_update* unusable = nullptr;
  EXPECT_EQ(lpk_update_new(nullptr, 0, &unusable), LPK_ERROR_ARGUMENT);
  ASSERT_NE(unusable, nullptr);
  EXPECT_EQ(lpk_update_begin(unusable), LPK_ERROR_ARGUMENT);
  lpk_update_free(unusable);
  EXPECT_EQ(lpk_update_begin(nullptr), LPK_ERROR_ARGUMENT);
  ExpectNothingLeftBeside(false);
}

}  // namespace
