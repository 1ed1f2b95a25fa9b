// The slot set's stream form: slot 0 is the first (most significant) of the
// cars bits, whatever the car count.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "codec/slot_set.h"

using lpk::core::SlotSet;

namespace {

// Takes the lowest slot until none is left, so the result is ascending and one vector comparison
// checks members and order. The set comes by value, so the caller's set is not drained.
std::vector<int> Slots(SlotSet set) {
  std::vector<int> slots;
  while (!set.IsEmpty()) slots.push_back(set.TakeLowest());
  return slots;
}

TEST(SlotSet, StreamBitsPutSlotZeroFirst) {
  struct Case {
    int cars;
    std::vector<int> slots;
    uint64_t bits;
  };
  // Slot s stands at bit cars - 1 - s. With 5 cars, slots 0 and 3 are bits 4 and 1: 0x10 + 0x02 =
  // 0x12.
  const Case cases[] = {
      {1, {0}, 0x1},
      {3, {0}, 0x4},
      {3, {2}, 0x1},
      {5, {0, 3}, 0x12},
      {63, {0}, uint64_t(1) << 62},
      {63, {62}, 0x1},
  };
  for (const Case& c : cases) {
    SlotSet set = SlotSet::Empty(c.cars);
    for (int s : c.slots) set.Add(s);
    EXPECT_EQ(set.StreamBits(), c.bits) << c.cars;
    EXPECT_EQ(Slots(SlotSet::FromStreamBits(c.bits, c.cars)), c.slots) << c.cars;
    // Asks for absent slots as well, so a stray member fails here.
    for (int s = 0; s < c.cars; ++s) {
      const bool member = std::find(c.slots.begin(), c.slots.end(), s) != c.slots.end();
      EXPECT_EQ(set.Contains(s), member) << c.cars << " slot " << s;
    }
  }
}

TEST(SlotSet, ComplementAndWithoutStayWithinTheCars) {
  EXPECT_EQ(SlotSet::All(0).StreamBits(), 0u);
  // 63 cars take the 63 low bits; the top bit of the word stays clear.
  EXPECT_EQ(SlotSet::All(63).StreamBits(), ~uint64_t(0) >> 1);
  SlotSet set = SlotSet::Empty(4);
  set.Add(1);
  EXPECT_EQ(Slots(set.Complement()), (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(Slots(SlotSet::All(4).Without(set)), (std::vector<int>{0, 2, 3}));
  // Bits above the car count are no slot.
  EXPECT_EQ(Slots(SlotSet::FromStreamBits(~uint64_t(0), 3)), (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(set.Complement().Complement() == set);
  EXPECT_FALSE(set.Complement() == set);
}

}  // namespace
