// The packer's encoding on arbitrary replay bytes, with the property that
// makes the archive trustworthy: a replay the encoder accepts decodes to
// exactly the same bytes; a replay it refuses is refused with a stage code
// or with a message naming the broken condition.
#include <string>

#include "codec/bitstream.h"
#include "codec/decode.h"
#include "codec/encode.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemorySource replay{data, size, 0};
  fuzz::Bytes packed;
  static BitWriter writer;
  ResetBits(&writer, fuzz::SinkOf(&packed));
  std::string refusal;
  StageCode code = EncodeReplay(fuzz::SourceOf(&replay), int64_t(size), &writer, ProgressSink{},
                                &refusal);
  if (code == kStageRefused) {
    if (refusal.empty()) fuzz::Fail("refused without a message");
    return 0;
  }
  if (code != kStageOk) {
    if (code < kStageOk || code >= kStageCodeCount) fuzz::Fail("a stage code outside the table");
    const char* message = PackerStageMessage(code);
    if (message == nullptr || message[0] == '\0') fuzz::Fail("a failure without a message");
    return 0;
  }
  if (!FinishBits(&writer)) fuzz::Fail("finishing the stream failed");
  if (writer.packed_bytes != packed.size()) fuzz::Fail("packed_bytes differs from the bytes written");
  if (packed.size() % 4 != 0) fuzz::Fail("packed size not a multiple of 4");

  fuzz::MemorySource stream{packed.data(), packed.size(), 0};
  static BitReader reader;
  ResetBits(&reader, fuzz::SourceOf(&stream), uint32_t(packed.size()));
  fuzz::Bytes restored;
  StageCode back = DecodeReplay(&reader, int64_t(size), fuzz::SinkOf(&restored), ProgressSink{});
  if (back != kStageOk) fuzz::Fail("an accepted replay does not decode");
  if (restored.size() != size || (size != 0 && std::memcmp(restored.data(), data, size) != 0)) {
    fuzz::Fail("an accepted replay came back different");
  }
  return 0;
}
