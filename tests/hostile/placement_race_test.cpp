// Extraction beside other programs that change its target folder: one that
// makes files at the very names being extracted, one that swaps the folder
// for a link while the replays are placed. A file someone else made is
// never replaced unasked, and nothing lands outside the folder the command
// was given.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"
#include "tests/hostile/hostile_util.h"

namespace {

namespace fs = std::filesystem;
using e2e::Bytes;

std::string Lpk() { return LPK_PATH; }

std::string NameOf(int index) {
  char name[16];
  std::snprintf(name, sizeof name, "r%04d.rpl", index);
  return name;
}

std::string TheirContent(const std::string& name) { return "made by another program: " + name; }

// An archive of count small replays, packed once for all rounds.
struct SmallArchive {
  e2e::TempDir dir;
  std::vector<Bytes> replays;
  explicit SmallArchive(int count) {
    std::vector<std::string> args = {"arch"};
    for (int i = 0; i < count; ++i) {
      replays.push_back(hostile::MakeReplay(uint32_t(300 + i), 2, 1500));
      e2e::WriteFile(dir / NameOf(i), replays.back());
      args.push_back(NameOf(i));
    }
    e2e::RunResult packed = e2e::RunProgram(e2e::Lappak(), args, dir.path);
    EXPECT_EQ(packed.status, 0) << packed.output;
    for (int i = 0; i < count; ++i) fs::remove(dir / NameOf(i));
  }
  fs::path Path() const { return dir / "arch.lpk"; }
};

// A process that makes the names in a shuffled order, from the extraction's
// first file on, pausing a moment between them so that its files come
// while the extraction runs. Each file
// is written aside and linked to its name, which fails when the name is
// taken: so it knows which files are its own, and none of them is ever an
// empty file (which extraction may replace without asking). Tells the
// parent which it made through a pipe, one index a line.
pid_t StartNameMaker(const fs::path& folder, const fs::path& aside, int count, unsigned seed,
                     int* report) {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  pid_t child = fork();
  if (child != 0) {
    close(ends[1]);
    *report = ends[0];
    return child;
  }
  close(ends[0]);
  // Starts once the extraction has made its first file there, however long
  // the program takes to start.
  auto waited = std::chrono::steady_clock::now();
  while (fs::is_empty(folder) &&
         std::chrono::steady_clock::now() - waited < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  std::vector<int> order(size_t(count), 0);
  for (int i = 0; i < count; ++i) order[size_t(i)] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  for (int index : order) {
    std::string path = (folder / NameOf(index)).string();
    std::string written = (aside / NameOf(index)).string();
    int file = open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file < 0) _exit(2);
    std::string content = TheirContent(NameOf(index));
    bool whole = write(file, content.data(), content.size()) == ssize_t(content.size());
    close(file);
    if (link(written.c_str(), path.c_str()) == 0) {
      std::string line = std::to_string(index) + (whole ? "\n" : " short\n");
      if (write(ends[1], line.data(), line.size()) < 0) _exit(2);
    }
    unlink(written.c_str());
    std::this_thread::sleep_for(std::chrono::microseconds(150));
  }
  _exit(0);
}

std::set<int> ReadMade(int report) {
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(report, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(got));
  close(report);
  std::set<int> made;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    EXPECT_EQ(line.find("short"), std::string::npos) << "the name maker could not write " << line;
    made.insert(std::stoi(line));
    start = end + 1;
  }
  return made;
}

struct Extractor {
  const char* title;
  bool unpacker;  // lapunpak answered No to every question, else lpk -k
};

class PlacementRace : public testing::TestWithParam<Extractor> {};

// Rounds stop early on a busy machine, after this long, but never before
// the minimum.
constexpr int kRounds = 200;
constexpr int kMinimumRounds = 100;
constexpr double kTestSeconds = 10.0;

TEST_P(PlacementRace, NoFileOfAnotherProgramIsReplaced) {
  const Extractor& extractor = GetParam();
  constexpr int kEntries = 40;
  SmallArchive archive(kEntries);
  e2e::TempDir work;
  e2e::TempDir logs;
  e2e::WriteText(work / "answers", std::string(kEntries * 2, 'n'));
  auto started = std::chrono::steady_clock::now();
  int raced = 0;  // rounds in which both wrote some of the names
  int round = 0;
  for (; round < kRounds; ++round) {
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (round >= kMinimumRounds && elapsed > kTestSeconds) break;
    SCOPED_TRACE(std::string(extractor.title) + ", round " + std::to_string(round));
    fs::path out = work / "out";
    fs::remove_all(out);
    fs::create_directory(out);
    fs::create_directories(work / "aside");
    std::vector<std::string> args =
        extractor.unpacker
            ? std::vector<std::string>{archive.Path().string(), "out/"}
            : std::vector<std::string>{"extract", "-k", "-q", "-C", "out", archive.Path().string()};
    pid_t extracting = hostile::StartProgram(extractor.unpacker ? e2e::Lapunpak() : Lpk(), args,
                                             work.path, work / "answers", logs / "output");
    int report = -1;
    pid_t maker = StartNameMaker(out, work / "aside", kEntries, unsigned(round), &report);
    ASSERT_GT(maker, 0);
    std::set<int> made = ReadMade(report);
    hostile::WaitForProgram(maker);
    int status = hostile::WaitForProgram(extracting);
    Bytes log = e2e::ReadFile(logs / "output");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "wait status " << status << ":\n"
        << std::string(log.begin(), log.end());
    for (int index : made) {
      Bytes content = e2e::ReadFile(out / NameOf(index));
      EXPECT_TRUE(std::string(content.begin(), content.end()) == TheirContent(NameOf(index)))
          << NameOf(index) << " of the other program was replaced";
    }
    for (int index = 0; index < kEntries; ++index) {
      if (made.count(index) == 0) {
        EXPECT_TRUE(e2e::ReadFile(out / NameOf(index)) == archive.replays[size_t(index)])
            << NameOf(index) << " is not the archive's replay";
      }
    }
    EXPECT_EQ(hostile::TempFilesIn(out), std::vector<std::string>{});
    if (!made.empty() && made.size() < size_t(kEntries)) ++raced;
    if (testing::Test::HasFailure()) break;
  }
  std::printf("| %s | %d rounds | %d with names of both |\n", extractor.title, round, raced);
  EXPECT_GT(raced, 0) << "the other program never made a name while the extraction ran";
}

INSTANTIATE_TEST_SUITE_P(Extractors, PlacementRace,
                         testing::Values(Extractor{"lpk extract -k", false},
                                         Extractor{"lapunpak answered No", true}),
                         [](const testing::TestParamInfo<Extractor>& info) {
                           return info.param.unpacker ? std::string("Lapunpak")
                                                      : std::string("LpkKeep");
                         });

// The folder given is renamed and a link to another folder put at its
// name once the first replays are in: every replay still goes into the
// folder as it was opened, nothing into the other, and no temporary file
// stays behind anywhere.
TEST(FolderSwap, NothingIsWrittenThroughALinkPutInTheFoldersPlace) {
  constexpr int kEntries = 1500;
  SmallArchive archive(kEntries);
  struct Case {
    const char* title;
    std::string program;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"lpk extract -j 4", Lpk(), {"extract", "-q", "-j", "4", "-C", "out", "ARCH"}},
      {"lpk extract -j 1", Lpk(), {"extract", "-q", "-j", "1", "-C", "out", "ARCH"}},
      {"lapunpak", e2e::Lapunpak(), {"ARCH", "out/"}},
  };
  for (const Case& one : cases) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(one.title) + ", round " + std::to_string(round));
      e2e::TempDir work;
      fs::create_directory(work / "out");
      fs::create_directory(work / "outside");
      std::vector<std::string> args = one.args;
      std::replace(args.begin(), args.end(), std::string("ARCH"), archive.Path().string());
      pid_t extracting = hostile::StartProgram(one.program, args, work.path);
      // Swapped once the first replays are there, well before the last.
      auto waited = std::chrono::steady_clock::now();
      while (e2e::ListDirectory(work / "out").size() < size_t(1 + round * 20) &&
             std::chrono::steady_clock::now() - waited < std::chrono::seconds(20)) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      fs::rename(work / "out", work / "moved");
      fs::create_directory_symlink("outside", work / "out");
      int status = hostile::WaitForProgram(extracting);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
      EXPECT_EQ(e2e::ListDirectory(work / "outside"), std::vector<std::string>{});
      std::vector<std::string> placed = e2e::ListDirectory(work / "moved");
      EXPECT_EQ(placed.size(), size_t(kEntries));
      EXPECT_EQ(hostile::TempFilesIn(work / "moved"), std::vector<std::string>{});
      for (int index : {0, kEntries / 2, kEntries - 1}) {
        EXPECT_TRUE(e2e::ReadFile(work / "moved" / NameOf(index)) == archive.replays[size_t(index)])
            << NameOf(index);
      }
    }
  }
}

}  // namespace
