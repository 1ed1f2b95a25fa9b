/*
 * Turns command-line arguments into eight-three match patterns, holds such patterns against stored
 * entry names, and sorts out which stored names are plain file names. Most of the rules live in
 * tables of input and expected result, and a failing row prints its input. The patterns the first
 * two tests expect have the form the MatchName table takes in, so a change in how question marks
 * are filled in touches both sides.
 */
#include "lpk/names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace lpk::core;

TEST(MatchPattern, BuildsEightThreePatterns) {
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
      {"rennen_\xc3\xbc"
       "ber",
       "rennen_.rpl"},
      {"rennen_\xc3\xbc*", "rennen_.rpl"},
      {"abcdefg\xe2\x82\xac?", "abcdefg.rpl"},
      {"\xc3\xbc"
       "bersee*",
       "\xc3\xbc"
       "bersee.rpl"},
      {"race.\xc3\xa9t\xc3\xa9", "race.\xc3\xa9t"},
  };
  for (const auto& [argument, pattern] : cases) {
    EXPECT_EQ(BuildMatchPatterns({argument}, false), std::vector<std::string>{pattern}) << argument;
  }
}

// Duplicates are found after the arguments are turned into patterns, so "R1" and "r1.rpl" count as
// one. The flag matters when there are no arguments: true gives the pattern for all entries, false
// an empty list.
TEST(BuildMatchPatterns, InOrderOnceEachAndAllEntriesOnlyWithoutArguments) {
  EXPECT_EQ(BuildMatchPatterns({}, true), std::vector<std::string>{"????????.???"});
  EXPECT_TRUE(BuildMatchPatterns({}, false).empty());
  EXPECT_EQ(BuildMatchPatterns({"R1", "r1.rpl"}, true), std::vector<std::string>{"r1.rpl"});
  // The first appearance decides the place: "b*.RPL" and "A.rpl" repeat earlier patterns and are
  // dropped, which leaves three of five.
  EXPECT_EQ(BuildMatchPatterns({"B*", "a", "b*.RPL", "A.rpl", "c"}, false),
            (std::vector<std::string>{"b???????.rpl", "a.rpl", "c.rpl"}));
}

struct MatchCase {
  const char* name;
  const char* pattern;
  bool match;
};

// Question marks at the end of a part may stand for nothing, so "ab.rpl" fits "ab?.rpl", but one
// before another character needs a character, so "ac.rpl" does not fit "a?c.rpl".
TEST(MatchName, MatchesStoredNamesTheEightThreeWay) {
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

// The name must also keep to the eight-three widths: "abcdefghi.rpl" fails for its ninth character
// alone. "..rpl" passes because it is neither of the two folder names "." and "..".
TEST(IsPlainFileName, OnlyNamesThatStayInTheTargetFolder) {
  const std::pair<const char*, bool> cases[] = {
      {"race1.rpl", true},
      {"abcdefgh.rpl", true},
      {"a", true},
      {"", false},
      {".", false},
      {"..", false},
      {"abcdefghi.rpl", false},
      {"a/b.rpl", false},
      {"a\\b.rpl", false},
      {"c:race.rpl", false},
      {"ra\tce.rpl", false},
      {"race\x7f.rpl", false},
      {"..rpl", true},
  };
  for (const auto& [name, plain] : cases) EXPECT_EQ(IsPlainFileName(name), plain) << name;
}

}  // namespace
