// A set of a frame's slots 0..cars-1 (cars at most 63), as the stream holds
// it: a cars-bit number whose first (most significant) bit is slot 0. The
// same order holds for the per-entry flag bits, whose first bit is the
// frame's entry 0.
#pragma once

#include <bit>
#include <cstdint>

namespace lpk::core {

// The bit of a cars-bit stream number that holds its item `index` (slot or
// entry), counted from the number's first bit.
constexpr int StreamBitOf(int cars, int index) { return cars - 1 - index; }

// Item `index` of the cars-bit stream number `bits`, as 0 or 1.
constexpr uint32_t StreamBit(uint64_t bits, int cars, int index) {
  return uint32_t(bits >> StreamBitOf(cars, index)) & 1;
}

class SlotSet {
 public:
  SlotSet() = default;
  static SlotSet Empty(int cars) { return SlotSet(0, cars); }
  static SlotSet All(int cars) {
    return SlotSet(cars == 0 ? 0 : ~uint64_t(0) >> (64 - cars), cars);
  }
  // The set whose stream number is bits (bits above the cars-th ignored).
  static SlotSet FromStreamBits(uint64_t bits, int cars) {
    return SlotSet(bits & All(cars).bits_, cars);
  }

  uint64_t StreamBits() const { return bits_; }
  bool IsEmpty() const { return bits_ == 0; }
  bool Contains(int slot) const { return ((bits_ >> StreamBitOf(cars_, slot)) & 1) != 0; }
  void Add(int slot) { bits_ |= uint64_t(1) << StreamBitOf(cars_, slot); }
  // The slots of this set that are not in other.
  SlotSet Without(SlotSet other) const { return SlotSet(bits_ & ~other.bits_, cars_); }
  // The slots 0..cars-1 not in this set.
  SlotSet Complement() const { return All(cars_).Without(*this); }
  // Removes the lowest slot (the set must not be empty) and returns it.
  int TakeLowest() {
    const int top = 63 - std::countl_zero(bits_);
    bits_ &= ~(uint64_t(1) << top);
    return StreamBitOf(cars_, top);
  }
  bool operator==(const SlotSet& other) const { return bits_ == other.bits_; }

 private:
  SlotSet(uint64_t bits, int cars) : bits_(bits), cars_(cars) {}
  uint64_t bits_ = 0;
  int cars_ = 0;
};

}  // namespace lpk::core
