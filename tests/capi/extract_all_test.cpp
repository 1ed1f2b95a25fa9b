// lpk_reader_extract_all: every entry put in place whole, the overwrite
// rules, names that would leave the folder, and the events told in the
// order of the entries, one at a time and side by side.
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/mount.h>

#include <cerrno>
#endif

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/capi/test_util.h"

namespace capi_test {
namespace {

const int kThreadCounts[] = {1, 4};

// What a failed callback was told, its strings copied.
struct Failure {
  int code = 0;
  int operation = 0;
  int os_error = 0;
  int64_t index = -1;
  std::string path, subject, name, target;
};

// The events of a run, each as a line: "decoded 0", "placed 0", "kept 2
// asked", "ask 1", "failed 3 UNSAFE_NAME"; waiting, written and progress
// are counted, since when they come depends on the threads.
struct Recorder {
  std::vector<std::string> events;
  std::vector<int> answers;  // given to the questions in turn; No once they run out
  int stop_on_failure = 0;
  std::atomic<int64_t> written{0};
  std::vector<Failure> failures;
  // What was at the target when a question was asked about it.
  std::vector<Bytes> asked_about;
  // Another program's file, made at each target as its entry is decoded:
  // after the target was looked at, before the replay is placed.
  Bytes made_meanwhile;
};

Recorder* RecorderOf(void* context) { return static_cast<Recorder*>(context); }

int Ask(void* context, size_t entry, const char* target) {
  Recorder* recorder = RecorderOf(context);
  size_t asked = recorder->asked_about.size();
  recorder->events.push_back("ask " + std::to_string(entry));
  recorder->asked_about.push_back(ReadFile(target));
  return asked < recorder->answers.size() ? recorder->answers[asked] : LPK_ANSWER_NO;
}

void Written(void* context, size_t bytes) { RecorderOf(context)->written += int64_t(bytes); }

void Decoded(void* context, size_t entry, const char* target) {
  Recorder* recorder = RecorderOf(context);
  recorder->events.push_back("decoded " + std::to_string(entry));
  if (!recorder->made_meanwhile.empty()) WriteFile(target, recorder->made_meanwhile);
}

void Placed(void* context, size_t entry, const char*) {
  RecorderOf(context)->events.push_back("placed " + std::to_string(entry));
}

void Kept(void* context, size_t entry, const char*, int asked) {
  RecorderOf(context)->events.push_back("kept " + std::to_string(entry) + (asked ? " asked" : ""));
}

std::string CodeName(int code) {
  switch (code) {
    case LPK_ERROR_UNSAFE_NAME:
      return "UNSAFE_NAME";
    case LPK_ERROR_CORRUPT:
      return "CORRUPT";
    case LPK_ERROR_TEMP:
      return "TEMP";
    default:
      return std::to_string(code);
  }
}

int Failed(void* context, size_t entry, const char* target, const lpk_error* error) {
  Recorder* recorder = RecorderOf(context);
  recorder->events.push_back("failed " + std::to_string(entry) + " " + CodeName(error->code));
  recorder->failures.push_back(Failure{error->code, error->operation, error->os_error, error->index,
                                       error->path, error->subject, error->name, target});
  return recorder->stop_on_failure;
}

class ExtractAll : public TestFolder {
 protected:
  void TearDown() override {
    lpk_reader_free(reader_);
    TestFolder::TearDown();
  }

  void Open(const NamedReplays& replays) {
    replays_ = replays;
    MakeArchive(PathOf("season.lpk"), replays);
    ASSERT_EQ(lpk_reader_open(PathOf("season.lpk").c_str(), &reader_), LPK_OK);
  }

  // A folder of its own for each run, with the files given in it.
  std::string Folder(const std::string& name,
                     const std::vector<std::pair<std::string, Bytes>>& files = {}) {
    fs::create_directories(dir_ / name);
    for (const auto& [file, bytes] : files) WriteFile(dir_ / name / file, bytes);
    return PathOf(name);
  }

  int Extract(const std::string& folder, int overwrite, int threads, Recorder* recorder) {
    lpk_extract_options options = {};
    options.size = sizeof options;
    options.folder = folder.c_str();
    options.overwrite = overwrite;
    options.threads = threads;
    options.context = recorder;
    options.ask = Ask;
    options.written = Written;
    options.decoded = Decoded;
    options.placed = Placed;
    options.kept = Kept;
    options.failed = Failed;
    return lpk_reader_extract_all(reader_, &options);
  }

  std::vector<std::string> FilesIn(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
      names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  lpk_error ReaderError() const {
    lpk_error error;
    error.size = sizeof error;
    lpk_reader_error(reader_, &error);
    return error;
  }

  NamedReplays replays_;
  lpk_reader* reader_ = nullptr;
};

const Bytes kOld = {'o', 'l', 'd'};

TEST_F(ExtractAll, PlacesEveryEntryWhole) {
  Open({{"a.rpl", Replay(1)}, {"b.rpl", Replay(2)}, {"c.rpl", Replay(3)}});
  int64_t total = 0;
  for (const auto& [name, bytes] : replays_) total += int64_t(bytes.size());
  for (int threads : kThreadCounts) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::string folder = Folder("out" + std::to_string(threads));
    Recorder recorder;
    EXPECT_EQ(Extract(folder, LPK_OVERWRITE_NEVER, threads, &recorder), LPK_OK);
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"a.rpl", "b.rpl", "c.rpl"}));
    for (const auto& [name, bytes] : replays_) EXPECT_EQ(ReadFile(folder + "/" + name), bytes);
    EXPECT_EQ(recorder.written, total);
  }
}

// A folder ending in a separator is not given a second one; none at all is
// the current folder.
TEST_F(ExtractAll, JoinsTheFolderAndTheStoredName) {
  Open({{"a.rpl", Replay(1)}});
  std::string folder = Folder("out");
  Recorder recorder;
  ASSERT_EQ(Extract(folder + "/", LPK_OVERWRITE_NEVER, 1, &recorder), LPK_OK);
  EXPECT_EQ(ReadFile(folder + "/a.rpl"), replays_[0].second);
  std::string here = fs::current_path().string();
  fs::current_path(folder);
  ASSERT_EQ(Extract("", LPK_OVERWRITE_ALWAYS, 1, &recorder), LPK_OK);
  fs::current_path(here);
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"a.rpl"});
}

TEST_F(ExtractAll, NeverKeepsAnExistingFileAndSaysSo) {
  Open({{"a.rpl", Replay(1)}, {"b.rpl", Replay(2)}});
  for (int threads : kThreadCounts) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::string folder = Folder("out" + std::to_string(threads), {{"b.rpl", kOld}});
    Recorder recorder;
    EXPECT_EQ(Extract(folder, LPK_OVERWRITE_NEVER, threads, &recorder), LPK_OK);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"decoded 0", "placed 0", "kept 1"}));
    EXPECT_EQ(ReadFile(folder + "/b.rpl"), kOld);
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"a.rpl", "b.rpl"}));
  }
}

TEST_F(ExtractAll, AsksAboutEachExistingFileUntilAll) {
  Open({{"a.rpl", Replay(1)}, {"b.rpl", Replay(2)}, {"c.rpl", Replay(3)}});
  struct Case {
    const char* title;
    std::vector<int> answers;
    size_t questions;
    std::vector<bool> replaced;
  };
  const Case cases[] = {
      {"no", {LPK_ANSWER_NO, LPK_ANSWER_NO, LPK_ANSWER_NO}, 3, {false, false, false}},
      {"yes", {LPK_ANSWER_YES, LPK_ANSWER_NO, LPK_ANSWER_YES}, 3, {true, false, true}},
      {"all", {LPK_ANSWER_NO, LPK_ANSWER_ALL}, 2, {false, true, true}},
  };
  for (const Case& c : cases) {
    for (int threads : kThreadCounts) {
      SCOPED_TRACE(std::string(c.title) + ", threads " + std::to_string(threads));
      std::string folder = Folder(c.title + std::to_string(threads),
                                  {{"a.rpl", kOld}, {"b.rpl", kOld}, {"c.rpl", kOld}});
      Recorder recorder;
      recorder.answers = c.answers;
      EXPECT_EQ(Extract(folder, LPK_OVERWRITE_ASK, threads, &recorder), LPK_OK);
      EXPECT_EQ(recorder.asked_about.size(), c.questions);
      for (size_t i = 0; i < replays_.size(); ++i) {
        const auto& [name, bytes] = replays_[i];
        EXPECT_EQ(ReadFile(folder + "/" + name), c.replaced[i] ? bytes : kOld) << name;
      }
      EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"a.rpl", "b.rpl", "c.rpl"}));
    }
  }
}

// A name that was free when looked at and taken before the replay was
// placed is a file found at the name: replaced only as the rule or the
// answer says, otherwise kept whole.
TEST_F(ExtractAll, TreatsANameTakenMeanwhileAsAFileFoundThere) {
  const Bytes theirs = {'t', 'h', 'e', 'i', 'r', 's'};
  Open({{"a.rpl", Replay(1)}});
  struct Case {
    const char* title;
    int overwrite;
    int answer;
    std::vector<std::string> events;
    bool replaced;
  };
  const Case cases[] = {
      {"never", LPK_OVERWRITE_NEVER, 0, {"decoded 0", "kept 0"}, false},
      {"ask, no", LPK_OVERWRITE_ASK, LPK_ANSWER_NO, {"decoded 0", "ask 0", "kept 0 asked"}, false},
      {"ask, yes", LPK_OVERWRITE_ASK, LPK_ANSWER_YES, {"decoded 0", "ask 0", "placed 0"}, true},
      {"always", LPK_OVERWRITE_ALWAYS, 0, {"decoded 0", "placed 0"}, true},
  };
  for (const Case& c : cases) {
    for (int threads : kThreadCounts) {
      SCOPED_TRACE(std::string(c.title) + ", threads " + std::to_string(threads));
      std::string folder = Folder(std::string(c.title) + std::to_string(threads));
      Recorder recorder;
      recorder.answers = {c.answer};
      recorder.made_meanwhile = theirs;
      EXPECT_EQ(Extract(folder, c.overwrite, threads, &recorder), LPK_OK);
      EXPECT_EQ(recorder.events, c.events);
      EXPECT_EQ(ReadFile(folder + "/a.rpl"), c.replaced ? replays_[0].second : theirs);
      EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"a.rpl"});
    }
  }
}

TEST_F(ExtractAll, ReplacesAnEmptyFileWithoutAsking) {
  Open({{"a.rpl", Replay(1)}});
  for (int overwrite : {LPK_OVERWRITE_NEVER, LPK_OVERWRITE_ASK}) {
    SCOPED_TRACE("overwrite " + std::to_string(overwrite));
    std::string folder = Folder("out" + std::to_string(overwrite), {{"a.rpl", {}}});
    Recorder recorder;
    EXPECT_EQ(Extract(folder, overwrite, 1, &recorder), LPK_OK);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"decoded 0", "placed 0"}));
    EXPECT_EQ(ReadFile(folder + "/a.rpl"), replays_[0].second);
  }
}

#ifndef _WIN32
// A link is a file at the name, even one to an empty file or to nothing;
// it is replaced itself and what it leads to stays as it was.
TEST_F(ExtractAll, AsksAboutALinkAndReplacesItWithoutWritingThroughIt) {
  Open({{"a.rpl", Replay(1)}, {"b.rpl", Replay(2)}});
  WriteFile(dir_ / "outside.rpl", {});
  for (int threads : kThreadCounts) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::string folder = Folder("out" + std::to_string(threads));
    ASSERT_EQ(symlink(PathOf("outside.rpl").c_str(), (folder + "/a.rpl").c_str()), 0);
    ASSERT_EQ(symlink(PathOf("nothing.rpl").c_str(), (folder + "/b.rpl").c_str()), 0);
    Recorder recorder;
    recorder.answers = {LPK_ANSWER_YES, LPK_ANSWER_YES};
    EXPECT_EQ(Extract(folder, LPK_OVERWRITE_ASK, threads, &recorder), LPK_OK);
    EXPECT_EQ(recorder.asked_about.size(), 2u);
    for (const auto& [name, bytes] : replays_) {
      EXPECT_FALSE(fs::is_symlink(folder + "/" + name)) << name;
      EXPECT_EQ(ReadFile(folder + "/" + name), bytes) << name;
    }
    EXPECT_EQ(fs::file_size(dir_ / "outside.rpl"), 0u);
    EXPECT_FALSE(fs::exists(dir_ / "nothing.rpl"));
  }
}
#endif

// A stored name that would reach out of the folder fails alone; nothing is
// made outside the folder, and the entries around it are placed.
TEST_F(ExtractAll, RefusesAStoredNameThatLeavesTheFolder) {
  Open({{"a.rpl", Replay(1)}, {"../x.rpl", Replay(2)}, {"b.rpl", Replay(3)}});
  for (int threads : kThreadCounts) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::string folder = Folder("out" + std::to_string(threads));
    Recorder recorder;
    EXPECT_EQ(Extract(folder, LPK_OVERWRITE_ALWAYS, threads, &recorder), LPK_ERROR_UNSAFE_NAME);
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"decoded 0", "placed 0", "failed 1 UNSAFE_NAME",
                                        "decoded 2", "placed 2"}));
    ASSERT_EQ(recorder.failures.size(), 1u);
    EXPECT_EQ(recorder.failures[0].operation, LPK_OP_PLACE);
    EXPECT_EQ(recorder.failures[0].index, 1);
    EXPECT_EQ(recorder.failures[0].path, folder + "/../x.rpl");
    EXPECT_EQ(recorder.failures[0].target, folder + "/../x.rpl");
    EXPECT_EQ(recorder.failures[0].subject, "../x.rpl");
    EXPECT_EQ(recorder.failures[0].name, "../x.rpl");
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"a.rpl", "b.rpl"}));
    EXPECT_FALSE(fs::exists(dir_ / "x.rpl"));
    EXPECT_EQ(ReaderError().code, LPK_ERROR_UNSAFE_NAME);
  }
}

// placed and kept reach the caller in the order of the entries, though a
// kept file is known before the batch before it is placed; a failure comes
// after the entries before it are placed.
TEST_F(ExtractAll, TellsTheEventsInTheOrderOfTheEntries) {
  Open({{"a.rpl", Replay(1)},
        {"b.rpl", Replay(2)},
        {"c.rpl", Replay(3)},
        {"d.rpl", Replay(4)},
        {"e/e.rpl", Replay(5)},
        {"f.rpl", Replay(6)}});
  for (int threads : kThreadCounts) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::string folder = Folder("out" + std::to_string(threads), {{"c.rpl", kOld}});
    Recorder recorder;
    EXPECT_EQ(Extract(folder, LPK_OVERWRITE_NEVER, threads, &recorder), LPK_ERROR_UNSAFE_NAME);
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"decoded 0", "decoded 1", "decoded 3", "placed 0",
                                        "placed 1", "kept 2", "placed 3", "failed 4 UNSAFE_NAME",
                                        "decoded 5", "placed 5"}));
  }
}

// The entries are the ones asked for, in the order asked for.
TEST_F(ExtractAll, ExtractsTheEntriesAskedFor) {
  Open({{"a.rpl", Replay(1)}, {"b.rpl", Replay(2)}, {"c.rpl", Replay(3)}});
  std::string folder = Folder("out");
  Recorder recorder;
  const size_t chosen[] = {2, 0};
  lpk_extract_options options = {};
  options.size = sizeof options;
  options.folder = folder.c_str();
  options.entries = chosen;
  options.entry_count = 2;
  options.context = &recorder;
  options.placed = Placed;
  ASSERT_EQ(lpk_reader_extract_all(reader_, &options), LPK_OK);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"placed 2", "placed 0"}));
  EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"a.rpl", "c.rpl"}));
  const size_t beyond[] = {0, 3};
  options.entries = beyond;
  EXPECT_EQ(lpk_reader_extract_all(reader_, &options), LPK_ERROR_ARGUMENT);
}

// A failed callback that answers nonzero ends the run there: what the
// entries before it were is told, nothing after it is made, and no
// temporary file of the entries decoded ahead is left.
TEST_F(ExtractAll, StopsWhenTheFailureSaysSo) {
  Open({{"a.rpl", Replay(1)},
        {"b:.rpl", Replay(2)},
        {"c.rpl", Replay(3)},
        {"d.rpl", Replay(4)},
        {"e.rpl", Replay(5)}});
  for (int threads : kThreadCounts) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::string folder = Folder("out" + std::to_string(threads));
    Recorder recorder;
    recorder.stop_on_failure = 1;
    EXPECT_EQ(Extract(folder, LPK_OVERWRITE_NEVER, threads, &recorder), LPK_ERROR_STOPPED);
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"decoded 0", "placed 0", "failed 1 UNSAFE_NAME"}));
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"a.rpl"});
    lpk_error error = ReaderError();
    EXPECT_EQ(error.code, LPK_ERROR_UNSAFE_NAME);
    EXPECT_EQ(std::string(error.name), "b:.rpl");
  }
}

// An entry whose packed data ends before its size is decoded fails with
// the decoder's code, and leaves nothing at its name; the run goes on.
TEST_F(ExtractAll, ReportsAnEntryThatDoesNotDecodeAndGoesOn) {
  Open({{"a.rpl", Replay(1)}, {"b.rpl", Replay(2)}, {"c.rpl", Replay(3)}});
  lpk_entry_info info;
  info.size = sizeof info;
  ASSERT_EQ(lpk_reader_entry(reader_, 1, &info), LPK_OK);
  lpk_reader_free(reader_);
  reader_ = nullptr;
  // The record's raw size, 14 bytes into it, one more than the replay's.
  Bytes archive = ReadFile(PathOf("season.lpk"));
  size_t raw_size_at = size_t(info.data_offset + info.packed_size) + 14;
  archive[raw_size_at] = uint8_t(archive[raw_size_at] + 1);
  WriteFile(PathOf("season.lpk"), archive);
  ASSERT_EQ(lpk_reader_open(PathOf("season.lpk").c_str(), &reader_), LPK_OK);
  for (int threads : kThreadCounts) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::string folder = Folder("out" + std::to_string(threads));
    Recorder recorder;
    EXPECT_EQ(Extract(folder, LPK_OVERWRITE_NEVER, threads, &recorder), LPK_ERROR_CORRUPT);
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"decoded 0", "placed 0", "failed 1 CORRUPT", "decoded 2",
                                        "placed 2"}));
    ASSERT_EQ(recorder.failures.size(), 1u);
    EXPECT_EQ(recorder.failures[0].operation, LPK_OP_UNPACK);
    EXPECT_EQ(recorder.failures[0].index, 1);
    EXPECT_EQ(recorder.failures[0].subject, "b.rpl");
    EXPECT_EQ(recorder.failures[0].path, PathOf("season.lpk"));
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"a.rpl", "c.rpl"}));
  }
}

TEST_F(ExtractAll, SaysWhichTargetHadNoTemporaryFile) {
  Open({{"a.rpl", Replay(1)}});
  for (int threads : kThreadCounts) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::string folder = PathOf("missing");
    Recorder recorder;
    EXPECT_EQ(Extract(folder, LPK_OVERWRITE_NEVER, threads, &recorder), LPK_ERROR_TEMP);
    EXPECT_EQ(recorder.events, std::vector<std::string>{"failed 0 TEMP"});
    ASSERT_EQ(recorder.failures.size(), 1u);
    EXPECT_EQ(recorder.failures[0].path, folder + "/a.rpl");
    EXPECT_NE(recorder.failures[0].os_error, 0);
  }
}

// The second entry of one stored name is looked at with the first in its
// place: it is asked about, and the answer decides which stays.
TEST_F(ExtractAll, SeesAnEarlierEntryOfTheSameNameInPlace) {
  Open({{"a.rpl", Replay(1)}, {"b.rpl", Replay(2)}, {"a.rpl", Replay(3)}});
  for (int answer : {LPK_ANSWER_NO, LPK_ANSWER_YES}) {
    for (int threads : kThreadCounts) {
      SCOPED_TRACE("answer " + std::to_string(answer) + ", threads " + std::to_string(threads));
      std::string folder = Folder("out" + std::to_string(answer) + std::to_string(threads));
      Recorder recorder;
      recorder.answers = {answer};
      EXPECT_EQ(Extract(folder, LPK_OVERWRITE_ASK, threads, &recorder), LPK_OK);
      ASSERT_EQ(recorder.asked_about.size(), 1u);
      EXPECT_EQ(recorder.asked_about[0], replays_[0].second);
      EXPECT_EQ(ReadFile(folder + "/a.rpl"), replays_[answer == LPK_ANSWER_YES ? 2 : 0].second);
      EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"a.rpl", "b.rpl"}));
    }
  }
}

#ifndef _WIN32
// Long names into folders below the one given, made as needed; a folder on
// the way that is a link or a file refuses its entries, and the rest are
// extracted. Each replay gets its entry's time and mode less the umask.
TEST_F(ExtractAll, PlacesLongNamesInFoldersWithTheirTimesAndModes) {
  struct Named {
    std::string long_name;
    Bytes bytes;
    int64_t mtime;
    uint32_t mode;
  };
  const std::vector<Named> named = {
      {"2026/bahrain/2026-03-02_race.rpl", Replay(1), 1740787200, 0640},
      {"2026/jeddah/2026-03-09_race.rpl", Replay(2), 1741392000, 0600},
      {"top_level_long_name.rpl", Replay(3), 1700000000, 0755},
      {"2026/bahrain/2026-03-01_qualifying.rpl", Replay(4), 1740700800, 0644},
  };
  lpk_update* update = nullptr;
  ASSERT_EQ(
      lpk_update_new(PathOf("season.lpk").c_str(), LPK_UPDATE_CREATE | LPK_UPDATE_EXTEND, &update),
      LPK_OK);
  for (const Named& replay : named) {
    size_t number = 0;
    ASSERT_EQ(lpk_update_add_memory(update, replay.long_name.c_str(), replay.bytes.data(),
                                    replay.bytes.size(), &number),
              LPK_OK);
    ASSERT_EQ(lpk_update_set_replay_time(update, number, replay.mtime, 250, replay.mode), LPK_OK);
  }
  ASSERT_EQ(lpk_update_commit(update, nullptr, nullptr), LPK_OK) << lpk_update_message(update);
  lpk_update_free(update);
  ASSERT_EQ(lpk_reader_open(PathOf("season.lpk").c_str(), &reader_), LPK_OK);
  const mode_t mask = umask(0);
  umask(mask);
  struct Case {
    const char* title;
    const char* in_the_way;  // made at "2026" before the run: "", "link" or "file"
    std::vector<bool> placed;
  };
  const Case cases[] = {
      {"an empty folder", "", {true, true, true, true}},
      {"a link on the way", "link", {false, false, true, false}},
      {"a file on the way", "file", {false, false, true, false}},
  };
  for (const Case& c : cases) {
    for (int threads : kThreadCounts) {
      SCOPED_TRACE(std::string(c.title) + ", threads " + std::to_string(threads));
      std::string folder = Folder(std::string(c.in_the_way) + "out" + std::to_string(threads));
      std::string elsewhere =
          Folder(std::string(c.in_the_way) + "elsewhere" + std::to_string(threads));
      if (std::string(c.in_the_way) == "link")
        fs::create_directory_symlink(elsewhere, folder + "/2026");
      if (std::string(c.in_the_way) == "file") WriteFile(folder + "/2026", kOld);
      Recorder recorder;
      lpk_extract_options options = {};
      options.size = sizeof options;
      options.folder = folder.c_str();
      options.threads = threads;
      options.flags = LPK_EXTRACT_LONG_NAMES | LPK_EXTRACT_RESTORE_TIMES;
      options.context = &recorder;
      options.failed = Failed;
      int result = lpk_reader_extract_all(reader_, &options);
      bool all = std::find(c.placed.begin(), c.placed.end(), false) == c.placed.end();
      EXPECT_EQ(result, all ? LPK_OK : LPK_ERROR_UNSAFE_NAME);
      size_t refused = 0;
      for (size_t i = 0; i < named.size(); ++i) {
        std::string path = folder + "/" + named[i].long_name;
        SCOPED_TRACE(path);
        if (!c.placed[i]) {
          ++refused;
          continue;
        }
        EXPECT_EQ(ReadFile(path), named[i].bytes);
        struct stat info;
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mtim.tv_sec, named[i].mtime);
        EXPECT_EQ(info.st_mtim.tv_nsec, 250);
        EXPECT_EQ(info.st_mode & 07777, named[i].mode & ~mask);
      }
      EXPECT_EQ(recorder.failures.size(), refused);
      for (const Failure& failure : recorder.failures) {
        EXPECT_EQ(failure.code, LPK_ERROR_UNSAFE_NAME);
      }
      EXPECT_TRUE(FilesIn(elsewhere).empty());
    }
  }
}
#endif

#ifdef __linux__
// A tmpfs too small for the archive's replays, mounted on a folder of the
// test; only root can mount one.
struct SmallDisk {
  std::string path;
  bool mounted = false;
  explicit SmallDisk(const std::string& folder) : path(folder) {
    mounted =
        geteuid() == 0 && mount("tmpfs", path.c_str(), "tmpfs", 0, "size=256k,mode=0755") == 0;
  }
  ~SmallDisk() {
    if (mounted && umount2(path.c_str(), 0) != 0) umount2(path.c_str(), MNT_DETACH);
  }
};

// Every entry after a full disk would fail as well: the run ends at the
// first, told once even though failed asks to go on, with the replays
// placed before it whole and no temporary file left.
TEST_F(ExtractAll, StopsAtAFullDiskWhateverTheFailureSays) {
  NamedReplays replays;
  for (int i = 0; i < 24; ++i) replays.push_back({"r" + std::to_string(i) + ".rpl", Replay(i)});
  Open(replays);
  for (int threads : kThreadCounts) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    SmallDisk disk(Folder("disk" + std::to_string(threads)));
    if (!disk.mounted) GTEST_SKIP() << "no tmpfs can be mounted here (root only)";
    Recorder recorder;
    int result = Extract(disk.path, LPK_OVERWRITE_NEVER, threads, &recorder);
    EXPECT_TRUE(result == LPK_ERROR_WRITE || result == LPK_ERROR_TEMP) << result;
    ASSERT_EQ(recorder.failures.size(), 1u);
    EXPECT_EQ(recorder.failures[0].os_error, ENOSPC);
    EXPECT_EQ(ReaderError().os_error, ENOSPC);
    std::vector<std::string> files = FilesIn(disk.path);
    EXPECT_FALSE(files.empty());
    for (const std::string& file : files) {
      auto stored = std::find_if(replays_.begin(), replays_.end(),
                                 [&](const auto& replay) { return replay.first == file; });
      ASSERT_NE(stored, replays_.end()) << file << " is no replay of the archive";
      size_t entry = size_t(stored - replays_.begin());
      EXPECT_EQ(ReadFile(disk.path + "/" + file), stored->second) << file;
      EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(),
                           "placed " + std::to_string(entry)),
                1)
          << file;
    }
  }
}
#endif

}  // namespace
}  // namespace capi_test
