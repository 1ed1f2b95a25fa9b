// The unpacker's decoding of one entry on arbitrary packed streams. The
// input is: raw size (signed 32-bit, little-endian), packed size (unsigned
// 32-bit), then the bytes that follow the entry's start in the archive. The
// decoder must end, never read more than the packed size, and succeed only
// when it has written exactly raw size bytes. Each input is decoded by both
// builds of the decoder's hot loops, which must agree on the status and on
// every byte written.
#include <string>

#include "capi/classic_text.h"
#include "codec/hot_loops.h"
#include "lpk/codec.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

struct BoundedSource {
  fuzz::MemorySource memory;
  lpk::core::ByteSource source;
  uint32_t packed_size = 0;
};

size_t ReadBounded(void* context, uint8_t* out, size_t size) {
  auto* bounded = static_cast<BoundedSource*>(context);
  size_t got = bounded->source.read(bounded->source.context, out, size);
  if (bounded->memory.pos > bounded->packed_size) fuzz::Fail("read past the packed size");
  return got;
}

// Counts the bytes written and folds them into a hash (FNV-1a).
struct HashingSink {
  int64_t taken = 0;
  uint64_t hash = 0xCBF29CE484222325u;
};

bool HashBytes(void* context, const uint8_t* data, size_t size) {
  auto* sink = static_cast<HashingSink*>(context);
  sink->taken += int64_t(size);
  for (size_t i = 0; i < size; ++i) sink->hash = (sink->hash ^ data[i]) * 0x100000001B3u;
  return true;
}

lpk::core::Status Decode(const uint8_t* data, size_t size, lpk::core::HotLoops loops,
                         HashingSink* sink) {
  lpk::core::UseHotLoops(loops);
  const int32_t raw_size = fuzz::Le32(data);
  const uint32_t packed_size = uint32_t(fuzz::Le32(data + 4));
  BoundedSource bounded;
  bounded.memory = fuzz::MemorySource{data + 8, size - 8, 0};
  bounded.source = fuzz::SourceOf(&bounded.memory);
  bounded.packed_size = packed_size;
  return lpk::core::DecodeEntry(lpk::core::ByteSource{&bounded, ReadBounded}, packed_size, raw_size,
                                lpk::core::ByteSink{sink, HashBytes}, lpk::core::ProgressSink{});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const int32_t raw_size = fuzz::Le32(data);
  HashingSink sink;
  const lpk::core::Status status = Decode(data, size, lpk::core::HotLoops::kFast, &sink);
  HashingSink portable_sink;
  const lpk::core::Status portable =
      Decode(data, size, lpk::core::HotLoops::kPortable, &portable_sink);
  if (portable.code != status.code || portable.stage != status.stage ||
      portable_sink.taken != sink.taken || portable_sink.hash != sink.hash) {
    fuzz::Fail("the two builds of the hot loops disagree");
  }
  if (status.ok() && sink.taken != raw_size) fuzz::Fail("success with a different length");
  if (status.ok() != (status.stage == lpk::core::kStageOk))
    fuzz::Fail("a status and a stage that disagree");
  if (status.code == lpk::core::StatusCode::kRefused ||
      status.code == lpk::core::StatusCode::kReadFailed) {
    fuzz::Fail("an encoder's status from the decoder");
  }
  if (!status.ok()) {
    const char* message = lpk::capi::UnpackerStageMessage(status.stage);
    if (std::string(message).empty() || std::string(message) == "Unknown error") {
      fuzz::Fail("a failure without a message");
    }
  }
  return 0;
}
