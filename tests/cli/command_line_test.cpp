/*
 * Checks how the command-line programs interpret their arguments: as switches, as folder and file
 * parts, and as patterns for matching entry names. Each program's switches are described by a
 * string of letters, an array of modes and a usage callback, which ParseSwitch works from. The
 * callback here only counts its calls in a shared counter, so that counter has to be cleared
 * before each parse. Splitting and pattern building are tested on plain strings, without touching
 * any files.
 */
#include "classic/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

int usage_printed = 0;
void CountUsage() { ++usage_printed; }

// Paired by position with the letters in kPacker: a is kAdd, v is kList, d is kDelete and m is
// kMove. Reordering one without the other changes what a switch does.
const CommandMode kPackerModes[] = {CommandMode::kAdd, CommandMode::kList, CommandMode::kDelete,
                                    CommandMode::kMove};
const SwitchLetters kPacker = {"avdm", kPackerModes, CountUsage};
const CommandMode kUnpackerModes[] = {CommandMode::kExtract, CommandMode::kList,
                                      CommandMode::kDelete};
const SwitchLetters kUnpacker = {"evd", kUnpackerModes, CountUsage};

struct SwitchCase {
  const SwitchLetters* program;
  const char* argument;
  SwitchResult result;
  CommandMode mode;  // when recognised
};

TEST(ParseSwitch, RecognisesEachProgramsLettersInEitherCase) {
  // A switch is exactly one letter, so "-ad" is refused although both letters are valid, and a
  // lone "-" is refused too. A letter belonging to the other program is also unrecognised.
  const SwitchCase cases[] = {
    {&kPacker, "-a", SwitchResult::kRecognised, CommandMode::kAdd},
    {&kPacker, "/v", SwitchResult::kRecognised, CommandMode::kList},
    {&kPacker, "-V", SwitchResult::kRecognised, CommandMode::kList},
    {&kPacker, "/V", SwitchResult::kRecognised, CommandMode::kList},
    {&kPacker, "-d", SwitchResult::kRecognised, CommandMode::kDelete},
    {&kPacker, "-M", SwitchResult::kRecognised, CommandMode::kMove},
    {&kUnpacker, "-E", SwitchResult::kRecognised, CommandMode::kExtract},
    {&kUnpacker, "/e", SwitchResult::kRecognised, CommandMode::kExtract},
    {&kUnpacker, "-d", SwitchResult::kRecognised, CommandMode::kDelete},
    {&kPacker, "arch", SwitchResult::kNoSwitch, CommandMode::kAdd},
    {&kPacker, "", SwitchResult::kNoSwitch, CommandMode::kAdd},
    {&kPacker, "-", SwitchResult::kUnrecognised, CommandMode::kAdd},
    {&kPacker, "/", SwitchResult::kUnrecognised, CommandMode::kAdd},
    {&kPacker, "-x", SwitchResult::kUnrecognised, CommandMode::kAdd},
    {&kPacker, "-ad", SwitchResult::kUnrecognised, CommandMode::kAdd},
    {&kPacker, "-av", SwitchResult::kUnrecognised, CommandMode::kAdd},
    {&kPacker, "-e", SwitchResult::kUnrecognised, CommandMode::kAdd},
    {&kUnpacker, "-m", SwitchResult::kUnrecognised, CommandMode::kAdd},
    {&kUnpacker, "-a", SwitchResult::kUnrecognised, CommandMode::kAdd},
#if !defined(_WIN32)
    // An absolute path holds a second "/"; a switch never does.
    {&kPacker, "/home/me/season.lpk", SwitchResult::kNoSwitch, CommandMode::kAdd},
    {&kUnpacker, "/v/", SwitchResult::kNoSwitch, CommandMode::kAdd},
    {&kPacker, "//", SwitchResult::kNoSwitch, CommandMode::kAdd},
    {&kPacker, "-v/x", SwitchResult::kUnrecognised, CommandMode::kAdd},
#endif
  };
  for (const SwitchCase& c : cases) {
    usage_printed = 0;
    CommandMode mode = CommandMode::kAdd;
    EXPECT_EQ(ParseSwitch(c.argument, *c.program, &mode), c.result) << c.argument;
    // Rows without a recognised switch expect kAdd, the value set before the call, so mode must be
    // left as it was.
    EXPECT_EQ(mode, c.mode) << c.argument;
    // Usage is shown once for an unrecognised switch, and not at all for an ordinary argument.
    EXPECT_EQ(usage_printed, c.result == SwitchResult::kUnrecognised ? 1 : 0) << c.argument;
  }
}

struct SplitCase {
  const char* argument;
  const char* folder;
  const char* file;
};

// The folder part is what found files are joined to and what names an
// extraction's target; the rest decides whether the argument names a file.
TEST(SplitArgument, TakesTheDriveAndDirectoriesUpToTheLastSeparator) {
  // Both slashes separate on every platform, and a drive's colon ends the folder when no slash
  // follows, so "c:r*" gives "c:" and "r*". Leading spaces are dropped.
  const SplitCase cases[] = {
      {"race.rpl", "", "race.rpl"},
      {"out/", "out/", ""},
      {"d:\\out\\", "d:\\out\\", ""},
      {"c:", "c:", ""},
      {"c:r*", "c:", "r*"},
      {"a/b\\c.rpl", "a/b\\", "c.rpl"},
      {"  races/r1", "races/", "r1"},
      {"   ", "", ""},
      {"", "", ""},
      {"/", "/", ""},
  };
  for (const SplitCase& c : cases) {
    ArgumentPath split = SplitArgument(c.argument);
    EXPECT_EQ(split.folder, c.folder) << c.argument;
    EXPECT_EQ(split.file, c.file) << c.argument;
  }
}

TEST(MatchPatterns, GivesEachArgumentsPatternOnceWhateverItsCase) {
  // "R1" gains the extension and equals "r1.rpl", so one pattern remains. The star in "r*" fills
  // the name to eight characters, giving r and seven question marks. Results keep the order of
  // first appearance.
  EXPECT_EQ(MatchPatterns({"R1", "r1.rpl", "r*", "R*"}, false),
            (std::vector<std::string>{"r1.rpl", "r???????.rpl"}));
  EXPECT_EQ(MatchPatterns({}, false), std::vector<std::string>{});
  // The flag matters only when no argument is given: true then yields the pattern for every name,
  // false yields none.
  EXPECT_EQ(MatchPatterns({}, true), std::vector<std::string>{"????????.???"});
  EXPECT_EQ(MatchPatterns({"x"}, true), std::vector<std::string>{"x.rpl"});
}

}  // namespace
