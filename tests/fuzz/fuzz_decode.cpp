// The unpacker's decoding of one entry on arbitrary packed streams. The
// input is: raw size (signed 32-bit, little-endian), packed size (unsigned
// 32-bit), then the bytes that follow the entry's start in the archive. The
// decoder must end, never read more than the packed size, and succeed only
// when it has written exactly raw size bytes.
#include <string>

#include "cli/messages.h"
#include "lpk/codec.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

struct BoundedSource {
  fuzz::MemorySource memory;
  lpk::ByteSource source;
  uint32_t packed_size = 0;
};

size_t ReadBounded(void* context, uint8_t* out, size_t size) {
  auto* bounded = static_cast<BoundedSource*>(context);
  size_t got = bounded->source.read(bounded->source.context, out, size);
  if (bounded->memory.pos > bounded->packed_size) fuzz::Fail("read past the packed size");
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const int32_t raw_size = fuzz::Le32(data);
  const uint32_t packed_size = uint32_t(fuzz::Le32(data + 4));
  BoundedSource bounded;
  bounded.memory = fuzz::MemorySource{data + 8, size - 8, 0};
  bounded.source = fuzz::SourceOf(&bounded.memory);
  bounded.packed_size = packed_size;
  fuzz::CountingSink sink;
  const lpk::Status status = lpk::DecodeEntry(lpk::ByteSource{&bounded, ReadBounded}, packed_size,
                                              raw_size, fuzz::SinkOf(&sink), lpk::ProgressSink{});
  if (status.ok() && sink.taken != raw_size) fuzz::Fail("success with a different length");
  if (status.ok() != (status.stage == lpk::kStageOk)) fuzz::Fail("a status and a stage that disagree");
  if (status.code == lpk::StatusCode::kRefused || status.code == lpk::StatusCode::kReadFailed) {
    fuzz::Fail("an encoder's status from the decoder");
  }
  if (!status.ok()) {
    const char* message = UnpackerStageMessage(status.stage);
    if (std::string(message).empty() || std::string(message) == "Unknown error") {
      fuzz::Fail("a failure without a message");
    }
  }
  return 0;
}
