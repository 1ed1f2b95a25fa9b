// What lpk does on a terminal and only there: the progress bar, the
// overwrite question, and cat's refusal.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/lpkcli/lpk_runner.h"

namespace lpkcli_test {
namespace {

namespace fs = std::filesystem;
using e2e::Bytes;
using e2e::TempDir;

// Each test gets its own directory with two replays and an archive "a" that holds both.
class LpkTerminal : public testing::Test {
 protected:
  void SetUp() override {
    MakeReplay(dir / "one.rpl", 1, 20, 3000);
    MakeReplay(dir / "two.rpl", 2, 20, 3000);
    // A failed assertion in SetUp keeps the test body from running, so no test works on a missing
    // archive.
    ASSERT_EQ(RunLpk({"add", "a", "one", "two"}, dir.path).status, 0);
  }
  TempDir dir;
};

// Shared by the two progress tests, so that the same commands must show a bar on a terminal and
// none on a pipe. Each handles "one" first, by name or through the archive, which the search for
// "one.rpl [" depends on.
const std::vector<std::vector<std::string>> kBusyCommands = {
    {"test", "a"},
    {"extract", "-f", "a", "-C", "out"},
    {"add", "b", "one", "two"},
    {"list", "-l", "a"},
    {"check", "one", "two"},
};

TEST_F(LpkTerminal, NoProgressBarWhenStandardErrorIsNotATerminal) {
  for (const std::vector<std::string>& args : kBusyCommands) {
    LpkResult result = RunLpk(args, dir.path);
    EXPECT_EQ(result.status, 0) << args[0] << result.err;
    // A bar redraws its line with a carriage return, so finding none shows that not even an empty
    // bar was drawn.
    EXPECT_EQ(result.err.find('\r'), std::string::npos) << args[0];
    EXPECT_EQ(result.err.find("MB/s"), std::string::npos) << args[0];
    EXPECT_EQ(result.out.find("MB/s"), std::string::npos) << args[0];
  }
}

TEST_F(LpkTerminal, ProgressBarOnATerminal) {
  for (const std::vector<std::string>& args : kBusyCommands) {
    // Standard output stays a pipe here, which lets the test see that the bar goes to the terminal
    // alone.
    LpkResult result = RunLpkOnTerminal(args, dir.path, false);
    EXPECT_EQ(result.status, 0) << args[0] << result.terminal;
    EXPECT_NE(result.terminal.find("MB/s"), std::string::npos) << args[0] << result.terminal;
    EXPECT_NE(result.terminal.find(" left"), std::string::npos) << args[0];
    // The entry waited for, and the bytes done of the whole command's.
    EXPECT_NE(result.terminal.find("one.rpl ["), std::string::npos) << args[0] << result.terminal;
    // Matches text such as "1.5 MB/6.0 MB 80.2 MB/s": bytes done, total and speed.
    EXPECT_TRUE(std::regex_search(result.terminal,
                                  std::regex("[0-9.]+ [kMG]B/[0-9.]+ [kMG]B [0-9.]+ MB/s")))
        << args[0] << result.terminal;
    EXPECT_NE(result.terminal.find("\r"), std::string::npos) << args[0];
    EXPECT_EQ(result.out.find("MB/s"), std::string::npos) << args[0];
  }
  LpkResult quiet = RunLpkOnTerminal({"test", "-q", "a"}, dir.path, false);
  EXPECT_EQ(quiet.status, 0);
  // With -q nothing at all may reach the terminal, neither bar nor messages.
  EXPECT_EQ(quiet.terminal, "");
}

TEST_F(LpkTerminal, AsksBeforeOverwritingOnATerminal) {
  struct Case {
    std::vector<std::string> keys;
    bool one_replaced;
    bool two_replaced;
    int questions;
  };
  // "n" and "y" answer for one file, so two files take two questions. In the last case "x" is
  // refused with a bell, and "a" then covers both files, so the question is printed once.
  const std::vector<Case> cases = {
      {{"n", "n"}, false, false, 2},
      {{"y", "n"}, true, false, 2},
      {{"x", "a"}, true, true, 1},  // a wrong key rings the bell and asks on
  };
  // Unlike any replay, so the contents show whether a file was replaced or kept.
  const Bytes mine = {'m', 'i', 'n', 'e'};
  for (const Case& c : cases) {
    // Files replaced in one case must not carry over into the next.
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    e2e::WriteFile(dir / "out" / "one.rpl", mine);
    e2e::WriteFile(dir / "out" / "two.rpl", mine);
    LpkResult result = RunLpkOnTerminal({"extract", "a", "-C", "out"}, dir.path, false, c.keys);
    std::string shown = c.keys[0] + c.keys[1];
    EXPECT_EQ(result.status, 0) << shown << result.terminal;
    EXPECT_EQ(e2e::CountOf(result.terminal, "exists.  Overwrite (Yes/No/All) ? "), c.questions)
        << shown << result.terminal;
    EXPECT_NE(result.terminal.find("out/one.rpl exists."), std::string::npos) << shown;
    // Comparing the bytes proves the answer was acted on, not merely accepted; a refused file must
    // still hold the old contents.
    EXPECT_EQ(e2e::ReadFile(dir / "out" / "one.rpl"),
              c.one_replaced ? e2e::ReadFile(dir / "one.rpl") : mine)
        << shown;
    EXPECT_EQ(e2e::ReadFile(dir / "out" / "two.rpl"),
              c.two_replaced ? e2e::ReadFile(dir / "two.rpl") : mine)
        << shown;
  }
}

TEST_F(LpkTerminal, CatRefusesATerminal) {
  // The last argument puts standard output on the terminal as well, which is the condition cat
  // refuses.
  LpkResult result = RunLpkOnTerminal({"cat", "a", "one"}, dir.path, true);
  EXPECT_EQ(result.status, 1);
  // The terminal turns "\n" into "\r\n" on output. Comparing the whole text also shows that no
  // byte of the replay was written.
  EXPECT_EQ(result.terminal,
            "lpk: refusing to write a replay to a terminal; redirect standard output\r\n");
}

}  // namespace
}  // namespace lpkcli_test
