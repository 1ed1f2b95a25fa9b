// The commands on file systems poorer than the usual one: a FAT file system
// (a USB stick), which keeps no permission bits and has no hard links, and
// any file system as a preloaded library makes it look: without hard links,
// without the rename that does not replace, without permission bits, its
// renames slowed down. Every command works there.
//
// The FAT file system is a FUSE mount made by the test; where FUSE or its
// FAT module cannot be used the FAT tests are skipped with the reason.
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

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

constexpr long kFuseMagic = 0x65735546;

std::string Lpk() { return LPK_PATH; }

// The environment that gives the programs a file system without hard links,
// without the no-replace rename and without permission bits.
std::vector<std::string> PoorFileSystem(int rename_delay_us = 0) {
  std::vector<std::string> environment = {
      std::string("LD_PRELOAD=") + FS_SHIM_PATH, "LPK_SHIM_NO_LINKS=1", "LPK_SHIM_NO_MODES=1",
      // The shim comes ahead of a sanitizer's runtime, which would refuse to run.
      "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"};
  if (rename_delay_us > 0) {
    environment.push_back("LPK_SHIM_RENAME_DELAY=" + std::to_string(rename_delay_us));
  }
  return environment;
}

std::string FindTool(const std::string& name) {
  for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    fs::path path = fs::path(folder) / name;
    if (access(path.c_str(), X_OK) == 0) return path.string();
  }
  return std::string();
}

// A small FAT file system mounted through FUSE on a fresh folder, unmounted
// at the end.
struct FatStick {
  e2e::TempDir place;
  fs::path path;
  std::string why_not;
  std::string unmount;

  FatStick() {
    const std::string mkfs = FindTool("mkfs.vfat");
    const std::string fusefat = FindTool("fusefat");
    unmount = FindTool("fusermount3");
    if (unmount.empty()) unmount = FindTool("fusermount");
    if (mkfs.empty() || fusefat.empty() || unmount.empty()) {
      why_not = "mkfs.vfat, fusefat or fusermount is not installed";
      return;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      why_not = "/dev/fuse cannot be opened";
      return;
    }
    const fs::path image = place / "stick.img";
    e2e::WriteFile(image, Bytes());
    fs::resize_file(image, 32 << 20);
    e2e::RunResult made = e2e::RunProgram(mkfs, {image.string()}, place.path);
    if (made.status != 0) {
      why_not = "mkfs.vfat failed: " + made.output;
      return;
    }
    path = place / "stick";
    fs::create_directory(path);
    e2e::RunResult mounted =
        e2e::RunProgram(fusefat, {"-o", "rw+", image.string(), path.string()}, place.path);
    struct statfs info;
    if (mounted.status != 0 || statfs(path.c_str(), &info) != 0 || info.f_type != kFuseMagic) {
      why_not = "fusefat could not mount the image: " + mounted.output;
      path.clear();
    }
  }
  ~FatStick() {
    if (!path.empty()) e2e::RunProgram(unmount, {"-u", path.string()}, place.path);
  }
  FatStick(const FatStick&) = delete;
  FatStick& operator=(const FatStick&) = delete;
};

std::string OutputOf(const fs::path& path) {
  Bytes bytes = e2e::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

struct Outcome {
  int status = -1;
  std::string output;
};

Outcome Run(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
            const std::vector<std::string>& environment, const fs::path& log) {
  const int wait_status =
      hostile::WaitForProgram(hostile::StartProgram(program, args, cwd, {}, log, environment));
  Outcome outcome;
  outcome.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  outcome.output = OutputOf(log);
  return outcome;
}

std::vector<std::string> StoredNames(const fs::path& archive) {
  std::vector<hostile::StoredEntry> entries;
  if (!fs::exists(archive) || !hostile::ParseArchive(e2e::ReadFile(archive), &entries)) return {};
  std::vector<std::string> names;
  for (const hostile::StoredEntry& entry : entries) names.push_back(entry.name);
  return names;
}

// Creating, updating, moving in, deleting and extracting with each program,
// in the folder given, each command's archive checked after it.
void RunEveryCommand(const fs::path& dir, const std::vector<std::string>& environment) {
  std::map<std::string, Bytes> replays;
  for (int i = 1; i <= 4; ++i) {
    const std::string name = "r" + std::to_string(i) + ".rpl";
    replays[name] = hostile::MakeReplay(100 + i, 3, 20000);
    e2e::WriteFile(dir / name, replays[name]);
  }
  struct Step {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::string> stored_after;
  };
  const std::vector<Step> steps = {
      {e2e::Lappak(), {"season", "r1", "r2"}, {"r1.rpl", "r2.rpl"}},
      {e2e::Lappak(), {"season", "r3"}, {"r1.rpl", "r2.rpl", "r3.rpl"}},
      {e2e::Lappak(), {"season", "r1"}, {"r1.rpl", "r2.rpl", "r3.rpl"}},
      {e2e::Lappak(), {"-m", "season", "r4"}, {"r1.rpl", "r2.rpl", "r3.rpl", "r4.rpl"}},
      {e2e::Lappak(), {"-d", "season", "r2"}, {"r1.rpl", "r3.rpl", "r4.rpl"}},
      {Lpk(), {"add", "season.lpk", "r2.rpl"}, {"r1.rpl", "r3.rpl", "r4.rpl", "r2.rpl"}},
      {Lpk(), {"delete", "season.lpk", "r3.rpl"}, {"r1.rpl", "r4.rpl", "r2.rpl"}},
      {Lpk(), {"add", "fresh.lpk", "r1.rpl", "r2.rpl"}, {"r1.rpl", "r4.rpl", "r2.rpl"}},
  };
  e2e::TempDir logs;
  for (const Step& step : steps) {
    SCOPED_TRACE(fs::path(step.program).filename().string() + " " + step.args[0] + " " +
                 step.args[1]);
    Outcome outcome = Run(step.program, step.args, dir, environment, logs / "log.txt");
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_EQ(StoredNames(dir / "season.lpk"), step.stored_after);
  }
  EXPECT_FALSE(fs::exists(dir / "r4.rpl"));
  EXPECT_EQ(StoredNames(dir / "fresh.lpk"), (std::vector<std::string>{"r1.rpl", "r2.rpl"}));

  fs::create_directory(dir / "out");
  Outcome unpacked = Run(e2e::Lapunpak(), {"season", "out/"}, dir, environment, logs / "log.txt");
  EXPECT_EQ(unpacked.status, 0) << unpacked.output;
  // A replay there already is replaced by the stored one.
  e2e::WriteText(dir / "out" / "r1.rpl", "not the replay");
  Outcome forced =
      Run(Lpk(), {"extract", "-f", "season.lpk", "-C", "out"}, dir, environment, logs / "log.txt");
  EXPECT_EQ(forced.status, 0) << forced.output;
  EXPECT_EQ(e2e::ListDirectory(dir / "out"),
            (std::vector<std::string>{"r1.rpl", "r2.rpl", "r4.rpl"}));
  for (const std::string name : {"r1.rpl", "r2.rpl", "r4.rpl"}) {
    EXPECT_TRUE(e2e::ReadFile(dir / "out" / name) == replays[name]) << name;
  }
  EXPECT_EQ(hostile::TempFilesIn(dir), std::vector<std::string>{});
  EXPECT_EQ(hostile::TempFilesIn(dir / "out"), std::vector<std::string>{});
}

TEST(FileSystems, EveryCommandWorksOnAFatStick) {
  FatStick stick;
  if (stick.path.empty()) GTEST_SKIP() << "no FAT file system: " << stick.why_not;
  RunEveryCommand(stick.path, {});
}

TEST(FileSystems, EveryCommandWorksWithoutLinksOrPermissionBits) {
  e2e::TempDir dir;
  RunEveryCommand(dir.path, PoorFileSystem());
}

}  // namespace
