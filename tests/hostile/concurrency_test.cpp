// Many commands changing one archive at once: adds, updates, moves and the
// deletes of both programs are started together, round after round. Each
// must succeed and keep its word: after every round the archive is whole,
// holds exactly what the commands together put there, and every moved replay
// is in it before its file is gone.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"
#include "tests/hostile/hostile_util.h"

namespace {

namespace fs = std::filesystem;
using e2e::Bytes;

constexpr int kRounds = 100;
// On a busy machine rounds stop early, after this long (but never below
// kMinimumRounds); scripts/stress.sh makes the long runs.
constexpr double kTestSeconds = 30.0;
constexpr int kMinimumRounds = 30;

struct Command {
  bool unpacker;
  std::vector<std::string> args;
};

struct Round {
  const char* title;
  std::vector<std::string> stored;    // what the archive holds at the start ({}: no archive)
  std::vector<std::string> moved;     // replay files a move takes into the archive
  std::vector<Command> commands;      // all started at once
  std::vector<std::string> expected;  // the entries afterwards, in any order
};

class Concurrency : public testing::Test {
 protected:
  void SetUp() override {
    // Replays of a few hundred kilobytes: long enough to pack that the
    // commands overlap, short enough for many rounds.
    uint32_t seed = 70;
    for (const char* name : {"b0", "b1", "b2", "b3", "n1", "n2", "n3", "m1", "m2"}) {
      replays_[std::string(name) + ".rpl"] = hostile::MakeReplay(seed++, 8, 300000);
    }
    // The update packs b0 again from other contents.
    updated_b0_ = hostile::MakeReplay(seed++, 8, 300000);
  }

  // The starting archive of a round, packed once.
  Bytes StartingArchive(const std::vector<std::string>& stored) {
    auto known = starts_.find(stored);
    if (known != starts_.end()) return known->second;
    e2e::TempDir scratch;
    std::vector<std::string> args = {"arch"};
    for (const std::string& name : stored) {
      e2e::WriteFile(scratch / name, replays_[name]);
      args.push_back(name);
    }
    e2e::RunResult run = e2e::RunProgram(e2e::Lappak(), args, scratch.path);
    EXPECT_EQ(run.status, 0) << run.output;
    return starts_[stored] = e2e::ReadFile(scratch / "arch.lpk");
  }

  void Prepare(const Round& round, const fs::path& dir) {
    for (const auto& [name, bytes] : replays_) e2e::WriteFile(dir / name, bytes);
    e2e::WriteFile(dir / "b0.rpl", updated_b0_);
    fs::remove(dir / "arch.lpk");
    if (!round.stored.empty()) e2e::WriteFile(dir / "arch.lpk", StartingArchive(round.stored));
  }

  // What each entry must hold afterwards: b0 as the update packed it.
  Bytes ExpectedContents(const std::string& name) {
    return name == "b0.rpl" ? updated_b0_ : replays_[name];
  }

  void CheckOutcome(const Round& round, const fs::path& dir) {
    for (const std::string& name : round.moved) {
      EXPECT_FALSE(fs::exists(dir / name)) << name << " was moved but its file is still there";
    }
    EXPECT_EQ(hostile::TempFilesIn(dir), std::vector<std::string>{});
    fs::path out = dir / "out";
    fs::create_directories(out);
    e2e::RunResult extract = e2e::RunProgram(e2e::Lapunpak(), {"arch", "out/"}, dir);
    EXPECT_EQ(extract.status, 0) << extract.output;
    std::vector<std::string> wanted = round.expected;
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(e2e::ListDirectory(out), wanted);
    for (const std::string& name : e2e::ListDirectory(out)) {
      EXPECT_TRUE(e2e::ReadFile(out / name) == ExpectedContents(name))
          << name << " came back different";
    }
    fs::remove_all(out);
  }

  static fs::path OutputOf(const fs::path& logs, size_t command) {
    return logs / ("command" + std::to_string(command) + ".txt");
  }

  void Run(const Round& round) {
    e2e::TempDir dir;
    e2e::TempDir logs;
    auto started = std::chrono::steady_clock::now();
    int rounds = 0;
    for (int number = 0; number < kRounds; ++number, ++rounds) {
      double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      if (number >= kMinimumRounds && elapsed > kTestSeconds) break;
      SCOPED_TRACE(std::string(round.title) + ", round " + std::to_string(number));
      Prepare(round, dir.path);
      std::vector<pid_t> children;
      for (size_t i = 0; i < round.commands.size(); ++i) {
        const Command& command = round.commands[i];
        children.push_back(hostile::StartProgram(command.unpacker ? e2e::Lapunpak() : e2e::Lappak(),
                                                 command.args, dir.path, {},
                                                 OutputOf(logs.path, i)));
      }
      for (size_t i = 0; i < children.size(); ++i) {
        int status = hostile::WaitForProgram(children[i]);
        Bytes bytes = e2e::ReadFile(OutputOf(logs.path, i));
        std::string output(bytes.begin(), bytes.end());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "command " << i << " failed (wait status " << status << "):\n"
            << output;
      }
      CheckOutcome(round, dir.path);
      if (testing::Test::HasFailure()) break;
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("| %s | %zu commands at once | %d rounds | %s | %.1f s |\n", round.title,
                round.commands.size(), rounds,
                testing::Test::HasFailure() ? "FAILED" : "every change kept", seconds);
  }

  std::map<std::string, Bytes> replays_;
  Bytes updated_b0_;
  std::map<std::vector<std::string>, Bytes> starts_;
};

TEST_F(Concurrency, AddsUpdatesMovesAndDeletesOnOneArchive) {
  Run({"mixed",
       {"b0.rpl", "b1.rpl", "b2.rpl", "b3.rpl"},
       {"m1.rpl", "m2.rpl"},
       {{false, {"-a", "arch", "n1"}},
        {false, {"arch", "n2"}},
        {false, {"-a", "arch", "b0"}},
        {false, {"-m", "arch", "m1", "m2"}},
        {false, {"-d", "arch", "b1"}},
        {true, {"-d", "arch", "b2"}}},
       {"b0.rpl", "b3.rpl", "n1.rpl", "n2.rpl", "m1.rpl", "m2.rpl"}});
}

TEST_F(Concurrency, CommandsCreatingTheSameArchive) {
  Run({"creating",
       {},
       {"m1.rpl"},
       {{false, {"arch", "n1"}},
        {false, {"-a", "arch", "n2"}},
        {false, {"-m", "arch", "m1"}},
        {false, {"arch", "n3", "b0"}}},
       {"n1.rpl", "n2.rpl", "n3.rpl", "m1.rpl", "b0.rpl"}});
}

TEST_F(Concurrency, AddingWhileTheLastEntryIsDeleted) {
  // Whichever runs first, the emptied archive is removed only while nothing
  // has been added to it, and the adds end up in one archive.
  Run({"emptied",
       {"b1.rpl"},
       {"m1.rpl"},
       {{false, {"-d", "arch", "b1"}},
        {false, {"-a", "arch", "n1"}},
        {false, {"-m", "arch", "m1"}}},
       {"n1.rpl", "m1.rpl"}});
}

}  // namespace
