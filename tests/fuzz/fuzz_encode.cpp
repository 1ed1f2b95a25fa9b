// The packer's encoding on arbitrary replay bytes, with the property that
// makes the archive trustworthy: a replay the encoder accepts decodes to
// exactly the same bytes; a replay it refuses is refused with a stage code
// or with a message naming the broken condition.
#include <string>

#include "capi/classic_text.h"
#include "lpk/codec.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemorySource replay{data, size, 0};
  fuzz::Bytes packed;
  uint32_t packed_size = 0;
  const lpk::core::Status status =
      lpk::core::EncodeReplay(fuzz::SourceOf(&replay), int64_t(size), fuzz::SinkOf(&packed),
                              lpk::core::ProgressSink{}, &packed_size);
  if (status.code == lpk::core::StatusCode::kRefused) {
    if (status.condition.empty()) fuzz::Fail("refused without a message");
    return 0;
  }
  if (!status.ok()) {
    const char* message = lpk::capi::PackerStageMessage(status.stage);
    if (std::string(message).empty() || std::string(message) == "Unknown error") {
      fuzz::Fail("a failure without a message");
    }
    return 0;
  }
  if (packed_size != packed.size()) fuzz::Fail("the packed size differs from the bytes written");
  if (packed.size() % 4 != 0) fuzz::Fail("packed size not a multiple of 4");

  fuzz::MemorySource stream{packed.data(), packed.size(), 0};
  fuzz::Bytes restored;
  const lpk::core::Status back =
      lpk::core::DecodeEntry(fuzz::SourceOf(&stream), packed_size, int64_t(size),
                             fuzz::SinkOf(&restored), lpk::core::ProgressSink{});
  if (!back.ok()) fuzz::Fail("an accepted replay does not decode");
  if (restored.size() != size || (size != 0 && std::memcmp(restored.data(), data, size) != 0)) {
    fuzz::Fail("an accepted replay came back different");
  }
  return 0;
}
