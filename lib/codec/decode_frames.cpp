#include <cstring>
#include <memory>
#include <new>

#include "codec/decode.h"
#include "codec/decode_events.h"
#include "codec/decode_positions.h"
#include "codec/hot_loops.h"
#include "codec/progress.h"
#include "codec/slot_set.h"
#include "codec/status.h"

namespace lpk::core {

namespace {

// The width of the vector registers each build may count on.
namespace portable_loops {
constexpr int kVectorBytes = 16;
#include "codec/decode_frame_loop.inc"
}  // namespace portable_loops

#if LPK_HOT_LOOP_BUILDS
// A pragma of the target's instructions: their list expanded, then quoted.
#define LPK_PRAGMA_QUOTED(text) _Pragma(#text)
#define LPK_PRAGMA(text) LPK_PRAGMA_QUOTED(text)
#if defined(__clang__)
LPK_PRAGMA(clang attribute push(__attribute__((target(LPK_HOT_LOOP_TARGET))), apply_to = function))
#else
#pragma GCC push_options
LPK_PRAGMA(GCC target(LPK_HOT_LOOP_TARGET))
#endif
namespace fast_loops {
constexpr int kVectorBytes = 32;
#include "codec/decode_frame_loop.inc"
}  // namespace fast_loops
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#undef LPK_PRAGMA
#undef LPK_PRAGMA_QUOTED
#endif

}  // namespace

StageCode DecodeFrames(BitReader* reader, const FrameSetup& setup, ReplayWriter* replay,
                       ProgressSink progress) {
#if LPK_HOT_LOOP_BUILDS
  if (HotLoopsInUse() == HotLoops::kFast)
    return fast_loops::DecodeFramesWith(reader, setup, replay, progress);
#endif
  return portable_loops::DecodeFramesWith(reader, setup, replay, progress);
}

// ---- A whole entry ----------------------------------------------------------------------------

StageCode DecodeReplayStream(BitReader* reader, int64_t raw_size, ByteSink replay,
                             ProgressSink progress) {
  std::unique_ptr<ReplayWriter> writer(new (std::nothrow) ReplayWriter);
  if (!writer) return kStageMemory;
  ResetReplayWriter(writer.get(), replay);
  FrameSetup setup;
  setup.frame_bytes = raw_size;
  StageCode code = DecodeHeader(reader, writer.get(), &setup);
  const bool header_done = code == kStageOk;
  if (code == kStageOk) code = DecodeFrames(reader, setup, writer.get(), progress);
  // Packed data beyond the last frame (other than the zero fill) means the
  // entry's sizes and its stream do not belong together.
  if (code == kStageOk && !OnlyZeroFillLeft(reader)) code = kStageLengthMismatch;
  // Everything decoded so far reaches the replay, also after a failure.
  if (!FlushReplayWriter(writer.get()) && code == kStageOk) {
    code = header_done && setup.frame_bytes > 0 ? kStageRecordSize : kStageWritingHeader;
  }
  return code;
}

// ---- The public call ----------------------------------------------------------------------------

Status DecodeEntry(ByteSource packed, uint32_t packed_size, int64_t raw_size, ByteSink replay,
                   ProgressSink progress) {
  std::unique_ptr<BitReader> reader(new (std::nothrow) BitReader);
  if (!reader) return StatusOf(kStageMemory, Direction::kDecode);
  ResetBits(reader.get(), packed, packed_size);
  return StatusOf(DecodeReplayStream(reader.get(), raw_size, replay, progress), Direction::kDecode);
}

Status DecodeEntryHeader(ByteSource packed, uint32_t packed_size, int64_t raw_size,
                         ByteSink replay) {
  std::unique_ptr<BitReader> reader(new (std::nothrow) BitReader);
  std::unique_ptr<ReplayWriter> writer(new (std::nothrow) ReplayWriter);
  if (!reader || !writer) return StatusOf(kStageMemory, Direction::kDecode);
  ResetBits(reader.get(), packed, packed_size);
  ResetReplayWriter(writer.get(), replay);
  FrameSetup setup;
  setup.frame_bytes = raw_size;
  StageCode code = DecodeHeader(reader.get(), writer.get(), &setup);
  if (!FlushReplayWriter(writer.get()) && code == kStageOk) code = kStageWritingHeader;
  return StatusOf(code, Direction::kDecode);
}

}  // namespace lpk::core
