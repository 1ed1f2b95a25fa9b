/*
 * Compares AppendDecimal with snprintf over every combination of the chosen values, widths and
 * fills.
 */
#include "classic/console.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// The listing's numbers are formatted by hand; they must read exactly as
// printf writes them, for every value a damaged archive's fields can hold.
TEST(AppendDecimal, WritesWhatPrintfWrites) {
  // The values sit where the digit count changes and at the integer limits. INT64_MIN matters
  // most, since its negation does not fit in int64_t.
  const int64_t values[] = {0,
                            1,
                            -1,
                            9,
                            10,
                            -9,
                            -10,
                            99,
                            100,
                            -99,
                            123456789,
                            1234567890,
                            -12345,
                            32767,
                            -32768,
                            2147483647,
                            -2147483647 - 1,
                            INT64_MAX,
                            INT64_MIN};
  for (int64_t value : values) {
    for (int width : {0, 1, 2, 3, 4, 9, 12}) {
      for (char fill : {' ', '0'}) {
        char expected[64];
        // Zeros go between sign and digits, spaces before the sign: -9 at width 4 is "-009" or "
        // -9". A width that is too small never cuts digits.
        std::snprintf(expected, sizeof expected, fill == '0' ? "%0*lld" : "%*lld", width,
                      static_cast<long long>(value));
        // The leading character proves that the text is appended to, not replaced.
        std::string text = "x";
        AppendDecimal(&text, value, width, fill);
        EXPECT_EQ(text, std::string("x") + expected)
            << "value " << value << " width " << width << " fill '" << fill << "'";
      }
    }
  }
}

}  // namespace
