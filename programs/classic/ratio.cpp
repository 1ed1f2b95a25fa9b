/*
 * Computes the saved percentages in integers, rounding the packed share up before subtracting it.
 */
#include "classic/ratio.h"

namespace {

int64_t CeilingOfQuotient(int64_t numerator, int64_t denominator) {
  int64_t quotient = numerator / denominator;
  bool inexact = numerator % denominator != 0;
  // Division truncates toward zero, so an inexact positive quotient is stepped up: 100 * 1 / 3
  // gives 33, then 34.
  if (inexact && (numerator < 0) == (denominator < 0)) ++quotient;
  return quotient;
}

}  // namespace

int ListingRatio(int64_t raw_size, int64_t packed_size) {
  if (packed_size == 0) return 100;
  if (raw_size == 0) return 0;
  return static_cast<int>(101 - CeilingOfQuotient(100 * packed_size, raw_size));
}

int DonePercentage(int64_t raw_size, int64_t packed_size) {
  if (raw_size == 0) return 0;
  int64_t base = packed_size <= raw_size ? 100 : 101;
  return static_cast<int>(base - CeilingOfQuotient(100 * packed_size, raw_size));
}
