// The codec on the C face: a whole replay into its packed stream and back,
// over the caller's streams; failures are the thread's.
#include <cstdlib>

#include "capi/errors.h"
#include "capi/streams.h"
#include "lpk.h"
#include "lpk/codec.h"

namespace lpk::capi {
namespace {

// Checks the struct and its callback together, so the calls below can refuse a bad argument before
// an adapter is built over it.
bool Usable(const lpk_source* source) { return source != nullptr && source->read != nullptr; }
bool Usable(const lpk_sink* sink) { return sink != nullptr && sink->write != nullptr; }

}  // namespace
}  // namespace lpk::capi

using lpk::capi::Operation;
using lpk::capi::Report;
using lpk::capi::ReportArgument;
using lpk::capi::SinkAdapter;
using lpk::capi::SourceAdapter;

extern "C" {

// free takes null as a no-op; what is passed here must come from malloc's family, not from new.
void lpk_free(void* data) { std::free(data); }

// There is no handle on this call, so Report gets a null record and the failure is kept for the
// calling thread alone, where lpk_last_error finds it.
int lpk_encode(const lpk_source* replay, int64_t raw_size, const lpk_sink* packed,
               lpk_progress_fn progress, void* progress_context, uint32_t* packed_size) {
  if (!lpk::capi::Usable(replay)) return ReportArgument(nullptr, "no replay to read");
  if (!lpk::capi::Usable(packed)) return ReportArgument(nullptr, "no sink for the packed data");
  if (raw_size < 0) return ReportArgument(nullptr, "a negative replay size");
  SourceAdapter source{replay};
  SinkAdapter sink{packed};
  lpk::core::Status status =
      lpk::core::EncodeReplay(SourceOf(&source), raw_size, SinkOf(&sink),
                              lpk::capi::ProgressOf(progress, progress_context), packed_size);
  // The status passes by the source's adapter first and the sink's last, so the sink's has the
  // final word.
  status = WithCallerFailure(sink, WithCallerFailure(source, status));
  // The mark decides the wording: with kPack, CauseText reads a failed read without a system error
  // as a replay that ends early.
  return Report(nullptr, status, Operation::kPack);
}

int lpk_decode(const lpk_source* packed, uint32_t packed_size, int64_t raw_size,
               const lpk_sink* replay, lpk_progress_fn progress, void* progress_context) {
  if (!lpk::capi::Usable(packed)) return ReportArgument(nullptr, "no packed data to read");
  if (!lpk::capi::Usable(replay)) return ReportArgument(nullptr, "no sink for the replay");
  if (raw_size < 0) return ReportArgument(nullptr, "a negative replay size");
  SourceAdapter source{packed};
  SinkAdapter sink{replay};
  lpk::core::Status status =
      lpk::core::DecodeEntry(SourceOf(&source), packed_size, raw_size, SinkOf(&sink),
                             lpk::capi::ProgressOf(progress, progress_context));
  status = WithCallerFailure(sink, WithCallerFailure(source, status));
  // With kUnpack the same failed read is worded as a damaged entry.
  return Report(nullptr, status, Operation::kUnpack);
}

}  // extern "C"
