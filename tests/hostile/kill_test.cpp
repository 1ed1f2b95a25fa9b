// Crash safety: every command that writes is stopped at random moments
// while it works on multi-megabyte replays, by SIGKILL or by an interrupt
// (SIGINT, SIGTERM, SIGHUP). After every round the archive's name holds no
// archive (when the command was creating it), the whole old archive or the
// whole new one, and every replay in it extracts exactly; a moved replay is
// in the archive or still in its file; an extracted replay is whole or
// absent, and a file it was to replace is as it was. A SIGKILL may leave
// one temporary file; an interrupt leaves none and ends the program with
// the interrupting signal.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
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

enum class Kind { kChange, kCreate, kExtract };

struct Scenario {
  const char* title;
  bool unpacker;
  std::vector<std::string> args;
  std::vector<size_t> dated;             // entries of the new archive packed by the command
  std::vector<std::string> new_entries;  // replay files the new archive holds
  Kind kind = Kind::kChange;
  std::vector<std::string> moved;  // replay files the command moves into the archive
};

struct Tally {
  int rounds = 0;
  int old_kept = 0;
  int new_in_place = 0;
  int temp_left = 0;
  int finished_before_kill = 0;
};

const std::vector<int> kKill = {SIGKILL};
const std::vector<int> kInterrupts = {SIGINT, SIGTERM, SIGHUP};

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
    // The extraction replaces a file of the user's, answering All.
    users_file_ = hostile::MakeReplay(99, 4, 50000);
    e2e::WriteText(dir_ / "answers", "a");
  }

  // Files of the directory that are neither replays nor the archive.
  std::vector<std::string> Strays(const fs::path& where) {
    std::vector<std::string> strays;
    for (const std::string& name : e2e::ListDirectory(where)) {
      if (name == "arch.lpk" || name == "answers" || name == "out" || replays_.count(name)) {
        continue;
      }
      strays.push_back(name);
    }
    return strays;
  }

  // Every entry of the archive extracts and equals its replay in `contents`;
  // the entries are exactly `expected`.
  void ExtractsExactly(const std::vector<std::string>& expected,
                       std::map<std::string, Bytes>& contents) {
    fs::path check = dir_ / "check";
    fs::create_directories(check);
    e2e::RunResult run = e2e::RunProgram(e2e::Lapunpak(), {"arch", "check/"}, dir_.path);
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<std::string> found = e2e::ListDirectory(check);
    std::vector<std::string> wanted = expected;
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(found, wanted);
    for (const std::string& name : found) {
      EXPECT_TRUE(e2e::ReadFile(check / name) == contents[name]) << name << " came back different";
    }
    fs::remove_all(check);
  }

  void ResetRound(const Scenario& scenario) {
    fs::remove(dir_ / "arch.lpk");
    if (scenario.kind != Kind::kCreate) e2e::WriteFile(dir_ / "arch.lpk", old_);
    for (const std::string& name : scenario.moved) e2e::WriteFile(dir_ / name, replays_[name]);
    if (scenario.kind == Kind::kExtract) {
      fs::remove_all(dir_ / "out");
      fs::create_directories(dir_ / "out");
      e2e::WriteFile(dir_ / "out" / "r1.rpl", users_file_);
    }
  }

  // Counts and removes the temporary files among the strays of a directory;
  // anything else there fails the test.
  int RemoveTemps(const std::vector<std::string>& strays, const fs::path& where) {
    for (const std::string& stray : strays) {
      EXPECT_TRUE(stray.size() == 9 && stray.rfind("lpk", 0) == 0)
          << "a stray that is not a temporary file: " << stray;
      fs::remove(where / stray);
    }
    return int(strays.size());
  }

  // The extracted replays: each one whole or absent, the user's file either
  // as it was or replaced by the whole replay. Gives back the temporary
  // files found.
  int CheckExtracted(Tally* tally) {
    const fs::path out = dir_ / "out";
    std::vector<std::string> strays;
    for (const std::string& name : e2e::ListDirectory(out)) {
      if (!old_replays_.count(name)) {
        strays.push_back(name);
        continue;
      }
      Bytes now = e2e::ReadFile(out / name);
      bool whole = now == old_replays_[name];
      bool untouched = name == "r1.rpl" && now == users_file_;
      EXPECT_TRUE(whole || untouched) << name << " is partly written (" << now.size() << " bytes)";
    }
    EXPECT_TRUE(fs::exists(out / "r1.rpl")) << "the user's file is gone";
    if (e2e::ReadFile(dir_ / "arch.lpk") == old_) {
      ++tally->old_kept;
    } else {
      ADD_FAILURE() << "extraction changed the archive";
    }
    return RemoveTemps(strays, out);
  }

  // The archive: none (only when being created), the old or the new one;
  // the moved replays in it or in their files.
  void CheckArchive(const Scenario& scenario, const Bytes& fresh, Tally* tally) {
    const Bytes fresh_undated = WithoutDates(fresh, scenario.dated);
    bool present = fs::exists(dir_ / "arch.lpk");
    const Bytes now = present ? e2e::ReadFile(dir_ / "arch.lpk") : Bytes();
    bool in_place =
        present && now.size() == fresh.size() && WithoutDates(now, scenario.dated) == fresh_undated;
    if (!present) {
      EXPECT_EQ(scenario.kind, Kind::kCreate) << "the archive is gone";
      ++tally->old_kept;
    } else if (scenario.kind != Kind::kCreate && now == old_) {
      ++tally->old_kept;
      ExtractsExactly({"r1.rpl", "r2.rpl", "r3.rpl", "r4.rpl"}, old_replays_);
    } else if (in_place) {
      ++tally->new_in_place;
      ExtractsExactly(scenario.new_entries, replays_);
    } else {
      ADD_FAILURE() << "the archive is neither the old nor the new one (" << now.size()
                    << " bytes; old " << old_.size() << ", new " << fresh.size() << ")";
    }
    for (const std::string& name : scenario.moved) {
      bool kept = fs::exists(dir_ / name);
      if (kept) {
        EXPECT_TRUE(e2e::ReadFile(dir_ / name) == replays_[name]) << name << " changed";
      }
      EXPECT_TRUE(kept || in_place) << name << " is lost: not in the archive, file gone";
    }
  }

  void Run(const Scenario& scenario, const std::vector<int>& signals) {
    const std::string program = scenario.unpacker ? e2e::Lapunpak() : e2e::Lappak();
    const fs::path answers = dir_ / "answers";
    // One full run gives the new archive and how long a run takes.
    ResetRound(scenario);
    auto started = Clock::now();
    pid_t reference_pid = hostile::StartProgram(program, scenario.args, dir_.path, answers);
    int reference = hostile::WaitForProgram(reference_pid);
    const double full = std::chrono::duration<double>(Clock::now() - started).count();
    ASSERT_TRUE(WIFEXITED(reference) && WEXITSTATUS(reference) == 0);
    const Bytes fresh = e2e::ReadFile(dir_ / "arch.lpk");
    if (scenario.kind != Kind::kExtract) {
      ASSERT_NE(fresh, old_);
    }

    std::mt19937 random(20260);
    std::uniform_real_distribution<double> delay(0.0, full * 1.15);
    Tally tally;
    const auto scenario_start = Clock::now();
    for (int round = 0; round < kRounds; ++round) {
      if (round >= kMinimumRounds &&
          std::chrono::duration<double>(Clock::now() - scenario_start).count() > kScenarioSeconds) {
        break;
      }
      const int signal_number = signals[size_t(round) % signals.size()];
      SCOPED_TRACE("round " + std::to_string(round) + ", signal " + std::to_string(signal_number));
      ResetRound(scenario);
      pid_t pid = hostile::StartProgram(program, scenario.args, dir_.path, answers);
      std::this_thread::sleep_for(std::chrono::duration<double>(delay(random)));
      kill(pid, signal_number);
      int status = hostile::WaitForProgram(pid);
      if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), signal_number) << "not ended by the signal itself";
      } else {
        ++tally.finished_before_kill;
      }
      ++tally.rounds;

      int temps = RemoveTemps(Strays(dir_.path), dir_.path);
      if (scenario.kind == Kind::kExtract) {
        temps += CheckExtracted(&tally);
      } else {
        CheckArchive(scenario, fresh, &tally);
      }
      // A kill leaves what was in progress: one temporary file, or for an
      // extraction each decoded replay still waiting to be put in place.
      const int kill_litter = scenario.kind == Kind::kExtract ? int(old_replays_.size()) : 1;
      EXPECT_LE(temps, signal_number == SIGKILL ? kill_litter : 0) << "temporary files left behind";
      if (temps > 0) ++tally.temp_left;
      if (HasFatalFailure() || testing::Test::HasFailure()) break;
    }
    std::printf(
        "| %s | %s | %d rounds | old kept %d | new in place %d | "
        "temporary file left %d | finished before the signal %d | one full run %.3f s |\n",
        scenario.title, signals.size() == 1 ? "SIGKILL" : "SIGINT/SIGTERM/SIGHUP", tally.rounds,
        tally.old_kept, tally.new_in_place, tally.temp_left, tally.finished_before_kill, full);
    EXPECT_GE(tally.rounds, kMinimumRounds);
  }

  e2e::TempDir dir_;
  std::map<std::string, Bytes> replays_;      // the replay files as they are now
  std::map<std::string, Bytes> old_replays_;  // ... as the old archive holds them
  Bytes old_;
  Bytes users_file_;
};

Scenario Adding() {
  return {"lappak -a (add)",
          false,
          {"-a", "arch", "new.rpl"},
          {4},
          {"r1.rpl", "r2.rpl", "r3.rpl", "r4.rpl", "new.rpl"},
          Kind::kChange,
          {}};
}

Scenario Creating() {
  return {"lappak (create)", false, {"arch", "r1.rpl", "new.rpl"}, {0, 1}, {"r1.rpl", "new.rpl"},
          Kind::kCreate,     {}};
}

Scenario Moving() {
  return {"lappak -m (move)",
          false,
          {"-m", "arch", "new.rpl"},
          {4},
          {"r1.rpl", "r2.rpl", "r3.rpl", "r4.rpl", "new.rpl"},
          Kind::kChange,
          {"new.rpl"}};
}

Scenario Deleting(bool unpacker) {
  if (unpacker) {
    return {"lapunpak -d", true, {"-d", "arch", "r1"}, {}, {"r2.rpl", "r3.rpl", "r4.rpl"},
            Kind::kChange, {}};
  }
  return {"lappak -d",   false, {"-d", "arch", "r2"}, {}, {"r1.rpl", "r3.rpl", "r4.rpl"},
          Kind::kChange, {}};
}

Scenario Extracting() {
  return {"lapunpak (extract, answering All)", true, {"arch", "out/"}, {}, {}, Kind::kExtract, {}};
}

TEST_F(KillTest, AddingAReplay) { Run(Adding(), kKill); }
TEST_F(KillTest, InterruptingAnAdd) { Run(Adding(), kInterrupts); }
TEST_F(KillTest, CreatingAnArchive) { Run(Creating(), kKill); }
TEST_F(KillTest, InterruptingACreation) { Run(Creating(), kInterrupts); }
TEST_F(KillTest, MovingAReplay) { Run(Moving(), kKill); }
TEST_F(KillTest, InterruptingAMove) { Run(Moving(), kInterrupts); }

Scenario Updating() {
  return {"lappak -a (update)",
          false,
          {"-a", "arch", "r2.rpl"},
          {1},
          {"r1.rpl", "r2.rpl", "r3.rpl", "r4.rpl"},
          Kind::kChange,
          {}};
}

class KillUpdateTest : public KillTest {
 protected:
  void SetUp() override {
    KillTest::SetUp();
    // r2.rpl is packed again in its place from new contents.
    replays_["r2.rpl"] = replays_["new.rpl"];
    e2e::WriteFile(dir_ / "r2.rpl", replays_["r2.rpl"]);
  }
};

TEST_F(KillUpdateTest, UpdatingAStoredReplay) { Run(Updating(), kKill); }
TEST_F(KillUpdateTest, InterruptingAnUpdate) { Run(Updating(), kInterrupts); }

TEST_F(KillTest, DeletingWithThePacker) { Run(Deleting(false), kKill); }
TEST_F(KillTest, InterruptingThePackersDelete) { Run(Deleting(false), kInterrupts); }
TEST_F(KillTest, DeletingWithTheUnpacker) { Run(Deleting(true), kKill); }
TEST_F(KillTest, InterruptingTheUnpackersDelete) { Run(Deleting(true), kInterrupts); }
TEST_F(KillTest, Extracting) { Run(Extracting(), kKill); }
TEST_F(KillTest, InterruptingAnExtraction) { Run(Extracting(), kInterrupts); }

// An archive of many small entries, interrupted while it is extracted: every
// replay the program reported done is in place and whole, whatever else was
// in flight, and no temporary file is left.
TEST(InterruptedExtraction, EveryReplayReportedDoneIsInPlace) {
  e2e::TempDir dir;
  const Bytes replay = hostile::MakeReplay(7, 2, 4000);
  e2e::WriteFile(dir / "one.rpl", replay);
  ASSERT_EQ(e2e::RunProgram(e2e::Lappak(), {"one", "one.rpl"}, dir.path).status, 0);
  const Bytes one = e2e::ReadFile(dir / "one.lpk");
  // Copies of the one entry under names of their own.
  constexpr int kEntries = 2000;
  const Bytes entry(one.begin() + 12, one.end());
  Bytes archive(one.begin(), one.begin() + 12);
  for (int i = 0; i < kEntries; ++i) {
    char name[14] = {};
    std::snprintf(name, sizeof name, "r%07d.rpl", i);
    archive.insert(archive.end(), entry.begin(), entry.end() - 32);
    archive.insert(archive.end(), name, name + 14);
    archive.insert(archive.end(), entry.end() - 18, entry.end());
  }
  e2e::WriteFile(dir / "many.lpk", archive);
  const fs::path out = dir / "out";
  for (int signal_number : kInterrupts) {
    SCOPED_TRACE("signal " + std::to_string(signal_number));
    fs::remove_all(out);
    fs::create_directories(out);
    fs::remove(dir / "said");
    // Past the first batch, so that some replays are placed and some wait.
    const std::string wanted = "r0000300.rpl... Done.";
    pid_t pid =
        hostile::StartProgram(e2e::Lapunpak(), {"many", "out/"}, dir.path, {}, dir / "said");
    std::string said;
    for (auto start = Clock::now(); Clock::now() - start < std::chrono::seconds(60);) {
      Bytes now = e2e::ReadFile(dir / "said");
      said.assign(now.begin(), now.end());
      if (said.find(wanted) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, signal_number);
    hostile::WaitForProgram(pid);
    Bytes final_output = e2e::ReadFile(dir / "said");
    said.assign(final_output.begin(), final_output.end());
    int reported = 0;
    for (size_t at = said.find("... Done."); at != std::string::npos;
         at = said.find("... Done.", at + 1)) {
      std::string name = said.substr(at - 12, 12);
      EXPECT_TRUE(e2e::ReadFile(out / name) == replay) << name << " reported done, not in place";
      ++reported;
    }
    EXPECT_GT(reported, 300);
    for (const std::string& name : e2e::ListDirectory(out)) {
      EXPECT_TRUE(e2e::ReadFile(out / name) == replay) << name << " is partly written";
    }
    EXPECT_EQ(hostile::TempFilesIn(out), std::vector<std::string>{});
  }
}

}  // namespace
