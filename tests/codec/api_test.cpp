// The public codec calls: a whole replay through in-memory streams, and the
// status each kind of failure reports.
#include <gtest/gtest.h>

#include <cstdlib>

#include "generated.h"
#include "lpk/codec.h"
#include "test_util.h"
#include "tools/replaygen.h"

using namespace codec_test;

namespace {

// What one encoding leaves behind: the status, the stream, the size the call reported and the
// progress values it showed. The size is kept apart from the stream so that tests can compare the
// two.
struct Encoded {
  Status status;
  Bytes packed;
  uint32_t packed_size = 0;
  std::vector<int> shown;
};

// The source and the sink are views of local objects, so the replay and the result must outlive
// the call, as they do here.
Encoded EncodeAll(const Bytes& replay) {
  Encoded out;
  MemorySource source{replay.data(), replay.size()};
  out.status = EncodeReplay(SourceOf(&source), int64_t(replay.size()), SinkOf(&out.packed),
                            RecordingProgress(&out.shown), &out.packed_size);
  return out;
}

// Seven bytes fetched three at a time arrive as 3, 3, 1 and 0. A short count is normal near the
// end, and zero means that nothing is left.
TEST(MemoryStreams, SourceHandsOutItsBytesInOrderThenNothing) {
  const Bytes data{1, 2, 3, 4, 5, 6, 7};
  MemorySource memory{data.data(), data.size()};
  const ByteSource source = SourceOf(&memory);
  Bytes got;
  uint8_t chunk[3];
  std::vector<size_t> sizes;
  for (int i = 0; i < 4; ++i) {
    const size_t n = source.read(source.context, chunk, sizeof chunk);
    sizes.push_back(n);
    got.insert(got.end(), chunk, chunk + n);
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{3, 3, 1, 0}));
  EXPECT_EQ(got, data);

  // The sink appends, so the 9 already in the buffer stays in front.
  Bytes sunk{9};
  const ByteSink sink = SinkOf(&sunk);
  EXPECT_TRUE(sink.write(sink.context, data.data(), 2));
  EXPECT_EQ(sunk, (Bytes{9, 1, 2}));
}

TEST(PublicCodec, RoundTripMatchesTheStreamCoders) {
  for (ReplayProfile profile :
       {ReplayProfile::kRace, ReplayProfile::kStill, ReplayProfile::kRandom}) {
    GeneratorOptions o;
    o.frames = 3000;
    o.profile = profile;
    const Bytes replay = Generate(o);
    const Encoded e = EncodeAll(replay);
    ASSERT_TRUE(e.status.ok()) << int(e.status.stage) << " " << e.status.condition;
    EXPECT_EQ(e.packed_size, e.packed.size());
    EXPECT_EQ(e.packed, Pack(replay).stream) << "the public call must write the same bytes";
    ASSERT_FALSE(e.shown.empty());

    // Decoding needs both sizes from outside the stream: the packed size limits what is read, and
    // the raw size is what the output has to come to.
    MemorySource source{e.packed.data(), e.packed.size()};
    Bytes back;
    std::vector<int> shown;
    const Status d = DecodeEntry(SourceOf(&source), e.packed_size, int64_t(replay.size()),
                                 SinkOf(&back), RecordingProgress(&shown));
    ASSERT_TRUE(d.ok()) << int(d.stage);
    EXPECT_TRUE(back == replay);
    EXPECT_FALSE(shown.empty());
  }
}

TEST(PublicCodec, RefusalNamesTheConditionFrameAndOffset) {
  GeneratorOptions o;
  o.frames = 100;
  o.break_kind = BreakKind::kOrder;
  const Encoded e = EncodeAll(Generate(o));
  EXPECT_EQ(e.status.code, StatusCode::kRefused);
  EXPECT_EQ(e.status.stage, kStageRefused);
  EXPECT_EQ(e.status.frame, 50);
  // The prefix is built from the status's own offset, so the text and the field must agree.
  // Calling rfind with position 0 tests only whether the condition starts with the prefix.
  const std::string prefix = "frame 50 at offset " + std::to_string(e.status.offset) + ": ";
  EXPECT_GT(e.status.offset, 0);
  EXPECT_EQ(e.status.condition.rfind(prefix, 0), 0u) << e.status.condition;

  // This break is in a driver entry and not in a frame, so the frame and offset stay at -1 and the
  // condition carries no frame prefix.
  o.break_kind = BreakKind::kNameFill;
  const Encoded q = EncodeAll(Generate(o));
  EXPECT_EQ(q.status.code, StatusCode::kRefused);
  EXPECT_EQ(q.status.condition, "driver entry 0: name not zero-filled");
  EXPECT_EQ(q.status.frame, -1);
  EXPECT_EQ(q.status.offset, -1);
}

TEST(PublicCodec, ReplayEndingEarlyIsAReadFailure) {
  GeneratorOptions o;
  o.frames = 50;
  Bytes replay = Generate(o);
  // Taken before the cut, so the encoder is promised two bytes more than the source can deliver.
  const int64_t raw_size = int64_t(replay.size());
  replay.resize(replay.size() - 2);  // inside the last record size
  MemorySource source{replay.data(), replay.size()};
  Bytes packed;
  const Status s =
      EncodeReplay(SourceOf(&source), raw_size, SinkOf(&packed), ProgressSink{}, nullptr);
  EXPECT_EQ(s.code, StatusCode::kReadFailed);
  EXPECT_EQ(s.stage, kStageRecordSize);
}

// A small replay's whole stream goes to the sink when the last word is
// completed: a sink that refuses it fails at that point, not in a section.
TEST(PublicCodec, RefusedLastWordIsTheFinishingStage) {
  GeneratorOptions o;
  o.frames = 5;
  const Bytes replay = Generate(o);
  MemorySource source{replay.data(), replay.size()};
  LimitedSink sink;
  // A nonzero start shows that a failed call resets the size to 0 and leaves no stale value with
  // the caller.
  uint32_t packed_size = 99;
  const Status s = EncodeReplay(SourceOf(&source), int64_t(replay.size()), LimitedByteSink(&sink),
                                ProgressSink{}, &packed_size);
  EXPECT_EQ(s.code, StatusCode::kWriteFailed);
  EXPECT_EQ(s.stage, kStageFinishing);
  EXPECT_EQ(packed_size, 0u);
}

// An intact stream is decoded with one wrong size at a time. Half the packed size starves the
// decoder, and a raw size one byte too large also ends as kCorrupt, while one byte too small is
// told apart as kSizeMismatch.
TEST(PublicCodec, DecodeFailuresByKind) {
  GeneratorOptions o;
  o.frames = 200;
  const Bytes replay = Generate(o);
  const Encoded e = EncodeAll(replay);
  ASSERT_TRUE(e.status.ok());
  struct Case {
    const char* name;
    uint32_t packed_size;
    int64_t raw_size;
    StatusCode code;
  };
  const Case cases[] = {
      {"packed size cut short", e.packed_size / 2, int64_t(replay.size()), StatusCode::kCorrupt},
      {"raw size one more", e.packed_size, int64_t(replay.size()) + 1, StatusCode::kCorrupt},
      {"raw size one less", e.packed_size, int64_t(replay.size()) - 1, StatusCode::kSizeMismatch},
  };
  for (const Case& c : cases) {
    MemorySource source{e.packed.data(), e.packed.size()};
    Bytes back;
    const Status s =
        DecodeEntry(SourceOf(&source), c.packed_size, c.raw_size, SinkOf(&back), ProgressSink{});
    EXPECT_EQ(s.code, c.code) << c.name << " stage " << int(s.stage);
    // The source still holds the whole stream, so it is the packed size alone that must stop the
    // reading, even when decoding fails.
    EXPECT_LE(source.pos, size_t(c.packed_size)) << c.name;
  }
}

}  // namespace

TEST(PublicCodec, HeaderDecodeGivesThePreambleAndHeaderBlockAndStopsThere) {
  // The output must be 16 bytes of preamble plus the header block, whatever its length: 1352 gives
  // 1368 bytes.
  for (uint32_t header_length : {2954u, 1352u, 4001u}) {
    GeneratorOptions o;
    o.frames = 20000;
    o.header_length = header_length;
    const Bytes replay = Generate(o);
    const Encoded e = EncodeAll(replay);
    ASSERT_TRUE(e.status.ok());
    // With more than 65536 bytes available, a decoder that ran on into the frames would go past
    // the limit checked below.
    ASSERT_GT(e.packed.size(), 4u * 16384) << "the entry must be longer than what may be read";
    MemorySource source{e.packed.data(), e.packed.size()};
    Bytes header;
    const Status s = DecodeEntryHeader(SourceOf(&source), e.packed_size, int64_t(replay.size()),
                                       SinkOf(&header));
    ASSERT_TRUE(s.ok()) << int(s.stage);
    EXPECT_TRUE(header == Bytes(replay.begin(), replay.begin() + 16 + header_length))
        << header_length;
    EXPECT_LE(source.pos, 16384u) << "read past the bit reader's one buffer";
  }
  // A stream cut inside the header is reported, as by the whole decode.
  const Bytes replay = Generate(GeneratorOptions{});
  const Encoded e = EncodeAll(replay);
  // Source and packed size are both cut to 40 bytes, which is ten 32-bit words.
  MemorySource cut{e.packed.data(), 40};
  Bytes header;
  const Status s = DecodeEntryHeader(SourceOf(&cut), 40, int64_t(replay.size()), SinkOf(&header));
  EXPECT_FALSE(s.ok());
  // Bytes decoded before the failure may already have reached the sink, so the output can be
  // partial but must not be complete.
  EXPECT_LT(header.size(), 16u + 2954u);
}
