// The command line: help and version, usage errors, "--" and options after
// operands.
#include <gtest/gtest.h>

#include "tests/lpkcli/lpk_runner.h"

namespace lpkcli_test {
namespace {

using e2e::TempDir;

// Help is also asked for after a command and its operand, and by the shortened "--he"; the archive
// "x" does not exist, so help has to win before anything is opened.
TEST(LpkOptions, HelpAndVersionGoToStandardOutputAndSucceed) {
  TempDir dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"list", "x", "--help"}, {"--he"}}) {
    LpkResult result = RunLpk(args, dir.path);
    EXPECT_EQ(result.status, 0) << args[0];
    EXPECT_NE(result.out.find("Usage: lpk COMMAND"), std::string::npos) << args[0];
    // Standard error must stay empty, so that help can be piped without stray messages.
    EXPECT_EQ(result.err, "");
  }
  LpkResult version = RunLpk({"--version"}, dir.path);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "lpk 1.00\n");
  EXPECT_EQ(version.err, "");
}

// Each case pairs the arguments with the first line of the message; the hint line that follows is
// the same for all and is added in the comparison.
TEST(LpkOptions, UsageErrorsExitTwoWithAMessageOnStandardError) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The thread counts 0 and 257 lie just outside the range 1 to 256. "--ve" fits more than one
  // option and is refused, while "--ke" fits one and is reported by its full name, "--keep".
  const std::vector<Case> cases = {
      {{}, "lpk: no command given\n"},
      {{"frob", "a"}, "lpk: unknown command 'frob'\n"},
      {{"list", "a", "--frob"}, "lpk: unrecognized option '--frob'\n"},
      {{"list", "a", "-Z"}, "lpk: invalid option -- 'Z'\n"},
      {{"test", "a", "-j"}, "lpk: option requires a value -- 'j'\n"},
      {{"test", "a", "--threads"}, "lpk: option '--threads' requires a value\n"},
      {{"test", "a", "-j", "0"}, "lpk: invalid thread count '0' (1 to 256)\n"},
      {{"test", "a", "--threads=x"}, "lpk: invalid thread count 'x' (1 to 256)\n"},
      {{"test", "a", "-j257"}, "lpk: invalid thread count '257' (1 to 256)\n"},
      {{"list", "a", "--quiet=1"}, "lpk: --quiet takes no value\n"},
      {{"list", "a", "--ve"}, "lpk: option '--ve' is ambiguous\n"},
      {{"list", "a", "--ke"}, "lpk: option '--keep' does not apply to 'list'\n"},
      {{"list", "a", "-f"}, "lpk: option '-f' does not apply to 'list'\n"},
      {{"extract", "a", "--long"}, "lpk: option '--long' does not apply to 'extract'\n"},
      {{"cat", "a"}, "lpk: usage: lpk cat ARCHIVE NAME\n"},
      {{"cat", "a", "b", "c"}, "lpk: usage: lpk cat ARCHIVE NAME\n"},
      {{"add", "a"}, "lpk: usage: lpk add ARCHIVE FILE...\n"},
      {{"info"}, "lpk: usage: lpk info REPLAY | info ARCHIVE NAME\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    LpkResult result = RunLpk(c.args, dir.path);
    // The first case has no arguments at all, so args[0] may be used only after this test.
    std::string shown = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(result.status, 2) << shown;
    EXPECT_EQ(result.out, "") << shown;
    EXPECT_EQ(result.err, c.message + "lpk: try 'lpk --help' for more information\n") << shown;
  }
  // No refused command may have created anything, not even an archive or an output directory; one
  // check after the loop covers all the cases.
  EXPECT_TRUE(e2e::ListDirectory(dir.path).empty());
}

TEST(LpkOptions, OptionsMayFollowOperandsAndDoubleDashEndsThem) {
  TempDir dir;
  // The leading dash is deliberate: without "--" this name would be read as a group of short
  // options.
  MakeReplay(dir / "-r1.rpl", 1, 4, 50);
  MakeReplay(dir / "r2.rpl", 2, 4, 50);
  // "-r1.rpl" after "--" is a file, not options; -q after the operands counts.
  LpkResult add = RunLpk({"add", "a", "r2", "-q", "--", "-r1.rpl"}, dir.path);
  // Stops here on failure, because the listing and the extraction below need the archive.
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.err, "");
  LpkResult list = RunLpk({"list", "a", "--long", "-j", "2"}, dir.path);
  EXPECT_EQ(list.status, 0) << list.err;
  // The newline in front ties the name to the start of a line, and the space behind it to the end
  // of the name, so a longer name containing "r2.rpl" would not match.
  EXPECT_NE(list.out.find("\nr2.rpl "), std::string::npos);
  EXPECT_NE(list.out.find("\n-r1.rpl "), std::string::npos);
  // Grouped short options and an attached value.
  LpkResult grouped = RunLpk({"extract", "-fvj2", "a", "-Cout"}, dir.path);
  // "-fvj2" stands for -f, -v and -j with the value 2, and "-Cout" for -C with the value "out".
  EXPECT_EQ(grouped.status, 0) << grouped.err;
  // The file can be found under "out" only if the attached directory name was understood.
  EXPECT_EQ(e2e::ReadFile(dir / "out" / "r2.rpl"), e2e::ReadFile(dir / "r2.rpl"));
}

}  // namespace
}  // namespace lpkcli_test
