/*
 * Exercises the bit writer and reader, first against words worked out by hand and then against
 * each other. Bits fill a 32-bit word from the top down, and each word is stored with its low byte
 * first. PutBits moves whole words out as they fill, and FinishBits must come last, because it
 * pads the final word with zeros and hands the remaining bytes to the sink. The reader is given a
 * packed size and must not go beyond it.
 */
#include <gtest/gtest.h>

#include <random>

#include "codec/bitstream.h"
#include "test_util.h"

using namespace codec_test;

// The bits 1 and 101 join to 1101 at the top of the word, 0xD0000000, so the D0 is the last byte
// stored.
TEST(BitStream, OneAndOneZeroOneGiveD0000000) {
  Recorder rec;
  ASSERT_TRUE(PutBits(rec.w(), 1, 1));
  ASSERT_TRUE(PutBits(rec.w(), 5, 3));
  ASSERT_TRUE(FinishBits(rec.w()));
  EXPECT_EQ(rec.bytes, (Bytes{0x00, 0x00, 0x00, 0xD0}));
  EXPECT_EQ(rec.writer->packed_bytes, 4u);
}

TEST(BitStream, WidthZeroChangesNothing) {
  Recorder rec;
  ASSERT_TRUE(PutBits(rec.w(), 3, 2));
  const uint64_t acc = rec.writer->accumulator;
  ASSERT_TRUE(PutBits(rec.w(), 0xFFFFFFFF, 0));
  EXPECT_EQ(rec.writer->accumulator, acc);
  EXPECT_EQ(rec.writer->bit_count, 2);
  // Only completed words are counted, so the two pending bits do not show here.
  EXPECT_EQ(rec.writer->packed_bytes, 0u);
}

TEST(BitStream, HigherBitsOfValueAreIgnored) {
  Recorder rec;
  ASSERT_TRUE(PutBits(rec.w(), 0xFFFFFFF5u, 3));  // low 3 bits 101
  EXPECT_EQ(rec.Bits(), "101");
}

// A word filled exactly leaves no bits pending, so FinishBits has nothing to pad.
TEST(BitStream, ThirtyTwoBitsAtWordStartAreOneWord) {
  Recorder rec;
  ASSERT_TRUE(PutBits(rec.w(), 0x89ABCDEF, 32));
  EXPECT_EQ(rec.writer->packed_bytes, 4u);
  EXPECT_EQ(rec.writer->bit_count, 0);
  ASSERT_TRUE(FinishBits(rec.w()));
  EXPECT_EQ(rec.bytes, (Bytes{0xEF, 0xCD, 0xAB, 0x89}));
}

TEST(BitStream, ThirtyTwoBitsAfterFiveAreSplit) {
  Recorder rec;
  ASSERT_TRUE(PutBits(rec.w(), 0x1F, 5));  // 11111
  ASSERT_TRUE(PutBits(rec.w(), 0x80000001u, 32));
  // 5 + 32 = 37 bits: one full word, with five bits still pending.
  EXPECT_EQ(rec.writer->packed_bytes, 4u);
  EXPECT_EQ(rec.writer->bit_count, 5);
  ASSERT_TRUE(FinishBits(rec.w()));
  // First word: 11111 then the upper 27 bits of 0x80000001 = 1 followed by 26 zeros.
  // Second word: the lower 5 bits 00001, then zero fill.
  EXPECT_EQ(LoadLe32(rec.bytes.data()), 0xFC000000u);
  EXPECT_EQ(LoadLe32(rec.bytes.data() + 4), 0x08000000u);
  EXPECT_EQ(rec.writer->packed_bytes, 8u);
}

// Four times 16 bits is exactly two words, so finishing must not add a third.
TEST(BitStream, WholeWordsGetNoZeroFill) {
  Recorder rec;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(PutBits(rec.w(), 0xAB, 16));
  EXPECT_EQ(rec.writer->packed_bytes, 8u);
  ASSERT_TRUE(FinishBits(rec.w()));
  EXPECT_EQ(rec.writer->packed_bytes, 8u);
  EXPECT_EQ(rec.bytes.size(), 8u);
}

TEST(BitStream, FinishOnEmptyStreamWritesNothing) {
  Recorder rec;
  ASSERT_TRUE(FinishBits(rec.w()));
  EXPECT_TRUE(rec.bytes.empty());
  EXPECT_EQ(rec.writer->packed_bytes, 0u);
}

TEST(BitStream, GetThirtyTwoAfterReset) {
  Player p(Bytes{0xEF, 0xCD, 0xAB, 0x89, 0x11, 0x22, 0x33, 0x44}, 0);
  uint32_t v = 0;
  ASSERT_TRUE(GetBits(p.r(), &v, 32));
  EXPECT_EQ(v, 0x89ABCDEFu);
}

// The first word is 0xFC000000, whose top five bits are read first. Its other 27 bits and the top
// five of 0x08000000 make 0x80000001, which leaves 32 - 5 = 27 bits in the second word.
TEST(BitStream, GetThirtyTwoAfterFiveTakesTwentySevenAndFive) {
  Player p(Bytes{0x00, 0x00, 0x00, 0xFC, 0x00, 0x00, 0x00, 0x08}, 0);
  uint32_t v = 0;
  ASSERT_TRUE(GetBits(p.r(), &v, 5));
  EXPECT_EQ(v, 0x1Fu);
  ASSERT_TRUE(GetBits(p.r(), &v, 32));
  EXPECT_EQ(v, 0x80000001u);
  EXPECT_EQ(p.r()->bits_left, 27);
}

// Seven bytes hold one word and three spare bytes. Words are read whole, so not even one bit can
// come from the rest.
TEST(BitStream, GetFailsWhenFewerThanFourBytesRemain) {
  Player p(Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}, 0);
  uint32_t v = 0;
  ASSERT_TRUE(GetBits(p.r(), &v, 32));
  EXPECT_FALSE(GetBits(p.r(), &v, 1));
}

// The source has 64 bytes, but only the packed size of 8 belongs to this stream. Bytes after it
// must stay unread.
TEST(BitStream, ReaderNeverReadsPastThePackedSize) {
  Bytes data(64, 0xAA);
  MemorySource source{data.data(), data.size()};
  auto reader = std::make_unique<BitReader>();
  ResetBits(reader.get(), SourceOf(&source), 8);
  uint32_t v = 0;
  ASSERT_TRUE(GetBits(reader.get(), &v, 32));
  ASSERT_TRUE(GetBits(reader.get(), &v, 32));
  EXPECT_FALSE(GetBits(reader.get(), &v, 1));
  EXPECT_EQ(source.pos, 8u);
}

TEST(BitStream, ReaderFetchesAWordOnlyWhenNeeded) {
  // A packed size that is not a whole number of words: the last bytes are never used.
  Bytes data{0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF};
  MemorySource source{data.data(), data.size()};
  auto reader = std::make_unique<BitReader>();
  ResetBits(reader.get(), SourceOf(&source), 6);
  uint32_t v = 0;
  ASSERT_TRUE(GetBits(reader.get(), &v, 1));
  EXPECT_EQ(v, 1u);
  // These 31 bits end exactly at the word's end, so the read must succeed without asking for a
  // second word, which the two remaining bytes could not supply.
  ASSERT_TRUE(GetBits(reader.get(), &v, 31));
  EXPECT_EQ(v, 0u);
  EXPECT_FALSE(GetBits(reader.get(), &v, 8));
}

TEST(BitStream, RandomWidthsRoundTrip) {
  // A fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  std::vector<std::pair<uint32_t, int>> items;
  Recorder rec;
  for (int i = 0; i < 200000; ++i) {
    const int width = int(rng() % 33);
    const uint32_t value = uint32_t(rng());
    // Width 32 is handled apart because shifting a 32-bit value by 32 is undefined. The writer
    // receives the unmasked value, so it has to drop the upper bits itself.
    items.emplace_back(width == 32 ? value : value & ((1u << width) - 1), width);
    ASSERT_TRUE(PutBits(rec.w(), value, width));
  }
  const size_t bits = rec.BitCount();
  ASSERT_TRUE(FinishBits(rec.w()));
  // Rounds up to whole words: 33 bits would take (33 + 31) / 32 * 4 = 8 bytes.
  EXPECT_EQ(rec.bytes.size(), (bits + 31) / 32 * 4);
  EXPECT_EQ(rec.writer->packed_bytes, rec.bytes.size());
  Player p(rec.bytes, 0);
  for (const auto& [value, width] : items) {
    if (width == 0) continue;
    uint32_t v = 0;
    ASSERT_TRUE(GetBits(p.r(), &v, width));
    ASSERT_EQ(v, value);
  }
}

TEST(BitStream, RefusingSinkIsReported) {
  LimitedSink sink;
  sink.limit = 0;
  auto writer = std::make_unique<BitWriter>();
  ResetBits(writer.get(), LimitedByteSink(&sink));
  bool ok = true;
  // One word more than kBitBufferSize / 4 is enough to make the writer turn to its sink during
  // PutBits. The refusal must still be reported by FinishBits afterwards.
  for (size_t i = 0; i < kBitBufferSize / 4 + 1 && ok; ++i) ok = PutBits(writer.get(), 1, 32);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(FinishBits(writer.get()));
}

TEST(BitStream, RefusedFinalFlushIsReported) {
  LimitedSink sink;
  sink.limit = 0;
  auto writer = std::make_unique<BitWriter>();
  ResetBits(writer.get(), LimitedByteSink(&sink));
  // Three bits fit in the writer, so this succeeds and the refusal first shows in FinishBits.
  // Callers therefore have to check both results.
  ASSERT_TRUE(PutBits(writer.get(), 1, 3));
  EXPECT_FALSE(FinishBits(writer.get()));
}
