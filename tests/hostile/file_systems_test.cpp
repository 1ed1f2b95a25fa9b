// The commands on file systems poorer than the usual one: a FAT file system
// (a USB stick), which keeps no permission bits and has no hard links, and
// any file system as a preloaded library makes it look: without hard links,
// without the rename that does not replace, without permission bits, its
// renames slowed down. Every command works there, and creators of one new
// archive take turns, so that none overwrites another.
//
// The FAT file system is a FUSE mount made by the test; where FUSE or its
// FAT module cannot be used the FAT tests are skipped with the reason.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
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
// without the no-replace rename and without permission bits; its renames
// slowed down, and those that replace a file leaving the name missing for a
// while, where asked.
std::vector<std::string> PoorFileSystem(int rename_delay_us = 0, int rename_gap_us = 0) {
  std::vector<std::string> environment = {
      std::string("LD_PRELOAD=") + FS_SHIM_PATH, "LPK_SHIM_NO_LINKS=1", "LPK_SHIM_NO_MODES=1",
      // The shim comes ahead of a sanitizer's runtime, which would refuse to run.
      "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"};
  if (rename_delay_us > 0) {
    environment.push_back("LPK_SHIM_RENAME_DELAY=" + std::to_string(rename_delay_us));
  }
  if (rename_gap_us > 0) {
    environment.push_back("LPK_SHIM_RENAME_GAP=" + std::to_string(rename_gap_us));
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
// at the end; its clusters of the size mkfs.vfat chooses, or of the
// sectors given.
struct FatStick {
  e2e::TempDir place;
  fs::path path;
  std::string why_not;
  std::string unmount;

  explicit FatStick(int cluster_sectors = 0) {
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
    fs::resize_file(image, 64 << 20);
    std::vector<std::string> mkfs_args = {image.string()};
    if (cluster_sectors > 0) mkfs_args = {"-s", std::to_string(cluster_sectors), image.string()};
    e2e::RunResult made = e2e::RunProgram(mkfs, mkfs_args, place.path);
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
void RunEveryCommand(const fs::path& dir, const std::vector<std::string>& environment,
                     int64_t frame_bytes = 20000) {
  std::map<std::string, Bytes> replays;
  for (int i = 1; i <= 4; ++i) {
    const std::string name = "r" + std::to_string(i) + ".rpl";
    replays[name] = hostile::MakeReplay(100 + i, 3, frame_bytes);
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
      // An archive with an extension block, updated.
      {Lpk(), {"delete", "fresh.lpk", "r2.rpl"}, {"r1.rpl", "r4.rpl", "r2.rpl"}},
      {Lpk(), {"add", "fresh.lpk", "r3.rpl"}, {"r1.rpl", "r4.rpl", "r2.rpl"}},
  };
  e2e::TempDir logs;
  for (const Step& step : steps) {
    SCOPED_TRACE(fs::path(step.program).filename().string() + " " + step.args[0] + " " +
                 step.args[1]);
    Outcome outcome = Run(step.program, step.args, dir, environment, logs / "log.txt");
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_EQ(StoredNames(dir / "season.lpk"), step.stored_after);
    // Every byte as the format has it, as another program reads it back.
    for (const char* archive : {"season.lpk", "fresh.lpk"}) {
      if (!fs::exists(dir / archive)) continue;
      Outcome tested = Run(Lpk(), {"test", archive}, dir, environment, logs / "log.txt");
      EXPECT_EQ(tested.status, 0) << archive << ": " << tested.output;
    }
  }
  EXPECT_FALSE(fs::exists(dir / "r4.rpl"));
  EXPECT_EQ(StoredNames(dir / "fresh.lpk"), (std::vector<std::string>{"r1.rpl", "r3.rpl"}));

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

// Archives smaller than one cluster: a FUSE FAT driver misplaces a write
// back into the cluster its file last wrote, so such an archive must reach
// the file system front to back.
TEST(FileSystems, EveryCommandKeepsArchivesOfOneClusterWholeOnAFatStick) {
  FatStick stick(16);  // clusters of 8 KiB, more than any archive here
  if (stick.path.empty()) GTEST_SKIP() << "no FAT file system: " << stick.why_not;
  RunEveryCommand(stick.path, {}, 100);
}

TEST(FileSystems, EveryCommandWorksWithoutLinksOrPermissionBits) {
  e2e::TempDir dir;
  RunEveryCommand(dir.path, PoorFileSystem());
}

// Three creators of one archive that is not there yet, one of them moving
// its replay in, round after round, on a file system without hard links or
// the no-replace rename and with slow renames: whoever finds the name taken
// merges into what is there, so every command stores its replay and says
// so, and -m deletes its replay only once it is stored.
void RaceCreators(const fs::path& dir, const std::vector<std::string>& environment, int rounds) {
  const Bytes one = hostile::MakeReplay(91, 2, 3000);
  const Bytes two = hostile::MakeReplay(92, 2, 3000);
  const Bytes three = hostile::MakeReplay(93, 2, 3000);
  e2e::WriteFile(dir / "one.rpl", one);
  e2e::WriteFile(dir / "three.rpl", three);
  e2e::TempDir logs;
  int raced = 0;  // rounds in which more than one found no archive and created one
  for (int round = 0; round < rounds && !testing::Test::HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove(dir / "arch.lpk");
    e2e::WriteFile(dir / "two.rpl", two);
    const pid_t a =
        hostile::StartProgram(e2e::Lappak(), {"arch", "one"}, dir, {}, logs / "a.txt", environment);
    const pid_t b = hostile::StartProgram(e2e::Lappak(), {"-m", "arch", "two"}, dir, {},
                                          logs / "b.txt", environment);
    const pid_t c = hostile::StartProgram(Lpk(), {"add", "-q", "arch.lpk", "three.rpl"}, dir, {},
                                          logs / "c.txt", environment);
    const int a_status = hostile::WaitForProgram(a);
    const int b_status = hostile::WaitForProgram(b);
    const int c_status = hostile::WaitForProgram(c);
    const std::string a_output = OutputOf(logs / "a.txt");
    const std::string b_output = OutputOf(logs / "b.txt");
    EXPECT_TRUE(WIFEXITED(a_status) && WEXITSTATUS(a_status) == 0) << a_output;
    EXPECT_TRUE(WIFEXITED(b_status) && WEXITSTATUS(b_status) == 0) << b_output;
    EXPECT_TRUE(WIFEXITED(c_status) && WEXITSTATUS(c_status) == 0) << OutputOf(logs / "c.txt");
    const char creating[] = "Creating arch.lpk...";
    if (a_output.find(creating) != std::string::npos &&
        b_output.find(creating) != std::string::npos) {
      ++raced;
    }
    std::vector<std::string> stored = StoredNames(dir / "arch.lpk");
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::string>{"one.rpl", "three.rpl", "two.rpl"}));
    // Moved in: gone from the folder exactly when it is stored.
    EXPECT_EQ(fs::exists(dir / "two.rpl"),
              std::find(stored.begin(), stored.end(), "two.rpl") == stored.end());
    EXPECT_EQ(hostile::TempFilesIn(dir), std::vector<std::string>{});
  }
  // Else the creators never met, and the turns were never needed.
  EXPECT_GT(raced, 0);
}

TEST(FileSystems, CreatorsWithoutLinksTakeTurnsAndLoseNothing) {
  e2e::TempDir dir;
  RaceCreators(dir.path, PoorFileSystem(2000), 200);
}

// Waits until the update's rename has taken the name away.
void AwaitGap(const fs::path& archive) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fs::exists(archive) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_FALSE(fs::exists(archive)) << "the update's rename left no gap";
}

// Every program started ends with success.
void ExpectEachSucceeds(const std::vector<std::pair<pid_t, std::string>>& started,
                        const fs::path& logs) {
  for (const auto& [pid, log] : started) {
    const int status = hostile::WaitForProgram(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << log << ": " << OutputOf(logs / log);
  }
}

// While an update's rename over the archive leaves its name missing (for
// long, here), a creator that comes then waits and merges rather than
// placing a new archive that the rename then replaces; a delete waits and
// deletes, and a list lists, rather than finding no archive.
TEST(FileSystems, AnArchiveHalfReplacedIsNeitherFreeNorMissing) {
  e2e::TempDir place;
  const fs::path dir = place.path;
  e2e::TempDir logs;
  for (int i = 1; i <= 3; ++i) {
    e2e::WriteFile(dir / ("r" + std::to_string(i) + ".rpl"), hostile::MakeReplay(95 + i, 2, 3000));
  }
  ASSERT_EQ(::Run(e2e::Lappak(), {"arch", "r1"}, dir, PoorFileSystem(), logs / "made.txt").status,
            0);
  const pid_t updater = hostile::StartProgram(Lpk(), {"add", "-q", "arch.lpk", "r2.rpl"}, dir, {},
                                              logs / "updater.txt", PoorFileSystem(0, 500000));
  AwaitGap(dir / "arch.lpk");
  if (testing::Test::HasFatalFailure()) return;
  const pid_t creator = hostile::StartProgram(e2e::Lappak(), {"arch", "r3"}, dir, {},
                                              logs / "creator.txt", PoorFileSystem());
  const pid_t deleter = hostile::StartProgram(Lpk(), {"delete", "arch.lpk", "r1.rpl"}, dir, {},
                                              logs / "deleter.txt", PoorFileSystem());
  const pid_t lister = hostile::StartProgram(Lpk(), {"list", "arch.lpk"}, dir, {},
                                             logs / "lister.txt", PoorFileSystem());
  ExpectEachSucceeds({{updater, "updater.txt"},
                      {creator, "creator.txt"},
                      {deleter, "deleter.txt"},
                      {lister, "lister.txt"}},
                     logs.path);
  std::vector<std::string> stored = StoredNames(dir / "arch.lpk");
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<std::string>{"r2.rpl", "r3.rpl"}));
  EXPECT_EQ(hostile::TempFilesIn(dir), std::vector<std::string>{});
}

// The same for an archive reached through a link from another folder: the
// link leads nowhere while the file it leads to is half replaced.
TEST(FileSystems, AnArchiveHalfReplacedIsNotMissingThroughALink) {
  e2e::TempDir place;
  const fs::path dir = place.path;
  e2e::TempDir logs;
  fs::create_directory(dir / "store");
  for (int i = 1; i <= 2; ++i) {
    e2e::WriteFile(dir / ("r" + std::to_string(i) + ".rpl"), hostile::MakeReplay(95 + i, 2, 3000));
  }
  ASSERT_EQ(
      ::Run(e2e::Lappak(), {"store/arch", "r1"}, dir, PoorFileSystem(), logs / "made.txt").status,
      0);
  fs::create_symlink("store/arch.lpk", dir / "link.lpk");
  const pid_t updater = hostile::StartProgram(Lpk(), {"add", "-q", "link.lpk", "r2.rpl"}, dir, {},
                                              logs / "updater.txt", PoorFileSystem(0, 500000));
  AwaitGap(dir / "store" / "arch.lpk");
  if (testing::Test::HasFatalFailure()) return;
  const pid_t deleter = hostile::StartProgram(Lpk(), {"delete", "link.lpk", "r1.rpl"}, dir, {},
                                              logs / "deleter.txt", PoorFileSystem());
  const pid_t lister = hostile::StartProgram(Lpk(), {"list", "link.lpk"}, dir, {},
                                             logs / "lister.txt", PoorFileSystem());
  ExpectEachSucceeds({{updater, "updater.txt"}, {deleter, "deleter.txt"}, {lister, "lister.txt"}},
                     logs.path);
  EXPECT_TRUE(fs::is_symlink(dir / "link.lpk"));
  EXPECT_EQ(StoredNames(dir / "store" / "arch.lpk"), std::vector<std::string>{"r2.rpl"});
  EXPECT_EQ(hostile::TempFilesIn(dir / "store"), std::vector<std::string>{});
}

TEST(FileSystems, CreatorsOnAFatStickTakeTurnsAndLoseNothing) {
  FatStick stick;
  if (stick.path.empty()) GTEST_SKIP() << "no FAT file system: " << stick.why_not;
  RaceCreators(stick.path, {}, 100);
}

// The classic programs remove an archive they empty; where it cannot be
// removed (another program holds it), they say so and the archive stays,
// emptied and whole, its extension block too.
TEST(FileSystems, AnEmptiedArchiveThatCannotBeRemovedStaysWhole) {
  for (const std::string& program : {e2e::Lappak(), e2e::Lapunpak()}) {
    SCOPED_TRACE(fs::path(program).filename().string());
    e2e::TempDir place;
    const fs::path dir = place.path;
    e2e::TempDir logs;
    e2e::WriteFile(dir / "r1.rpl", hostile::MakeReplay(99, 2, 3000));
    ASSERT_EQ(::Run(Lpk(), {"add", "-q", "arch.lpk", "r1.rpl"}, dir, {}, logs / "made.txt").status,
              0);
    std::vector<std::string> environment = PoorFileSystem();
    environment.push_back("LPK_SHIM_KEEP_NAME=arch.lpk");
    Outcome emptied = ::Run(program, {"-d", "arch", "r1"}, dir, environment, logs / "emptied.txt");
    EXPECT_NE(emptied.status, 0) << emptied.output;
    ASSERT_TRUE(fs::exists(dir / "arch.lpk"));
    Outcome tested = ::Run(Lpk(), {"test", "arch.lpk"}, dir, {}, logs / "tested.txt");
    EXPECT_EQ(tested.status, 0) << tested.output;
    EXPECT_EQ(StoredNames(dir / "arch.lpk"), std::vector<std::string>{});
    EXPECT_EQ(hostile::TempFilesIn(dir), std::vector<std::string>{});
  }
}

// The turn is a lock on the folder: a creator waits while another holds it,
// and goes on once the holder is killed, which leaves nothing behind that
// would keep creators out.
TEST(FileSystems, ACreatorWaitsForTheTurnAndAKilledHolderReleasesIt) {
  e2e::TempDir dir;
  e2e::TempDir logs;
  const Bytes replay = hostile::MakeReplay(94, 2, 3000);
  e2e::WriteFile(dir / "one.rpl", replay);
  int locked[2];
  ASSERT_EQ(pipe(locked), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    int folder = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    if (folder < 0 || flock(folder, LOCK_EX) != 0 || write(locked[1], "L", 1) != 1) _exit(1);
    for (;;) pause();
  }
  ASSERT_GT(holder, 0);
  close(locked[1]);
  char byte = 0;
  ASSERT_EQ(read(locked[0], &byte, 1), 1) << "the holder could not lock the folder";
  close(locked[0]);
  const pid_t creator = hostile::StartProgram(e2e::Lappak(), {"arch", "one"}, dir.path, {},
                                              logs / "log.txt", PoorFileSystem());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int status = 0;
  EXPECT_EQ(waitpid(creator, &status, WNOHANG), 0) << "placed while another held the turn";
  EXPECT_FALSE(fs::exists(dir / "arch.lpk"));
  kill(holder, SIGKILL);
  hostile::WaitForProgram(holder);
  status = hostile::WaitForProgram(creator);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << OutputOf(logs / "log.txt");
  EXPECT_EQ(StoredNames(dir / "arch.lpk"), std::vector<std::string>{"one.rpl"});
}

}  // namespace
