#include "classic/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

int usage_printed = 0;
void CountUsage() { ++usage_printed; }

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
    EXPECT_EQ(mode, c.mode) << c.argument;
    EXPECT_EQ(usage_printed, c.result == SwitchResult::kUnrecognised ? 1 : 0) << c.argument;
  }
}

}  // namespace
