// An interrupt in the middle of parallel work leaves nothing behind: no
// temporary file, no archive that was not there, no half replay.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/lpkcli/lpk_runner.h"

namespace lpkcli_test {
namespace {

namespace fs = std::filesystem;
using e2e::TempDir;

// Starts lpk in dir with its output thrown away; the pid.
pid_t StartLpk(const std::vector<std::string>& args, const fs::path& dir) {
  std::string program = LPK_PATH;
  std::vector<char*> argv = e2e::ArgumentVector(program, args);
  pid_t pid = fork();
  if (pid == 0) {
    // The child must leave through _exit: a plain exit would run the test process's own exit
    // handlers and flush its copied stdio buffers a second time.
    if (chdir(dir.c_str()) != 0) _exit(127);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Goes by the name alone: it must begin with "lpk" and have an extension other than ".lpk". So
// "lpk1.tmp" counts, while "new.lpk" fails the first test and "lpk.lpk" the second.
int CountTempFiles(const fs::path& dir) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind("lpk", 0) == 0 &&
        entry.path().extension() != ".lpk") {
      ++count;
    }
  }
  return count;
}

// Waits until the command has temporary files in dir (it is busy), then
// interrupts it; false when it finished before any appeared.
bool InterruptWhileBusy(pid_t pid, const fs::path& dir, int signal_number) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Any matching name ends the wait, so dir must hold none when the command starts. The short
  // sleep lets the signal land while the work is still going on. The caller still has to reap pid.
  while (CountTempFiles(dir) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kill(pid, signal_number);
  return true;
}

class LpkInterrupt : public testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 6; ++i) {
      // Six inputs with a size request of 30000000 each keep three workers busy far longer than
      // the 200 microseconds between two looks.
      e2e::GenerateReplay(dir / ("big" + std::to_string(i) + ".rpl"),
                          {"--seed", std::to_string(i + 1), "--bytes", "30000000"});
    }
  }
  TempDir dir;
};

TEST_F(LpkInterrupt, AnInterruptedAddLeavesNoArchiveAndNoTemporaryFile) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    // Both signals use the same folder, so the second pass relies on the first having left
    // nothing: a stray temporary file would set off the interrupt at once.
    pid_t pid = StartLpk({"add", "-j", "3", "new", "big*"}, dir.path);
    ASSERT_TRUE(InterruptWhileBusy(pid, dir.path, signal_number)) << "finished too soon";
    EXPECT_EQ(e2e::WaitForExit(pid), -1) << "ended by the signal";
    EXPECT_FALSE(fs::exists(dir / "new.lpk"));
    EXPECT_EQ(CountTempFiles(dir.path), 0) << signal_number;
  }
}

TEST_F(LpkInterrupt, AnInterruptedExtractLeavesOnlyWholeReplays) {
  ASSERT_EQ(RunLpk({"add", "-q", "a", "big*"}, dir.path).status, 0);
  fs::create_directories(dir / "out");
  pid_t pid = StartLpk({"extract", "-j", "3", "a", "-C", "out"}, dir.path);
  // Extraction is watched in the output folder, because its temporary files appear there and not
  // beside the archive.
  ASSERT_TRUE(InterruptWhileBusy(pid, dir / "out", SIGINT)) << "finished too soon";
  EXPECT_EQ(e2e::WaitForExit(pid), -1);
  EXPECT_EQ(CountTempFiles(dir / "out"), 0);
  // How many replays were finished before the signal is a matter of timing, so the count is not
  // checked, only that each one present equals its source.
  for (const auto& entry : fs::directory_iterator(dir / "out")) {
    EXPECT_EQ(e2e::ReadFile(entry.path()), e2e::ReadFile(dir / entry.path().filename()))
        << entry.path();
  }
}

}  // namespace
}  // namespace lpkcli_test

namespace lpkcli_test {
namespace {

// Changing commands on one archive take turns: none loses another's entry.
TEST(LpkTurns, AddsAndDeletesRunningAtOnceKeepEveryChange) {
  TempDir dir;
  const int kWriters = 6;
  for (int i = 0; i < kWriters; ++i) {
    MakeReplay(dir / ("w" + std::to_string(i) + ".rpl"), i + 1, 4, 400);
  }
  MakeReplay(dir / "gone.rpl", 99, 4, 100);
  for (int round = 0; round < 3; ++round) {
    // Removing a missing file is no error, which is the case in the first round.
    fs::remove(dir / "a.lpk");
    // The archive starts with one entry for the delete to find, whichever turn it gets among the
    // adds.
    ASSERT_EQ(RunLpk({"add", "-q", "a", "gone"}, dir.path).status, 0);
    std::vector<pid_t> pids;
    for (int i = 0; i < kWriters; ++i) {
      pids.push_back(StartLpk({"add", "-j", "2", "a", "w" + std::to_string(i)}, dir.path));
    }
    pids.push_back(StartLpk({"delete", "a", "gone"}, dir.path));
    // All seven commands must have ended before the archive is listed, or a change still under way
    // would be missed.
    for (pid_t pid : pids) EXPECT_EQ(e2e::WaitForExit(pid), 0) << "round " << round;
    LpkResult list = RunLpk({"list", "a", "w*"}, dir.path);
    // Each listed entry ends in one newline, so six newlines mean that no add was overwritten by
    // another.
    EXPECT_EQ(e2e::CountOf(list.out, "\n"), kWriters) << list.out;
    EXPECT_EQ(RunLpk({"list", "a", "gone"}, dir.path).status, 1) << "round " << round;
    EXPECT_EQ(RunLpk({"test", "-q", "a"}, dir.path).status, 0);
    EXPECT_EQ(CountTempFiles(dir.path), 0);
  }
}

// Two commands that create one archive at once: whichever comes second puts
// its replay into the archive the first created.
TEST(LpkTurns, TwoAddsCreatingOneArchiveAtOnceBothStoreTheirReplay) {
  TempDir dir;
  MakeReplay(dir / "first.rpl", 1, 2, 20);
  MakeReplay(dir / "second.rpl", 2, 2, 20);
  // The moment in which both find no archive is short, hence many rounds; the first failing round
  // ends the loop and keeps its messages readable.
  for (int round = 0; round < 100 && !testing::Test::HasFailure(); ++round) {
    fs::remove(dir / "a.lpk");
    pid_t first = StartLpk({"add", "a", "first"}, dir.path);
    pid_t second = StartLpk({"add", "a", "second"}, dir.path);
    EXPECT_EQ(e2e::WaitForExit(first), 0) << "round " << round;
    EXPECT_EQ(e2e::WaitForExit(second), 0) << "round " << round;
    LpkResult list = RunLpk({"list", "a"}, dir.path);
    // Either command may win, so both orders are right. Comparing the whole text also catches a
    // lost, doubled or extra entry.
    EXPECT_TRUE(list.out == "first.rpl\nsecond.rpl\n" || list.out == "second.rpl\nfirst.rpl\n")
        << "round " << round << ": " << list.out << list.err;
    EXPECT_EQ(RunLpk({"test", "-q", "a"}, dir.path).status, 0) << "round " << round;
    EXPECT_EQ(CountTempFiles(dir.path), 0) << "round " << round;
  }
}

}  // namespace
}  // namespace lpkcli_test
