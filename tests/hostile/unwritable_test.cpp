// The commands that change an archive, and extraction, in places where the
// writes cannot succeed: a file system that is nearly full, and a directory
// that cannot be written. Each must end with an "ERROR : " message and
// status 1, leave the archive and the replays as they were, and leave
// nothing behind.
//
// The small file system is a tmpfs mounted by the test, which needs root;
// without root those tests are skipped with a message. The read-only place
// is a directory of mode 0555, or for root (who ignores permissions) the
// tmpfs remounted read-only.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"
#include "tests/hostile/hostile_util.h"

namespace {

namespace fs = std::filesystem;
using e2e::Bytes;

// A tmpfs of a given size on a fresh directory, unmounted at the end.
struct SmallDisk {
  fs::path path;
  bool mounted = false;
  std::string why_not;

  explicit SmallDisk(size_t bytes) {
    if (geteuid() != 0) {
      why_not = "not running as root: no tmpfs can be mounted";
      return;
    }
    std::string pattern = (fs::temp_directory_path() / "lappak-disk-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      why_not = "no directory for the mount point";
      return;
    }
    path = pattern;
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_not = std::string("mounting a tmpfs failed: ") + std::strerror(errno);
      return;
    }
    mounted = true;
  }
  ~SmallDisk() {
    if (mounted && umount2(path.c_str(), 0) != 0) umount2(path.c_str(), MNT_DETACH);
    if (!path.empty()) rmdir(path.c_str());
  }
  bool MakeReadOnly() {
    return mount("tmpfs", path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  int64_t FreeBytes() const {
    struct statvfs info {};
    if (statvfs(path.c_str(), &info) != 0) return -1;
    return int64_t(info.f_bavail) * int64_t(info.f_frsize);
  }
};

// The replays of the tests, outside the place under test: two stored in the
// archive, one new.
struct Replays {
  e2e::TempDir dir;
  Bytes one = hostile::MakeReplay(11, 8, 150000);
  Bytes two = hostile::MakeReplay(12, 8, 150000);
  // Larger than the packer's output buffer, so that a full disk is met
  // while it is being packed.
  Bytes fresh = hostile::MakeReplay(13, 8, 1200000);
  Replays() {
    e2e::WriteFile(dir / "one.rpl", one);
    e2e::WriteFile(dir / "two.rpl", two);
    e2e::WriteFile(dir / "new.rpl", fresh);
  }
};

// Packs one.rpl and two.rpl into place/arch.lpk.
void MakeArchive(const Replays& replays, const fs::path& place) {
  e2e::RunResult run =
      e2e::RunProgram(e2e::Lappak(),
                      {"-a", (place / "arch").string(), (replays.dir / "one.rpl").string(),
                       (replays.dir / "two.rpl").string()},
                      replays.dir.path);
  ASSERT_EQ(run.status, 0) << run.output;
}

struct Command {
  const char* title;
  bool unpacker;
  bool grows;  // needs room for the archive and a new replay
  std::vector<std::string> (*args)(const fs::path& place, const fs::path& replays);
};

const Command kCommands[] = {
    {"add a new replay", false, true,
     [](const fs::path& p, const fs::path& r) -> std::vector<std::string> {
       return {"-a", (p / "arch").string(), (r / "new.rpl").string()};
     }},
    {"update a stored replay", false, false,
     [](const fs::path& p, const fs::path& r) -> std::vector<std::string> {
       return {"-a", (p / "arch").string(), (r / "one.rpl").string()};
     }},
    {"move a replay in", false, true,
     [](const fs::path& p, const fs::path& r) -> std::vector<std::string> {
       return {"-m", (p / "arch").string(), (r / "new.rpl").string()};
     }},
    {"create a new archive", false, false,
     [](const fs::path& p, const fs::path& r) -> std::vector<std::string> {
       return {"-a", (p / "fresh").string(), (r / "new.rpl").string()};
     }},
    {"delete (packer)", false, false,
     [](const fs::path& p, const fs::path&) -> std::vector<std::string> {
       return {"-d", (p / "arch").string(), "one"};
     }},
    {"delete (unpacker)", true, false,
     [](const fs::path& p, const fs::path&) -> std::vector<std::string> {
       return {"-d", (p / "arch").string(), "one"};
     }},
};

// Runs every command against the archive in place and checks that each
// failed cleanly (with only_growing, the commands that need more room than
// the archive holds now).
void EveryCommandFailsCleanly(const Replays& replays, const fs::path& place, const char* where,
                              bool only_growing = false) {
  for (const Command& command : kCommands) {
    if (only_growing && !command.grows) continue;
    SCOPED_TRACE(command.title);
    const hostile::Tree place_before = hostile::Snapshot(place);
    const hostile::Tree replays_before = hostile::Snapshot(replays.dir.path);
    e2e::RunResult run = e2e::RunProgram(command.unpacker ? e2e::Lapunpak() : e2e::Lappak(),
                                         command.args(place, replays.dir.path), replays.dir.path);
    EXPECT_EQ(run.status, 1) << run.output;
    size_t error = run.output.find("ERROR : ");
    EXPECT_NE(error, std::string::npos) << run.output;
    EXPECT_EQ(hostile::Differences(place_before, hostile::Snapshot(place)),
              std::vector<std::string>{})
        << run.output;
    EXPECT_EQ(hostile::Differences(replays_before, hostile::Snapshot(replays.dir.path)),
              std::vector<std::string>{})
        << run.output;
    if (error != std::string::npos) {
      std::printf("| %s | %s | %d | %s |\n", where, command.title, run.status,
                  run.output.substr(error, run.output.find('\n', error) - error).c_str());
    }
  }
}

// Extraction into the place: an error, the archive untouched, and nothing
// but (on a full disk) the partly written replay of the entry that failed.
void ExtractFails(const fs::path& archive_dir, const fs::path& target, const char* where,
                  size_t allowed_new_files) {
  const hostile::Tree before = hostile::Snapshot(target);
  const Bytes archive = e2e::ReadFile(archive_dir / "arch.lpk");
  e2e::RunResult run = e2e::RunProgram(
      e2e::Lapunpak(), {"-e", (archive_dir / "arch").string(), target.string() + "/"}, archive_dir);
  EXPECT_EQ(run.status, 1) << run.output;
  size_t error = run.output.find("ERROR : ");
  ASSERT_NE(error, std::string::npos) << run.output;
  EXPECT_EQ(e2e::ReadFile(archive_dir / "arch.lpk"), archive);
  EXPECT_LE(hostile::Differences(before, hostile::Snapshot(target)).size(), allowed_new_files)
      << run.output;
  std::printf("| %s | extract | %d | %s |\n", where, run.status,
              run.output.substr(error, run.output.find('\n', error) - error).c_str());
}

TEST(NearlyFullDisk, EveryChangingCommandFailsAndLeavesEverythingAsItWas) {
  SmallDisk disk(3 * 1024 * 1024);
  if (!disk.mounted) GTEST_SKIP() << "skipped: " << disk.why_not;
  Replays replays;
  MakeArchive(replays, disk.path);
  const int64_t archive_size = int64_t(fs::file_size(disk.path / "arch.lpk"));
  // Fill the disk up to a little less than any rewrite needs.
  const int64_t leave = archive_size / 4;
  const int64_t filler = disk.FreeBytes() - leave;
  ASSERT_GT(filler, 0);
  e2e::WriteFile(disk.path / "filler", Bytes(size_t(filler), 0x5A));
  ASSERT_LT(disk.FreeBytes(), archive_size / 2) << "the disk is not nearly full";

  EveryCommandFailsCleanly(replays, disk.path, "nearly full tmpfs");
}

// Room for a copy of the archive, but not for the new replay as well: the
// failure comes while the replay is being packed.
TEST(NearlyFullDisk, CommandsThatGrowTheArchiveFailWhilePacking) {
  SmallDisk disk(4 * 1024 * 1024);
  if (!disk.mounted) GTEST_SKIP() << "skipped: " << disk.why_not;
  Replays replays;
  MakeArchive(replays, disk.path);
  const int64_t archive_size = int64_t(fs::file_size(disk.path / "arch.lpk"));
  const int64_t filler = disk.FreeBytes() - archive_size - 32 * 1024;
  ASSERT_GT(filler, 0);
  e2e::WriteFile(disk.path / "filler", Bytes(size_t(filler), 0x5A));
  EveryCommandFailsCleanly(replays, disk.path, "tmpfs with room for one copy", true);
}

TEST(NearlyFullDisk, ExtractionStopsWithAnErrorAndKeepsTheArchive) {
  SmallDisk disk(1024 * 1024);
  if (!disk.mounted) GTEST_SKIP() << "skipped: " << disk.why_not;
  Replays replays;
  MakeArchive(replays, replays.dir.path);
  fs::create_directories(disk.path / "out");
  e2e::WriteFile(disk.path / "filler", Bytes(size_t(disk.FreeBytes() - 64 * 1024), 0x5A));
  // The replay that did not fit stays as far as it was written.
  ExtractFails(replays.dir.path, disk.path / "out", "nearly full tmpfs", 1);
}

// A place that cannot be written: for root a read-only tmpfs, otherwise a
// directory of mode 0555.
struct ReadOnlyPlace {
  std::unique_ptr<SmallDisk> disk;
  std::unique_ptr<e2e::TempDir> dir;
  fs::path path;
  std::string why_not;

  // Makes the place, lets fill put files in it, then takes away writing.
  template <typename Fill>
  explicit ReadOnlyPlace(Fill fill) {
    if (geteuid() == 0) {
      disk = std::make_unique<SmallDisk>(8 * 1024 * 1024);
      if (!disk->mounted) {
        why_not = disk->why_not;
        return;
      }
      path = disk->path;
      fill(path);
      if (!disk->MakeReadOnly())
        why_not = std::string("remounting read-only failed: ") + std::strerror(errno);
    } else {
      dir = std::make_unique<e2e::TempDir>();
      path = dir->path / "place";
      fs::create_directories(path);
      fill(path);
      chmod(path.c_str(), 0555);
    }
  }
};

TEST(ReadOnlyDirectory, EveryChangingCommandFailsAndLeavesEverythingAsItWas) {
  Replays replays;
  ReadOnlyPlace place([&](const fs::path& p) { MakeArchive(replays, p); });
  if (!place.why_not.empty()) GTEST_SKIP() << "skipped: " << place.why_not;
  EveryCommandFailsCleanly(replays, place.path,
                           place.disk ? "read-only tmpfs" : "directory of mode 0555");
}

TEST(ReadOnlyDirectory, ExtractionIntoItFailsWithUnableToCreate) {
  Replays replays;
  MakeArchive(replays, replays.dir.path);
  ReadOnlyPlace place([](const fs::path&) {});
  if (!place.why_not.empty()) GTEST_SKIP() << "skipped: " << place.why_not;
  ExtractFails(replays.dir.path, place.path,
               place.disk ? "read-only tmpfs" : "directory of mode 0555", 0);
}

}  // namespace
