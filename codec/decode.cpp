#include "codec/decode.h"

StageCode DecodeReplay(BitReader*, int64_t, ByteSink, ProgressSink) { return kStageReadingHeader; }
