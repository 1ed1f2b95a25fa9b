/*
 * Takes host paths apart, puts them together again, completes a missing extension and derives the
 * eight-three name an entry is stored under. Splitting and merging leave the length and case of a
 * path alone, while the cut to eight and three bytes and the change to lower case belong to the
 * stored name. The tests share no state; the split cases sit in a table at file level, the others
 * beside their test.
 */
#include "lpk/names.h"

#include <gtest/gtest.h>

namespace {

using namespace lpk::core;

struct SplitCase {
  const char* path;
  const char* drive;
  const char* directory;
  const char* name;
  const char* extension;
};

// The drive keeps its colon, the directory its last separator and the extension its dot, so the
// four parts joined give the path back, except for leading blanks, which are dropped.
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

// A dot counts as the start of the extension when it is the last one in the file name: "a.b.rpl"
// splits before ".rpl", and the dot in "dir.v2/name" belongs to the directory.
TEST(SplitPath, SplitsIntoDriveDirectoryNameAndExtension) {
  for (const SplitCase& c : kSplitCases) {
    PathParts parts = SplitPath(c.path);
    EXPECT_EQ(parts.drive, c.drive) << c.path;
    EXPECT_EQ(parts.directory, c.directory) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
    EXPECT_EQ(parts.extension, c.extension) << c.path;
  }
}

// A colon, a closing backslash and a dot are added where the part lacks them. No leading separator
// is added, so "c" and "replays" give the relative "c:replays\". Empty parts add nothing, not even
// a separator.
TEST(MergePath, AddsTheMissingSeparators) {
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

// A path without an extension gets ".rpl" before it is stored, and drive and folders are dropped.
// Widths count bytes, not characters.
TEST(StoredNameFor, CutsToEightAndThreeInLowerCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"verylongname.rpl", "verylong.rpl"},
      {"a/b/race1.replay", "race1.rep"},
      {"RACE1.RPL", "race1.rpl"},
      {"C:\\REPLAYS\\Race1", "race1.rpl"},
      {"race1", "race1.rpl"},
      // Never cut inside a UTF-8 sequence: a part may come out shorter.
      {"rennen_\xc3\xbc"
       "ber.rpl",
       "rennen_.rpl"},  // a 2-byte sequence at bytes 8-9
      {"abcdef\xe2\x82\xac"
       "x.rpl",
       "abcdef.rpl"},  // a 3-byte one at bytes 7-9
      {"a\xf0\x9f\x8f\x81"
       "bcdef.rpl",
       "a\xf0\x9f\x8f\x81"
       "bcd.rpl"},  // ends on a boundary
      {"\xc3\xbc"
       "bersee.rpl",
       "\xc3\xbc"
       "bersee.rpl"},  // 8 bytes: whole
      {"race.r\xc3\xa9s", "race.r\xc3\xa9"},
      {"race.rp\xc3\xa9", "race.rp"},
      // Bytes that are not UTF-8 are cut where the width ends.
      {"abcdefg\xfc\xfc.rpl", "abcdefg\xfc.rpl"},
  };
  for (const auto& [path, stored] : cases) EXPECT_EQ(StoredNameFor(path), stored) << path;
}

// Case does not matter here, since storing lowers it anyway. The widths are in bytes: the two-byte
// first letter plus "bersee" makes exactly eight, and one more letter is too many.
TEST(FitsStoredName, OnlyNamesOfAtMostEightAndThree) {
  const std::pair<const char*, bool> cases[] = {
      {"abcdefgh.rpl", true},
      {"ABCDEFGH.RPL", true},
      {"race1", true},
      {"abcdefghi.rpl", false},
      {"race1.repl", false},
      {"d/2026-12-20_monza_final.rpl", false},
      {"\xc3\xbc"
       "bersee.rpl",
       true},
      {"\xc3\xbc"
       "berseen.rpl",
       false},
      {"season.2024.rpl", false},
  };
  for (const auto& [path, fits] : cases) EXPECT_EQ(FitsStoredName(path), fits) << path;
}

}  // namespace
