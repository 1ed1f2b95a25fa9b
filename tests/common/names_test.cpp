/*
 * Checks how command-line words become modes and patterns, and how patterns select stored names.
 * ParseSwitch runs against two letter tables, one for each program, with a counter in place of the
 * usage text. Names are gathered in a NameList, which the helper Names() flattens for comparison;
 * BuildMatchPatterns fills such a list from arguments, and MatchName then decides whether a single
 * stored name fits a single pattern. Most tests are tables, so a new rule usually needs just
 * another row.
 */
#include "common/names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

int usage_printed = 0;
// The callback takes no arguments, so the count has to be a global; each case sets it back to 0.
void CountUsage() { ++usage_printed; }

// Runs parallel to the letters in kPacker: the letter at a position selects the mode at the same
// position, so "v" is kList and "m" is kMove. Changing one means changing the other.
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
  // Rows without a recognised switch list kAdd because that is what mode holds before the call:
  // ParseSwitch must leave it alone. "-ad" is refused although both letters are valid, since a
  // switch has just one letter. "-e" and "-m" are each refused by the program whose table lacks
  // the letter.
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
    // The usage text is shown exactly once for a bad switch, and not at all for a good one or a
    // plain name.
    EXPECT_EQ(usage_printed, c.result == SwitchResult::kUnrecognised ? 1 : 0) << c.argument;
  }
}

std::vector<std::string> Names(const NameList& list) {
  std::vector<std::string> names;
  for (const NameNode* node = list.head.get(); node; node = node->next.get()) {
    names.push_back(node->name);
  }
  return names;
}

// Names are compared in lower case with their directory part, so "b/x.rpl" and "a/X.RPL" are
// different, and "x.rpl" alone is not found. A duplicate keeps the place of its first appearance.
TEST(NameList, KeepsOrderLowerCasesAndDropsDuplicates) {
  NameList list;
  for (const char* name : {"R1.RPL", "b/x.rpl", "r1.rpl", "R1.rpl", "a/X.RPL", "B/x.RPL"}) {
    NameListAppend(&list, name);
  }
  EXPECT_EQ(Names(list), (std::vector<std::string>{"r1.rpl", "b/x.rpl", "a/x.rpl"}));
  EXPECT_TRUE(NameListContains(list, "A/x.Rpl"));
  EXPECT_FALSE(NameListContains(list, "x.rpl"));
  // The last name passed in was a duplicate, so the tail must still be the last name actually
  // added.
  EXPECT_EQ(list.tail->name, "a/x.rpl");
  NameListFree(&list);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
  // A freed list can be filled again, which needs both head and tail to have been reset.
  NameListAppend(&list, "again");
  EXPECT_EQ(Names(list), std::vector<std::string>{"again"});
}

TEST(MatchPattern, BuildsEightThreePatterns) {
  // The directory is dropped, the name is lower-cased, and a missing extension becomes "rpl". A
  // "*" fills the rest of its part with "?" and ends it: "r*" is "r" and seven "?", and the "e" of
  // "ra*e" is lost. Widths count bytes: "rennen_" is 7, so a two-byte letter no longer fits in 8
  // and is left out whole. Some literals are split because a following "b" would be read as part
  // of the hex escape.
  const std::pair<const char*, const char*> cases[] = {
      {"race1", "race1.rpl"},
      {"C:\\REPLAYS\\RACE1.RPL", "race1.rpl"},
      {"r*", "r???????.rpl"},
      {"*", "????????.rpl"},
      {"*.*", "????????.???"},
      {"ra*e", "ra??????.rpl"},
      {"race?", "race?.rpl"},
      {"race.r*", "race.r??"},
      {"*.r*", "????????.r??"},
      // Plain names are cut to the stored widths.
      {"verylongname.replay", "verylong.rep"},
      {"dir/sub/abcdefghij?", "abcdefgh.rpl"},
      // Never cut inside a UTF-8 sequence: the name part may come out shorter.
      {"rennen_\xc3\xbc" "ber", "rennen_.rpl"},
      {"rennen_\xc3\xbc*", "rennen_.rpl"},
      {"abcdefg\xe2\x82\xac?", "abcdefg.rpl"},
      {"\xc3\xbc" "bersee*", "\xc3\xbc" "bersee.rpl"},
      {"race.\xc3\xa9t\xc3\xa9", "race.\xc3\xa9t"},
  };
  for (const auto& [argument, pattern] : cases) {
    NameList list;
    // The arguments are string literals with const cast away, so BuildMatchPatterns must not write
    // to them.
    char* argv[] = {const_cast<char*>(argument)};
    BuildMatchPatterns(0, 1, argv, false, &list);
    EXPECT_EQ(Names(list), std::vector<std::string>{pattern}) << argument;
  }
}

TEST(BuildMatchPatterns, AllEntriesOnlyWithoutArguments) {
  char first[] = "R1";
  char second[] = "r1.rpl";
  char* argv[] = {first, second};
  NameList list;
  BuildMatchPatterns(0, 0, argv, true, &list);
  // With no arguments, the flag decides between one pattern for all entries and an empty list.
  EXPECT_EQ(Names(list), std::vector<std::string>{"????????.???"});
  NameList none;
  BuildMatchPatterns(0, 0, argv, false, &none);
  EXPECT_TRUE(Names(none).empty());
  NameList named;
  BuildMatchPatterns(0, 2, argv, true, &named);
  // "R1" and "r1.rpl" build the same pattern, which the list keeps once. The flag has no effect
  // when arguments are given.
  EXPECT_EQ(Names(named), std::vector<std::string>{"r1.rpl"});
}

struct MatchCase {
  const char* name;
  const char* pattern;
  bool match;
};

TEST(MatchName, MatchesStoredNamesTheEightThreeWay) {
  // A "?" takes one character, or none once that part of the name has ended: "ab?" fits "ab" and
  // "abc" but not "abcd". It does not skip ahead, so in "a?c" it takes the "c" of "ac" and the
  // pattern's own "c" is left over. Name and extension are matched separately, so "race1" without
  // an extension does not fit "race1.rpl". In "race.202.rpl" the name part is "race.202", 8
  // characters, which eight "?" just cover.
  const MatchCase cases[] = {
      {"abc.rpl", "????????.???", true},
      {"ab.rpl", "ab?.rpl", true},
      {"abc.rpl", "ab?.rpl", true},
      {"abcd.rpl", "ab?.rpl", false},
      {"ac.rpl", "a?c.rpl", false},
      {"race.r", "race.r??", true},
      {"race.rpl", "race.r??", true},
      {"race1.rpl", "race1.rpl", true},
      {"race1.rpl", "race1", false},
      {"race1.rpl", "r???????.rpl", true},
      {"race1.rpm", "r???????.rpl", false},
      {"race1.rpl", "race1.rpl?", true},
      {"race1.rp", "race1.rpl", false},
      {"race1.rpll", "race1.rpl", false},
      {"", "????????.???", true},
      // Stored names without a "." (never written by the packer) have an
      // empty extension and are read no further than their end.
      {"race", "race.rpl", false},
      {"race", "????????.???", true},
      {"race", "race", true},
      {"race", "rac", false},
      {"rac", "race", false},
      {"race", "race?", true},
      {"abcdefghijklmn", "????????.???", false},
      // A name part with a "." of its own: the extension is after the last.
      {"race.202.rpl", "????????.???", true},
      {"race.202.rpl", "????????.rpl", true},
      {"race.202.rpl", "race.202.rpl", true},
      {"race.202.rpl", "race.r??", false},
      {"a.b.c", "????????.???", true},
      {"a.b.c", "a.b", false},
      {"abcd.abc.rpl", "abc?????.???", true},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(MatchName(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
  }
}

}  // namespace
