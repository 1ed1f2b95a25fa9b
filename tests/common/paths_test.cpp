/*
 * Checks the path helpers against exact results. A table of paths is split into drive, directory,
 * name and extension, and literal cases cover joining the parts, filling in an extension and
 * cutting to the stored form. The stored name cases pass SplitPath's result straight to
 * StoredName, so a change in splitting shows there too.
 */
#include "common/paths.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
  const char* path;
  const char* drive;
  const char* directory;
  const char* name;
  const char* extension;
};

// The last dot of the name starts the extension, and a dot in the directory does not count:
// a.b.rpl gives a.b and .rpl, dir.v2/name gives none. Leading blanks are dropped.
const SplitCase kSplitCases[] = {
    {"race1", "", "", "race1", ""},
    {"RACE1.RPL", "", "", "RACE1", ".RPL"},
    {"C:\\REPLAYS\\RACE1.RPL", "C:", "\\REPLAYS\\", "RACE1", ".RPL"},
    {"d:", "d:", "", "", ""},
    {"d:\\out\\", "d:", "\\out\\", "", ""},
    {"out/sub/", "", "out/sub/", "", ""},
    {"  lead.rpl", "", "", "lead", ".rpl"},
    {"dir.v2/name", "", "dir.v2/", "name", ""},
    {"a.b.rpl", "", "", "a.b", ".rpl"},
    // Host paths keep their full length; only stored names are cut.
    {"verylongname.replay", "", "", "verylongname", ".replay"},
    {"longarchivename", "", "", "longarchivename", ""},
};

TEST(SplitPath, SplitsIntoDriveDirectoryNameAndExtension) {
  for (const SplitCase& c : kSplitCases) {
    PathParts parts = SplitPath(c.path);
    EXPECT_EQ(parts.drive, c.drive) << c.path;
    EXPECT_EQ(parts.directory, c.directory) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
    EXPECT_EQ(parts.extension, c.extension) << c.path;
  }
}

TEST(MergePath, AddsTheMissingSeparators) {
  // The colon, the backslash and the dot are supplied where a part lacks them. Empty parts gain no
  // separator.
  EXPECT_EQ(MergePath({"c", "replays", "race1", "rpl"}), "c:replays\\race1.rpl");
  EXPECT_EQ(MergePath({"c:", "\\r\\", "race1", ".rpl"}), "c:\\r\\race1.rpl");
  EXPECT_EQ(MergePath({"", "out/", "x", ""}), "out/x");
  EXPECT_EQ(MergePath({"", "", "", ""}), "");
}

TEST(WithDefaultExtension, CompletesOnlyAMissingExtension) {
  EXPECT_EQ(WithDefaultExtension("arch", ".lpk"), "arch.lpk");
  EXPECT_EQ(WithDefaultExtension("arch.dat", ".lpk"), "arch.dat");
  EXPECT_EQ(WithDefaultExtension("longarchivename", ".lpk"), "longarchivename.lpk");
  EXPECT_EQ(WithDefaultExtension("dir.v2/arch", ".lpk"), "dir.v2/arch.lpk");
  EXPECT_EQ(WithDefaultExtension("-v", ".rpl"), "-v.rpl");
}

TEST(StoredName, CutsToEightAndThree) {
  EXPECT_EQ(StoredName(SplitPath("verylongname.rpl")), "verylong.rpl");
  EXPECT_EQ(StoredName(SplitPath("a/b/race1.replay")), "race1.rep");
  EXPECT_EQ(StoredName(SplitPath("RACE1.RPL")), "RACE1.RPL");
}

}  // namespace
