#include "codec/encode.h"

StageCode EncodeReplay(ByteSource, int64_t, BitWriter*, ProgressSink, std::string* refusal) {
  if (refusal) *refusal = "not implemented yet";
  return kStageReadingHeader;
}
