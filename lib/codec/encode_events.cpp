#include "codec/encode_events.h"

#include <cstddef>
#include <cstring>

namespace lpk::core {

namespace {

// One case of a field's code: `prefix` in prefix_width bits, then the value
// in value_width bits.
struct FieldCase {
  uint32_t prefix;
  int prefix_width;
  int value_width;
};
constexpr int Width(const FieldCase& c) { return c.prefix_width + c.value_width; }
template <size_t N>
constexpr int Longest(const FieldCase (&cases)[N]) {
  int longest = 0;
  for (const FieldCase& c : cases) longest = Width(c) > longest ? Width(c) : longest;
  return longest;
}

// value must fit in the case's value bits.
inline bool Put(BitWriter* writer, const FieldCase& c, uint32_t value = 0) {
  if (c.value_width == 32)
    return PutBits(writer, c.prefix, c.prefix_width) && PutBits(writer, value, 32);
  return PutBits(writer, (c.prefix << c.value_width) | value, Width(c));
}

// The field codes. Where a field has shortcuts, the cases are in the order
// the encoders index them.
constexpr FieldCase kRaw8[] = {{0, 0, 8}};
constexpr FieldCase kRaw16[] = {{0, 0, 16}};
constexpr FieldCase kRaw32[] = {{0, 0, 32}};
// 0 -> the first shortcut, 10 -> the second, else 11 and 8 bits.
constexpr FieldCase kTwoShortcuts[] = {{0, 1, 0}, {2, 2, 0}, {3, 2, 8}};
// 0 -> the shortcut, else 1 and 8 bits.
constexpr FieldCase kOneShortcut[] = {{0, 1, 0}, {1, 1, 8}};
// 0 and 10, 11 or 5 bits for a narrow value, else 1 and 16 or 8 bits.
constexpr FieldCase kWord10[] = {{0, 1, 10}, {1, 1, 16}};
constexpr FieldCase kWord11[] = {{0, 1, 11}, {1, 1, 16}};
constexpr FieldCase kByte5[] = {{0, 1, 5}, {1, 1, 8}};
// A1's long at byte 7: 0 -> 0, below 256 -> 10 and 8 bits, else 11 and 32 bits.
constexpr FieldCase kLong7[] = {{0, 1, 0}, {2, 2, 8}, {3, 2, 32}};
// A2's lead byte: 00, 01, 100, 101, 110, 1110 for 0..5, else 1111 and 8 bits.
constexpr FieldCase kA2Lead[] = {{0, 2, 0}, {1, 2, 0},  {4, 3, 0}, {5, 3, 0},
                                 {6, 3, 0}, {14, 4, 0}, {15, 4, 8}};
// A3's layout flag 0 with its lead byte 0, 1, 2 (1 -> 0, 0 -> 10, 2 -> 11);
// or the layout flag 1 alone.
constexpr FieldCase kA3ShortLead[] = {{2, 3, 0}, {0, 2, 0}, {3, 3, 0}};
constexpr FieldCase kA3LongLayout[] = {{1, 1, 0}};

constexpr int kA1Longest = Longest(kTwoShortcuts) + Longest(kRaw16) + Longest(kWord10) +
                           Longest(kRaw16) + Longest(kLong7) + Longest(kWord11) +
                           Longest(kTwoShortcuts);
constexpr int kA2Longest = Longest(kA2Lead) + Longest(kRaw16) + Longest(kTwoShortcuts) +
                           Longest(kWord11) + Longest(kOneShortcut);
constexpr int kA3ShortLongest =
    Longest(kA3ShortLead) + 3 * Longest(kByte5) + 3 * Longest(kOneShortcut) + 6 * Longest(kRaw8);
constexpr int kA3LongLongest = Longest(kA3LongLayout) + 7 * Longest(kRaw8) + Longest(kOneShortcut) +
                               Longest(kRaw32) + Longest(kOneShortcut);
static_assert(kA1Longest == A1Record::kLongestCode);
static_assert(kA2Longest == A2Record::kLongestCode);
static_assert((kA3ShortLongest > kA3LongLongest ? kA3ShortLongest : kA3LongLongest) ==
              A3Record::kLongestCode);

// The case of a two-shortcut field for value.
inline bool PutTwoShortcuts(BitWriter* writer, uint32_t value, uint32_t first, uint32_t second) {
  if (value == first) return Put(writer, kTwoShortcuts[0]);
  if (value == second) return Put(writer, kTwoShortcuts[1]);
  return Put(writer, kTwoShortcuts[2], value);
}
inline bool PutOneShortcut(BitWriter* writer, uint32_t value, uint32_t shortcut) {
  return value == shortcut ? Put(writer, kOneShortcut[0]) : Put(writer, kOneShortcut[1], value);
}
// A value of a two-width field: the narrow case when it fits.
template <size_t N>
inline bool PutNarrowOrWide(BitWriter* writer, const FieldCase (&cases)[N], uint32_t value) {
  static_assert(N == 2);
  return value < (1u << cases[0].value_width) ? Put(writer, cases[0], value)
                                              : Put(writer, cases[1], value);
}
inline uint32_t Be16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }

}  // namespace

bool PutSectionCount(BitWriter* writer, uint32_t count, bool short_single) {
  return short_single ? PutTwoShortcuts(writer, count, 0, 1) : PutOneShortcut(writer, count, 0);
}

bool EncodeEventRecord(BitWriter* writer, const A1Record& record) {
  const uint8_t* r = record.bytes;
  if (!PutTwoShortcuts(writer, r[0], 1, 2) || !Put(writer, kRaw16[0], Be16(r + 1))) return false;
  if (!PutNarrowOrWide(writer, kWord10, record.word3()) || !Put(writer, kRaw16[0], Be16(r + 5)))
    return false;
  const uint32_t long7 = record.long7();
  const bool ok = long7 == 0    ? Put(writer, kLong7[0])
                  : long7 < 256 ? Put(writer, kLong7[1], long7)
                                : Put(writer, kLong7[2], long7);
  if (!ok || !PutNarrowOrWide(writer, kWord11, record.word11())) return false;
  return PutTwoShortcuts(writer, r[13], 0, 0xFF);
}

bool EncodeEventRecord(BitWriter* writer, const A2Record& record) {
  const uint8_t* r = record.bytes;
  const uint32_t lead = r[0];
  const bool ok = lead < 6 ? Put(writer, kA2Lead[lead]) : Put(writer, kA2Lead[6], lead);
  if (!ok || !Put(writer, kRaw16[0], Be16(r + 1))) return false;
  if (!PutTwoShortcuts(writer, r[3], 0, 1)) return false;
  if (!PutNarrowOrWide(writer, kWord11, record.word4())) return false;
  return PutOneShortcut(writer, r[6], 0x7F);
}

bool EncodeEventRecord(BitWriter* writer, const A3Record& record) {
  const uint8_t* r = record.bytes;
  const uint32_t lead = r[0];
  if (lead <= 2) {
    if (!Put(writer, kA3ShortLead[lead])) return false;
    for (int i = 1; i <= 3; ++i) {
      if (!PutNarrowOrWide(writer, kByte5, r[i])) return false;
    }
    for (int i = 4; i <= 6; ++i) {
      if (!PutOneShortcut(writer, r[i], 0)) return false;
    }
    return PutByteString(writer, r + 7, 6);
  }
  if (!Put(writer, kA3LongLayout[0]) || !PutByteString(writer, r, 7)) return false;
  if (!PutOneShortcut(writer, r[7], 0)) return false;
  if (!PutByteString(writer, r + 8, 4)) return false;
  return PutOneShortcut(writer, r[12], 0);
}

}  // namespace lpk::core
