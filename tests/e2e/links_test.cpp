// Symbolic links in the way: at an extraction's target name, as the target
// folder, and as the archive's name. Nothing is ever written where a link
// at a target name points; an archive reached through a link is changed
// where it lives and the link stays.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

void Generate(const fs::path& path, int seed) {
  GenerateReplay(path, {"--seed", std::to_string(seed), "--cars", "6", "--frames", "80"});
}

// Only the lower-case names of the archive's entries, in any order.
std::vector<std::string> ExtractedNames(const fs::path& dir, const std::string& archive) {
  fs::path check = dir / "check";
  fs::remove_all(check);
  fs::create_directories(check);
  RunResult run = RunProgram(Lapunpak(), {archive, "check/"}, dir);
  EXPECT_EQ(run.status, 0) << run.output;
  std::vector<std::string> names = ListDirectory(check);
  fs::remove_all(check);
  return names;
}

struct LinkAtTarget {
  const char* title;
  const char* link_name;  // in out/, for the entry race1.rpl
  const char* points_to;  // relative to out/
  bool target_exists;     // the file the link points to is there
  bool target_empty;      // ... and empty
};

class LinkAtTargetTest : public testing::TestWithParam<LinkAtTarget> {};

// Answered No, the link and what it points to stay; answered Yes, the link
// itself gives way to the replay and what it points to stays as it was.
TEST_P(LinkAtTargetTest, IsAskedAboutAndReplacedItselfOnYes) {
  const LinkAtTarget& row = GetParam();
  TempDir dir;
  Generate(dir / "race1.rpl", 1);
  ASSERT_EQ(RunProgram(Lappak(), {"arch", "race1"}, dir.path).status, 0);
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "elsewhere");
  const fs::path outside = dir / "elsewhere" / "victim.rpl";
  const Bytes outside_bytes = row.target_empty ? Bytes() : Bytes{'k', 'e', 'e', 'p'};
  if (row.target_exists) WriteFile(outside, outside_bytes);
  fs::create_symlink(row.points_to, dir / "out" / row.link_name);

  for (const char* answer : {"n", "y"}) {
    SCOPED_TRACE(std::string(row.title) + ", answer " + answer);
    RunResult run = RunProgram(Lapunpak(), {"arch", "out/"}, dir.path, answer);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("race1.rpl exists.  Overwrite (Yes/No/All) ? "), std::string::npos)
        << run.output;
    EXPECT_EQ(fs::exists(outside), row.target_exists);
    if (row.target_exists) {
      EXPECT_TRUE(ReadFile(outside) == outside_bytes);
    }
    EXPECT_EQ(ListDirectory(dir / "elsewhere"), row.target_exists
                                                    ? std::vector<std::string>{"victim.rpl"}
                                                    : std::vector<std::string>{});
    EXPECT_EQ(ListDirectory(dir / "out"), std::vector<std::string>{row.link_name});
  }
  const fs::path replaced = dir / "out" / row.link_name;
  EXPECT_FALSE(fs::is_symlink(replaced));
  EXPECT_TRUE(ReadFile(replaced) == ReadFile(dir / "race1.rpl"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LinkAtTargetTest,
    testing::Values(
        LinkAtTarget{"dangling", "race1.rpl", "../elsewhere/victim.rpl", false, false},
        LinkAtTarget{"to a file outside", "race1.rpl", "../elsewhere/victim.rpl", true, false},
        LinkAtTarget{"to an empty file", "race1.rpl", "../elsewhere/victim.rpl", true, true},
        LinkAtTarget{"found in another case", "RACE1.RPL", "../elsewhere/victim.rpl", true, false}),
    [](const testing::TestParamInfo<LinkAtTarget>& info) {
      std::string name = info.param.title;
      for (char& c : name) {
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST(Links, ATargetFolderThatIsALinkIsUsedAsAFolder) {
  TempDir dir;
  Generate(dir / "race1.rpl", 1);
  ASSERT_EQ(RunProgram(Lappak(), {"arch", "race1"}, dir.path).status, 0);
  fs::create_directories(dir / "real");
  fs::create_directory_symlink("real", dir / "out");
  RunResult run = RunProgram(Lapunpak(), {"arch", "out/"}, dir.path);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(fs::is_symlink(dir / "out"));
  EXPECT_EQ(ListDirectory(dir / "real"), std::vector<std::string>{"race1.rpl"});
  EXPECT_TRUE(ReadFile(dir / "real" / "race1.rpl") == ReadFile(dir / "race1.rpl"));
}

// Adding and both deletes through a link to an archive in another folder:
// the real archive changes, the link stays a link to it, and no temporary
// file is left in either folder.
TEST(Links, AnArchiveReachedThroughALinkIsChangedWhereItLives) {
  TempDir dir;
  for (int i = 1; i <= 3; ++i) Generate(dir / ("r" + std::to_string(i) + ".rpl"), i);
  fs::create_directories(dir / "store");
  ASSERT_EQ(RunProgram(Lappak(), {"store/arch", "r1"}, dir.path).status, 0);
  fs::create_symlink("store/arch.lpk", dir / "arch.lpk");

  struct Step {
    bool unpacker;
    std::vector<std::string> args;
    std::vector<std::string> entries;
  };
  const Step steps[] = {
      {false, {"-a", "arch", "r2", "r3"}, {"r1.rpl", "r2.rpl", "r3.rpl"}},
      {false, {"-d", "arch", "r1"}, {"r2.rpl", "r3.rpl"}},
      {true, {"-d", "arch", "r2"}, {"r3.rpl"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.args[0]);
    RunResult run = RunProgram(step.unpacker ? Lapunpak() : Lappak(), step.args, dir.path);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(fs::is_symlink(dir / "arch.lpk"));
    EXPECT_EQ(fs::read_symlink(dir / "arch.lpk"), fs::path("store/arch.lpk"));
    EXPECT_EQ(ExtractedNames(dir.path, "store/arch"), step.entries);
    EXPECT_EQ(ListDirectory(dir / "store"), std::vector<std::string>{"arch.lpk"});
    EXPECT_EQ(ListDirectory(dir.path),
              (std::vector<std::string>{"arch.lpk", "r1.rpl", "r2.rpl", "r3.rpl", "store"}));
  }
}

}  // namespace
}  // namespace e2e
