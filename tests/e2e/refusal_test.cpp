// Replays that would not come back byte for byte are refused, loudly, and
// leave every file as it was.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> BreakKinds() {
  TempDir dir;
  RunResult listed = RunProgram(Rplgen(), {"--list-breaks"}, dir.path);
  EXPECT_EQ(listed.status, 0);
  std::vector<std::string> kinds;
  std::istringstream lines(listed.output);
  for (std::string line; std::getline(lines, line);) {
    std::string kind = line.substr(0, line.find(' '));
    if (!kind.empty()) kinds.push_back(kind);
  }
  return kinds;
}

TEST(Refusal, EveryBrokenConditionIsRefusedAndNothingChanges) {
  std::vector<std::string> kinds = BreakKinds();
  ASSERT_GE(kinds.size(), 15u);
  for (const std::string& kind : kinds) {
    TempDir dir;
    GenerateReplay(dir / "good.rpl", {"--seed", "3", "--cars", "6", "--frames", "60"});
    GenerateReplay(dir / "bad.rpl",
                   {"--seed", "4", "--cars", "6", "--frames", "60", "--break", kind});
    ASSERT_EQ(RunProgram(Lappak(), {"arch", "good"}, dir.path).status, 0);
    Bytes before = ReadFile(dir / "arch.lpk");
    Bytes bad = ReadFile(dir / "bad.rpl");

    RunResult update = RunProgram(Lappak(), {"-m", "arch", "good", "bad"}, dir.path);
    EXPECT_EQ(update.status, 1) << kind;
    EXPECT_NE(update.output.find("ERROR : bad.rpl would not come back unchanged: "),
              std::string::npos)
        << kind << update.output;
    EXPECT_EQ(update.output.find("Adding bad.rpl... Done."), std::string::npos) << kind;
    EXPECT_EQ(update.output.find("files deleted"), std::string::npos) << kind;
    EXPECT_EQ(ReadFile(dir / "arch.lpk"), before) << kind;
    EXPECT_EQ(ReadFile(dir / "bad.rpl"), bad) << kind;
    EXPECT_EQ(ListDirectory(dir.path),
              (std::vector<std::string>{"arch.lpk", "bad.rpl", "good.rpl"}))
        << kind;

    RunResult fresh = RunProgram(Lappak(), {"new", "bad"}, dir.path);
    EXPECT_EQ(fresh.status, 1) << kind;
    EXPECT_FALSE(fs::exists(dir / "new.lpk")) << kind;
  }
}

TEST(Refusal, GeneratedReplaysOfEveryProfileAreAccepted) {
  TempDir dir;
  const std::vector<std::vector<std::string>> replays = {
      {"--profile", "race", "--cars", "63", "--frames", "200", "--seed", "9"},
      {"--profile", "still", "--cars", "30", "--frames", "200", "--seed", "9"},
      {"--profile", "random", "--cars", "12", "--frames", "200", "--seed", "9"},
      {"--profile", "race", "--cars", "1", "--frames", "200", "--slot-adjust", "1"},
      {"--profile", "race", "--cars", "0", "--frames", "20", "--header-length", "32767"},
  };
  std::vector<std::string> args = {"arch"};
  for (size_t i = 0; i < replays.size(); ++i) {
    std::string name = "r" + std::to_string(i) + ".rpl";
    GenerateReplay(dir / name, replays[i]);
    args.push_back(name);
  }
  RunResult packed = RunProgram(Lappak(), args, dir.path);
  ASSERT_EQ(packed.status, 0) << packed.output;
  fs::create_directories(dir / "out");
  ASSERT_EQ(RunProgram(Lapunpak(), {"arch", "out/"}, dir.path).status, 0);
  for (size_t i = 0; i < replays.size(); ++i) {
    std::string name = "r" + std::to_string(i) + ".rpl";
    EXPECT_EQ(ReadFile(dir / "out" / name), ReadFile(dir / name)) << name;
  }
}

}  // namespace
}  // namespace e2e
