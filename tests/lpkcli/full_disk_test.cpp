// A disk that fills up partway through: every command that writes stops at
// the first file that does not fit, says so once, exits with failure, and
// leaves on the disk only whole replays (nothing half written, no
// temporary file). The disk is a small tmpfs, which only root can mount;
// elsewhere the test is skipped.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/lpkcli/lpk_runner.h"

namespace lpkcli_test {
namespace {

namespace fs = std::filesystem;
using e2e::TempDir;

struct SmallDisk {
  fs::path path;
  bool mounted = false;
  SmallDisk(const fs::path& where, size_t bytes) : path(where) {
    fs::create_directories(path);
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted = geteuid() == 0 && mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted && umount2(path.c_str(), 0) != 0) umount2(path.c_str(), MNT_DETACH);
  }
};

enum class Program { kLpk, kLappak, kLapunpak };

struct Case {
  const char* title;
  Program program;
  size_t disk_bytes;
  // The arguments, given the disk and the folder of the replays (which
  // holds arch.lpk, all of them packed).
  std::vector<std::string> (*args)(const fs::path& disk, const fs::path& replays);
};

// The replays add up to far more than either disk; packed, to more than
// the smaller one.
const Case kCases[] = {
    {"lpk extract -j 1", Program::kLpk, 256 * 1024,
     [](const fs::path& d, const fs::path& r) -> std::vector<std::string> {
       return {"extract", "-j", "1", "-C", d.string(), (r / "arch").string()};
     }},
    {"lpk extract -j 4", Program::kLpk, 256 * 1024,
     [](const fs::path& d, const fs::path& r) -> std::vector<std::string> {
       return {"extract", "-j", "4", "-C", d.string(), (r / "arch").string()};
     }},
    {"lpk add", Program::kLpk, 64 * 1024,
     [](const fs::path& d, const fs::path& r) -> std::vector<std::string> {
       return {"add", (d / "new").string(), (r / "*.rpl").string()};
     }},
    {"lapunpak -e", Program::kLapunpak, 256 * 1024,
     [](const fs::path& d, const fs::path& r) -> std::vector<std::string> {
       return {"-e", (r / "arch").string(), d.string() + "/"};
     }},
    {"lappak -a", Program::kLappak, 64 * 1024,
     [](const fs::path& d, const fs::path& r) -> std::vector<std::string> {
       return {"-a", (d / "new").string(), (r / "*.rpl").string()};
     }},
};

constexpr int kReplays = 30;

std::string ReplayName(int i) { return "r" + std::to_string(i) + ".rpl"; }

class FullDisk : public testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < kReplays; ++i) MakeReplay(replays / ReplayName(i), i + 1, 4, 300);
    std::vector<std::string> args = {"add", "arch"};
    for (int i = 0; i < kReplays; ++i) args.push_back(ReplayName(i));
    ASSERT_EQ(RunLpk(args, replays.path).status, 0);
  }

  // What the command said about failing, and its status.
  e2e::RunResult Run(const Case& test, const fs::path& disk) {
    std::vector<std::string> args = test.args(disk, replays.path);
    if (test.program == Program::kLpk) {
      LpkResult run = RunLpk(args, replays.path);
      return e2e::RunResult{run.status, run.err};
    }
    return e2e::RunProgram(test.program == Program::kLappak ? e2e::Lappak() : e2e::Lapunpak(), args,
                           replays.path);
  }

  // Every file on the disk is one of the replays, whole.
  void ExpectOnlyWholeReplays(const fs::path& disk) {
    for (const std::string& name : e2e::ListDirectory(disk)) {
      ASSERT_TRUE(fs::exists(replays / name)) << name << " is no replay";
      EXPECT_EQ(e2e::ReadFile(disk / name), e2e::ReadFile(replays / name)) << name;
    }
  }

  TempDir replays;
  TempDir mounts;
};

TEST_F(FullDisk, StopsAtTheFirstFileThatDoesNotFitWithOneMessage) {
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.title);
    SmallDisk disk(mounts / test.title, test.disk_bytes);
    if (!disk.mounted) GTEST_SKIP() << "no tmpfs can be mounted here (root only)";
    e2e::RunResult run = Run(test, disk.path);
    EXPECT_EQ(run.status, 1) << run.output;
    if (test.program == Program::kLpk) {
      EXPECT_EQ(e2e::CountOf(run.output, std::strerror(ENOSPC)), 1) << run.output;
    } else {
      EXPECT_EQ(e2e::CountOf(run.output, "ERROR : "), 1) << run.output;
    }
    ExpectOnlyWholeReplays(disk.path);
  }
}

}  // namespace
}  // namespace lpkcli_test
