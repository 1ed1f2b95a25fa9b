/*
 * Checks wildcard matching, the splitting and joining of paths, and the search for a file whose
 * name is spelled in another case. The plain string rules are tested by calling them directly. The
 * case search runs against FakeTree, a set of paths in memory: ResolvePathCaseTest passes the
 * tree's address as the context of a DirectoryAccess, and the callbacks FakeExists and FakeFind
 * answer from it. Both callbacks count their calls in the tree, so a test can check how much a
 * search costs as well as what it returns.
 */
#include "platform/path_rules.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace lpk::host;

namespace {

struct WildcardCase {
  const char* name;
  const char* pattern;
  bool matches;
};

TEST(WildcardMatch, FollowsDosRules) {
  const WildcardCase cases[] = {
      {"race1.rpl", "*.*", true},
      {"README", "*.*", true},
      {"name.", "*.*", true},
      {"race1.rpl", "RACE1.RPL", true},
      {"Race1.Rpl", "race1.rpl", true},
      {"race1.rpl", "race2.rpl", false},
      {"race1.rpl", "*.rpl", true},
      {"race1.rpm", "*.rpl", false},
      {"race1.rpl", "r*.rpl", true},
      {"track.rpl", "r*.rpl", false},
      // "*" ends the comparison of its part: what follows it is never looked at.
      {"rabbit.rpl", "r*t.rpl", true},
      {"rabbix.rpl", "r*t.rpl", true},
      {"race1.rpl", "race?.rpl", true},
      {"race.rpl", "race?.rpl", true},
      {"race12.rpl", "race?.rpl", false},
      {"race.rpl", "race??.rpl", true},
      {"rce1.rpl", "r?ce1.rpl", false},
      {"race1.rp", "race1.rp?", true},
      {"race1", "race1.???", true},
      {"race1.rpl", "race1", false},
      {"race1", "race1", true},
      {"race1", "*", true},
      {"race1.rpl", "*", false},
      {"README", "*.rpl", false},
      {"README", "read*", true},
      // The last "." splits: the rest of a longer name is its base part.
      {"a.b.rpl", "a.b.*", true},
      {"a.b.rpl", "a*.rpl", true},
      {"a.b.rpl", "a.*", false},
      {"", "*.*", true},
      {"x", "", false},
  };
  for (const WildcardCase& c : cases) {
    EXPECT_EQ(WildcardMatch(c.name, c.pattern), c.matches)
        << "name \"" << c.name << "\" pattern \"" << c.pattern << "\"";
  }
}

TEST(WildcardMatch, IgnoresOnlyAsciiCase) {
  EXPECT_TRUE(WildcardMatch("\xc3\xa9t\xc3\xa9.rpl", "\xc3\xa9T\xc3\xa9.RPL"));
  // In UTF-8 these are a small and a capital e with acute, whose second bytes differ by 0x20 just
  // as ASCII letters do. They must still count as different.
  EXPECT_FALSE(WildcardMatch("\xc3\xa9t\xc3\xa9.rpl", "\xc3\x89t\xc3\xa9.rpl"));
  EXPECT_FALSE(WildcardMatch("[.rpl", "{.rpl"));  // '[' and '{' differ by the case bit
}

TEST(PathWithSlashes, TurnsBackslashesIntoSlashes) {
  EXPECT_EQ(PathWithSlashes(".\\"), "./");
  EXPECT_EQ(PathWithSlashes("c:\\games\\race1.rpl"), "c:/games/race1.rpl");
  EXPECT_EQ(PathWithSlashes("a/b\\c"), "a/b/c");
  EXPECT_EQ(PathWithSlashes("c:race1.rpl"), "c:race1.rpl");
}

TEST(SplitFinalComponent, KeepsTheSeparatorWithTheDirectory) {
  std::string directory, name;
  SplitFinalComponent("replays/r*.rpl", "/", &directory, &name);
  EXPECT_EQ(directory, "replays/");
  EXPECT_EQ(name, "r*.rpl");
  SplitFinalComponent("*.rpl", "/", &directory, &name);
  EXPECT_EQ(directory, "");
  EXPECT_EQ(name, "*.rpl");
  // The set of separators passed in decides the split: with ":" in it the drive prefix goes to the
  // directory, and without it the prefix stays in the name, as the last call shows.
  SplitFinalComponent("c:*.rpl", "\\/:", &directory, &name);
  EXPECT_EQ(directory, "c:");
  EXPECT_EQ(name, "*.rpl");
  SplitFinalComponent("c:*.rpl", "/", &directory, &name);
  EXPECT_EQ(directory, "");
  EXPECT_EQ(name, "c:*.rpl");
}

TEST(JoinDirectory, AddsASeparatorOnlyWhereNeeded) {
  EXPECT_EQ(JoinDirectory("", "t1", '/'), "t1");
  EXPECT_EQ(JoinDirectory("dir", "t1", '/'), "dir/t1");
  EXPECT_EQ(JoinDirectory("dir/", "t1", '/'), "dir/t1");
  // A backslash or a drive colon at the end already separates, whatever separator the caller
  // prefers.
  EXPECT_EQ(JoinDirectory("dir\\", "t1", '/'), "dir\\t1");
  EXPECT_EQ(JoinDirectory("c:", "t1", '\\'), "c:t1");
}

// A file system held in memory: every path that exists, written without
// "." or ".." components and without a trailing "/".
struct FakeTree {
  std::set<std::string> paths;
  int listings = 0;
  int questions = 0;  // whether a path exists
};

// The path in the form the tree holds it: "." and ".." applied, empty
// components dropped, "" for the current directory.
std::string Normalized(const std::string& path) {
  std::vector<std::string> parts;
  size_t at = 0;
  // The bound is inclusive, so an empty path or one ending in "/" gives one last empty part, which
  // is dropped. "a/./b/../c" becomes "a/c", and a ".." with nothing before it is ignored.
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string joined = (!path.empty() && path[0] == '/') ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) joined += (i > 0 ? "/" : "") + parts[i];
  return joined;
}

// The current directory and the root exist without being in the set, so a tree need not list them.
bool FakeExistsUncounted(void* context, const std::string& path) {
  const FakeTree& tree = *static_cast<FakeTree*>(context);
  std::string key = Normalized(path);
  return key.empty() || key == "/" || tree.paths.count(key) > 0;
}

bool FakeExists(void* context, const std::string& path) {
  ++static_cast<FakeTree*>(context)->questions;
  return FakeExistsUncounted(context, path);
}

bool FakeFind(void* context, const std::string& directory, const std::string& name,
              std::string* match) {
  FakeTree& tree = *static_cast<FakeTree*>(context);
  // Counted before the folder is checked, so a listing of a missing folder counts too. The check
  // itself uses the uncounted form and adds no question.
  ++tree.listings;
  if (!FakeExistsUncounted(context, directory)) return false;
  std::string prefix = Normalized(directory);
  // The added slash keeps "Games" from also taking in the entries of a folder named "Games2".
  if (!prefix.empty() && prefix != "/") prefix += '/';
  FolderIndex index;
  for (const std::string& path : tree.paths) {
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest = path.substr(prefix.size());
    // Only direct children count: under "Games/" the path "Games/Replays/x" leaves "Replays/x",
    // which still has a slash and is skipped.
    if (!rest.empty() && rest.find('/') == std::string::npos) FolderIndexAdd(&index, rest);
  }
  *match = FolderIndexFind(index, name);
  // True means that the folder could be listed; a name not found in it shows as an empty match.
  return true;
}

class ResolvePathCaseTest : public ::testing::Test {
 protected:
  DirectoryAccess Access() {
    DirectoryAccess access;
    access.context = &tree_;
    access.exists = FakeExists;
    access.find = FakeFind;
    return access;
  }
  std::string Resolve(const std::string& path) { return ResolvePathCase(path, Access()); }
  std::string ResolveMissing(const std::string& path) {
    return ResolveMissingPathCase(path, Access());
  }
  FakeTree tree_;
};

TEST_F(ResolvePathCaseTest, KeepsAnExistingPathWithoutListing) {
  // "Race1.Rpl" comes first in byte order, yet the spelling asked for exists and therefore wins.
  tree_.paths = {"Race1.Rpl", "race1.rpl"};
  EXPECT_EQ(Resolve("race1.rpl"), "race1.rpl");
  EXPECT_EQ(tree_.listings, 0);
}

TEST_F(ResolvePathCaseTest, PicksTheFirstSpellingInByteOrder) {
  // Capitals sort before small letters in ASCII, so "Race1.Rpl" precedes both "rACE1.rpl" and
  // "race1.rpl". "race10.rpl" is another name and must not be picked.
  tree_.paths = {"race1.rpl", "Race1.Rpl", "rACE1.rpl", "race10.rpl"};
  EXPECT_EQ(Resolve("RACE1.RPL"), "Race1.Rpl");
}

TEST_F(ResolvePathCaseTest, ResolvesEveryComponent) {
  tree_.paths = {"Games", "Games/Replays", "Games/Replays/RACE1.RPL", "/abs", "/abs/Dir"};
  EXPECT_EQ(Resolve("games/REPLAYS/race1.rpl"), "Games/Replays/RACE1.RPL");
  // Only names are replaced: the leading "./", the doubled slash and the trailing one stay as
  // written.
  EXPECT_EQ(Resolve("./games//replays/"), "./Games//Replays/");
  EXPECT_EQ(Resolve("/ABS/dir"), "/abs/Dir");
  EXPECT_EQ(Resolve("games/../GAMES/replays"), "Games/../Games/Replays");
}

TEST_F(ResolvePathCaseTest, KeepsTheRestAsWrittenFromTheFirstUnknownComponent) {
  tree_.paths = {"Games", "Games/Replays"};
  EXPECT_EQ(Resolve("games/replays/New1.rpl"), "Games/Replays/New1.rpl");
  EXPECT_EQ(Resolve("games/Missing/REPLAYS/x"), "Games/Missing/REPLAYS/x");
  EXPECT_EQ(Resolve("nothing"), "nothing");
  EXPECT_EQ(Resolve(""), "");
}

// A path known to be missing is not asked about again: where its folder
// exists as written, the folder's listing alone resolves the final name;
// elsewhere every component is resolved as before.
TEST_F(ResolvePathCaseTest, ResolvesAMissingPathWithoutAskingAboutItAgain) {
  tree_.paths = {"Games", "Games/RACE1.RPL", "top.rpl"};
  struct Case {
    const char* path;
    const char* resolved;
    int questions;
    int listings;
  } cases[] = {
      {"Games/race1.rpl", "Games/RACE1.RPL", 0, 1},
      {"Games/new.rpl", "Games/new.rpl", 0, 1},
      {"TOP.RPL", "top.rpl", 0, 1},
      {"games/race1.rpl", "Games/RACE1.RPL", 2, 3},
      {"Games/", "Games/", 1, 0},
      {"missing/x.rpl", "missing/x.rpl", 1, 2},
  };
  for (const Case& c : cases) {
    // The counters start from zero for each row, since the expected numbers are for one call.
    tree_.questions = 0;
    tree_.listings = 0;
    EXPECT_EQ(ResolveMissing(c.path), c.resolved) << c.path;
    EXPECT_EQ(tree_.questions, c.questions) << c.path;
    EXPECT_EQ(tree_.listings, c.listings) << c.path;
  }
}

TEST_F(ResolvePathCaseTest, TreatsADrivePrefixAsPartOfAName) {
  tree_.paths = {"C:", "C:/race1.rpl"};
  EXPECT_EQ(Resolve("c:/RACE1.RPL"), "C:/race1.rpl");
  // Without a slash the whole text is one name, and no entry of the tree folds to it.
  EXPECT_EQ(Resolve("c:race1.rpl"), "c:race1.rpl");
}

TEST(FolderIndex, FindsTheFirstSpellingAndFollowsAddsAndRemovals) {
  // All three ASCII spellings fold to one key. Each removal uncovers the next in byte order:
  // "RACE1.RPL", then "Race1.Rpl", then "race1.rpl".
  FolderIndex index;
  for (const char* name : {"race1.rpl", "Race1.Rpl", "RACE1.RPL", "\xc3\x9c.rpl"}) {
    FolderIndexAdd(&index, name);
  }
  FolderIndexAdd(&index, "Race1.Rpl");  // a name already there is not added twice
  EXPECT_EQ(FolderIndexFind(index, "race1.RPL"), "RACE1.RPL");
  // Only ASCII letters fold: a non-ASCII byte must be equal.
  EXPECT_EQ(FolderIndexFind(index, "\xc3\x9c.RPL"), "\xc3\x9c.rpl");
  EXPECT_EQ(FolderIndexFind(index, "\xc3\xbc.rpl"), "");
  FolderIndexRemove(&index, "RACE1.RPL");
  EXPECT_EQ(FolderIndexFind(index, "RACE1.rpl"), "Race1.Rpl");
  FolderIndexRemove(&index, "Race1.Rpl");
  // Removing a name that is not there must leave the others alone.
  FolderIndexRemove(&index, "nothere.rpl");
  EXPECT_EQ(FolderIndexFind(index, "RACE1.rpl"), "race1.rpl");
  FolderIndexRemove(&index, "race1.rpl");
  EXPECT_EQ(FolderIndexFind(index, "race1.rpl"), "");
  // When its last spelling goes, the key itself must go too, not stay behind with an empty list.
  EXPECT_TRUE(index.by_folded_name.count("race1.rpl") == 0);
}

}  // namespace
