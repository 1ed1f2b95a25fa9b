/*
 * Runs the encoder or decoder over a bit stream tied to the caller's sink or source, and turns the
 * stage code it stopped at into a CodecOutcome. The same stage codes serve both directions: a
 * reading stage concerns the replay while packing, but the packed stream while unpacking. Each
 * call makes its own bit stream, so calls share no state through it.
 */
#include "cli/codec_calls.h"

#include <memory>
#include <new>

#include "codec/bitstream.h"
#include "codec/decode.h"
#include "codec/encode.h"

namespace cli {
namespace {

// What a decoder stage that stopped on the packed stream found.
const char* DamageText(StageCode code) {
  switch (code) {
    case kStageReadingHeader: return "the header cannot be decoded";
    case kStageReadingDriverList: return "the driver list cannot be decoded";
    case kStageReadingPosition: return "position data cannot be decoded";
    case kStageReadingA1: return "A1 events cannot be decoded";
    case kStageReadingA2: return "A2 events cannot be decoded";
    case kStageReadingA3: return "A3 events cannot be decoded";
    case kStageLengthMismatch: return "the packed data does not match its size";
    default: return "the packed data cannot be decoded";
  }
}

// For unpacking, where the writing stages concern the replay being produced.
bool IsReplayWriteStage(StageCode code) {
  return code == kStageWritingHeader || code == kStageWritingPosition ||
         code == kStageWritingA1 || code == kStageWritingA2 || code == kStageWritingA3 ||
         code == kStageWritingRecordSize;
}

bool IsReplayReadStage(StageCode code) {
  return code == kStageReadingHeader || code == kStageReadingPosition ||
         code == kStageReadingA1 || code == kStageReadingA2 || code == kStageReadingA3 ||
         code == kStageReadingRecordSize;
}

}  // namespace

CodecOutcome PackReplay(ByteSource replay, int64_t raw_size, ByteSink packed,
                        uint32_t* packed_size) {
  CodecOutcome outcome;
  // The nothrow form gives null on failure, so a lack of memory here becomes an outcome instead of
  // an exception.
  std::unique_ptr<BitWriter> writer(new (std::nothrow) BitWriter);
  if (!writer) return CodecOutcome{CodecResult::kNoMemory, "out of memory"};
  ResetBits(writer.get(), packed);
  std::string refusal;
  StageCode code = EncodeReplay(replay, raw_size, writer.get(), ProgressSink{}, &refusal);
  // FinishBits must succeed before packed_bytes is taken as the final length. Its failure borrows
  // kStageWritingA3, which is not a replay read stage and so ends as kSinkFailed below.
  if (code == kStageOk && !FinishBits(writer.get())) code = kStageWritingA3;
  if (code == kStageOk) {
    *packed_size = writer->packed_bytes;
    return outcome;
  }
  if (code == kStageRefused) return CodecOutcome{CodecResult::kRefused, refusal};
  if (code == kStageMemory) return CodecOutcome{CodecResult::kNoMemory, "out of memory"};
  if (IsReplayReadStage(code)) {
    return CodecOutcome{CodecResult::kSourceFailed, "the replay ended early or cannot be read"};
  }
  // Whatever is left counts as a failed write, so a new stage code with another meaning needs its
  // own test above.
  return CodecOutcome{CodecResult::kSinkFailed, "the packed data cannot be written"};
}

CodecOutcome UnpackEntry(ByteSource packed, uint32_t packed_size, int64_t raw_size,
                         ByteSink replay) {
  std::unique_ptr<BitReader> reader(new (std::nothrow) BitReader);
  if (!reader) return CodecOutcome{CodecResult::kNoMemory, "out of memory"};
  ResetBits(reader.get(), packed, packed_size);
  StageCode code = DecodeReplay(reader.get(), raw_size, replay, ProgressSink{});
  if (code == kStageOk) return CodecOutcome{};
  if (code == kStageMemory) return CodecOutcome{CodecResult::kNoMemory, "out of memory"};
  if (IsReplayWriteStage(code)) {
    return CodecOutcome{CodecResult::kSinkFailed, "the replay cannot be written"};
  }
  // Stages not handled above land here, even if the packed source itself failed;
  // DecodeArchiveEntry checks its reader for that case.
  return CodecOutcome{CodecResult::kDamaged, DamageText(code)};
}

}  // namespace cli
