// Crash safety: the commands that rebuild an archive are killed with
// SIGKILL at random moments while they update a multi-megabyte archive.
// After every round the archive's name must hold either the whole old
// archive or the whole new one, every replay in it must extract exactly,
// and the only stray allowed beside it is one leftover temporary file.
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"
#include "tests/hostile/hostile_util.h"

namespace {

namespace fs = std::filesystem;
using e2e::Bytes;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 60;
// No scenario may take longer than this, whatever the machine; rounds stop
// early (but never below kMinimumRounds).
constexpr double kScenarioSeconds = 45.0;
constexpr int kMinimumRounds = 12;

pid_t Start(const std::string& program, const std::vector<std::string>& args,
            const fs::path& cwd) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for the child; true when it was killed (rather than ending by itself).
bool Reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(status);
}

// The archive with the date and time of each listed entry (by index) zeroed:
// those come from the clock when a replay is packed.
Bytes WithoutDates(const Bytes& archive, const std::vector<size_t>& dated) {
  Bytes copy = archive;
  std::vector<hostile::StoredEntry> entries;
  if (!hostile::ParseArchive(archive, &entries)) return copy;
  for (size_t index : dated) {
    if (index >= entries.size()) continue;
    size_t record = size_t(entries[index].data_offset + entries[index].packed_size);
    std::fill(copy.begin() + long(record) + 22, copy.begin() + long(record) + 32, 0);
  }
  return copy;
}

struct Scenario {
  const char* title;
  bool unpacker;
  std::vector<std::string> args;
  std::vector<size_t> dated;            // entries of the new archive packed by the command
  std::vector<std::string> new_entries; // replay files the new archive holds
};

struct Tally {
  int rounds = 0;
  int old_kept = 0;
  int new_in_place = 0;
  int temp_left = 0;
  int finished_before_kill = 0;
};

class KillTest : public testing::Test {
 protected:
  void SetUp() override {
    // Four stored replays and one to add: about 2 MB each, an archive of
    // several megabytes.
    const char* names[] = {"r1.rpl", "r2.rpl", "r3.rpl", "r4.rpl", "new.rpl"};
    uint32_t seed = 21;
    for (const char* name : names) {
      replays_[name] = hostile::MakeReplay(seed++, 10, 2000000);
      e2e::WriteFile(dir_ / name, replays_[name]);
    }
    e2e::RunResult run = e2e::RunProgram(
        e2e::Lappak(), {"-a", "arch", "r1.rpl", "r2.rpl", "r3.rpl", "r4.rpl"}, dir_.path);
    ASSERT_EQ(run.status, 0) << run.output;
    old_ = e2e::ReadFile(dir_ / "arch.lpk");
    old_replays_ = replays_;
    ASSERT_GT(old_.size(), 3u * 1024 * 1024);
  }

  // Files of the directory that are neither replays nor the archive.
  std::vector<std::string> Strays() {
    std::vector<std::string> strays;
    for (const std::string& name : e2e::ListDirectory(dir_.path)) {
      if (name == "arch.lpk" || replays_.count(name)) continue;
      strays.push_back(name);
    }
    return strays;
  }

  // Every entry of the archive extracts and equals its replay in `contents`;
  // the entries are exactly `expected`.
  void ExtractsExactly(const std::vector<std::string>& expected,
                       std::map<std::string, Bytes>& contents) {
    fs::path out = dir_ / "out";
    fs::create_directories(out);
    e2e::RunResult run = e2e::RunProgram(e2e::Lapunpak(), {"arch", "out/"}, dir_.path);
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<std::string> found = e2e::ListDirectory(out);
    std::vector<std::string> wanted = expected;
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(found, wanted);
    for (const std::string& name : found) {
      EXPECT_TRUE(e2e::ReadFile(out / name) == contents[name]) << name << " came back different";
    }
    fs::remove_all(out);
  }

  void Run(const Scenario& scenario) {
    const std::string program = scenario.unpacker ? e2e::Lapunpak() : e2e::Lappak();
    // One full run gives the new archive and how long a run takes.
    auto started = Clock::now();
    e2e::RunResult reference = e2e::RunProgram(program, scenario.args, dir_.path);
    const double full = std::chrono::duration<double>(Clock::now() - started).count();
    ASSERT_EQ(reference.status, 0) << reference.output;
    const Bytes fresh = e2e::ReadFile(dir_ / "arch.lpk");
    ASSERT_NE(fresh, old_);
    const Bytes fresh_undated = WithoutDates(fresh, scenario.dated);

    std::mt19937 random(20260);
    std::uniform_real_distribution<double> delay(0.0, full * 1.15);
    Tally tally;
    const auto scenario_start = Clock::now();
    for (int round = 0; round < kRounds; ++round) {
      if (round >= kMinimumRounds &&
          std::chrono::duration<double>(Clock::now() - scenario_start).count() > kScenarioSeconds) {
        break;
      }
      SCOPED_TRACE("round " + std::to_string(round));
      e2e::WriteFile(dir_ / "arch.lpk", old_);
      pid_t pid = Start(program, scenario.args, dir_.path);
      std::this_thread::sleep_for(std::chrono::duration<double>(delay(random)));
      kill(pid, SIGKILL);
      if (!Reap(pid)) ++tally.finished_before_kill;
      ++tally.rounds;

      std::vector<std::string> strays = Strays();
      ASSERT_LE(strays.size(), 1u) << "more than one stray file";
      if (!strays.empty()) {
        EXPECT_TRUE(strays[0].size() == 9 && strays[0].rfind("lpk", 0) == 0)
            << "a stray that is not the temporary file: " << strays[0];
        ++tally.temp_left;
        fs::remove(dir_ / strays[0]);
      }

      const Bytes now = e2e::ReadFile(dir_ / "arch.lpk");
      if (now == old_) {
        ++tally.old_kept;
        ExtractsExactly({"r1.rpl", "r2.rpl", "r3.rpl", "r4.rpl"}, old_replays_);
      } else if (now.size() == fresh.size() && WithoutDates(now, scenario.dated) == fresh_undated) {
        ++tally.new_in_place;
        ExtractsExactly(scenario.new_entries, replays_);
      } else {
        ADD_FAILURE() << "the archive is neither the old nor the new one (" << now.size()
                      << " bytes; old " << old_.size() << ", new " << fresh.size() << ")";
      }
      if (HasFatalFailure() || testing::Test::HasFailure()) break;
    }
    std::printf("| %s | %d rounds | old archive kept %d | new archive in place %d | "
                "temporary file left %d | finished before the kill %d | one full run %.3f s |\n",
                scenario.title, tally.rounds, tally.old_kept, tally.new_in_place, tally.temp_left,
                tally.finished_before_kill, full);
    EXPECT_GE(tally.rounds, kMinimumRounds);
  }

  e2e::TempDir dir_;
  std::map<std::string, Bytes> replays_;      // the replay files as they are now
  std::map<std::string, Bytes> old_replays_;  // ... as the old archive holds them
  Bytes old_;
};

TEST_F(KillTest, AddingAReplay) {
  Run({"lappak -a (add)", false, {"-a", "arch", "new.rpl"}, {4},
       {"r1.rpl", "r2.rpl", "r3.rpl", "r4.rpl", "new.rpl"}});
}

TEST_F(KillTest, UpdatingAStoredReplay) {
  // r2.rpl is packed again in its place from new contents.
  replays_["r2.rpl"] = replays_["new.rpl"];
  e2e::WriteFile(dir_ / "r2.rpl", replays_["r2.rpl"]);
  Run({"lappak -a (update)", false, {"-a", "arch", "r2.rpl"}, {1},
       {"r1.rpl", "r2.rpl", "r3.rpl", "r4.rpl"}});
}

TEST_F(KillTest, DeletingWithThePacker) {
  Run({"lappak -d", false, {"-d", "arch", "r2"}, {}, {"r1.rpl", "r3.rpl", "r4.rpl"}});
}

TEST_F(KillTest, DeletingWithTheUnpacker) {
  Run({"lapunpak -d", true, {"-d", "arch", "r1"}, {}, {"r2.rpl", "r3.rpl", "r4.rpl"}});
}

}  // namespace
