/*
 * Checks two whole-percent savings figures against fixed tables of raw and packed sizes; the same
 * sizes can give different figures.
 */
#include "classic/ratio.h"

#include <gtest/gtest.h>

namespace {

struct RatioCase {
  int64_t raw;
  int64_t packed;
  int expected;
};

TEST(ListingRatio, MatchesTheListingExamples) {
  // Rows fit the truncated saving plus one, capped at 100: 3 to 1 saves 66, shown as 67.
  const RatioCase cases[] = {
      {200, 100, 51},
      {1000, 250, 76},
      {3, 1, 67},
      {500, 500, 1},
      {100, 105, -4},
      {123456, 45678, 64},
      {1000, 0, 100},
      // An empty archive's totals line: nothing packed shows 100.
      {0, 0, 100},
      // The largest sizes the format holds do not overflow.
      {2147483647, 2147483647, 1},
      {2147483647, 1, 100},
  };
  for (const RatioCase& c : cases) {
    EXPECT_EQ(ListingRatio(c.raw, c.packed), c.expected) << c.raw << " " << c.packed;
  }
}

TEST(DonePercentage, MatchesTheDoneLineExamples) {
  // No added one for savings here, but growth still gets it: 100 to 105 is -5, expected -4.
  const RatioCase cases[] = {
      {1000, 376, 62}, {1000, 500, 50}, {777, 777, 0},   {100, 105, -4},
      {3, 1, 66},      {3, 2, 33},      {100, 200, -99},
  };
  for (const RatioCase& c : cases) {
    EXPECT_EQ(DonePercentage(c.raw, c.packed), c.expected) << c.raw << " " << c.packed;
  }
}

}  // namespace
