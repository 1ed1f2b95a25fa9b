// Percentages of the space a packing saved, computed exactly in integers.
#pragma once

#include <cstdint>

// The ratio of the listing: 100 when nothing is packed, else
// 101 - ceil(100 * packed / raw). A raw size of 0 with packed data (only in
// a damaged archive) shows 0.
int ListingRatio(int64_t raw_size, int64_t packed_size);

// The percentage of the "Done." line: 100 - ceil(100 * packed / raw) when the
// replay did not grow, 101 - ceil(100 * packed / raw) when it did.
int DonePercentage(int64_t raw_size, int64_t packed_size);
