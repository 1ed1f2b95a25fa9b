// The unpacker's decoding of one entry on arbitrary packed streams. The
// input is: raw size (signed 32-bit, little-endian), packed size (unsigned
// 32-bit), then the bytes that follow the entry's start in the archive. The
// decoder must end, never read more than the packed size, and succeed only
// when it has written exactly raw size bytes.
#include <string>

#include "codec/bitstream.h"
#include "codec/decode.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

struct BoundedSource {
  fuzz::MemorySource memory;
  uint32_t packed_size = 0;
};

size_t ReadBounded(void* context, uint8_t* out, size_t size) {
  auto* source = static_cast<BoundedSource*>(context);
  size_t got = fuzz::ReadMemory(&source->memory, out, size);
  if (source->memory.pos > source->packed_size) fuzz::Fail("read past the packed size");
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const int32_t raw_size = fuzz::Le32(data);
  const uint32_t packed_size = uint32_t(fuzz::Le32(data + 4));
  BoundedSource source;
  source.memory = fuzz::MemorySource{data + 8, size - 8, 0};
  source.packed_size = packed_size;
  static BitReader reader;
  ResetBits(&reader, ByteSource{&source, ReadBounded}, packed_size);
  fuzz::CountingSink sink;
  StageCode code = DecodeReplay(&reader, raw_size, fuzz::SinkOf(&sink), ProgressSink{});
  if (code == kStageOk && sink.taken != raw_size) fuzz::Fail("success with a different length");
  if (code < kStageOk || code >= kStageCodeCount) fuzz::Fail("a stage code outside the table");
  if (code == kStageRefused) fuzz::Fail("the packer's refusal code from the decoder");
  if (code != kStageOk) {
    const char* message = UnpackerStageMessage(code);
    if (message == nullptr || message[0] == '\0') fuzz::Fail("a failure without a message");
  }
  return 0;
}
