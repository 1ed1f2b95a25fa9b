// The caller's streams of the C face (lpk_source, lpk_sink, lpk_progress_fn)
// as the codec's and the archive's own. The codec sees a failed read as a
// stream that ends and a failed write as a sink that refuses; the adapters
// keep the caller's error number so that the failure is said as the
// caller's: kReadFailed or kWriteFailed with os_error.
#pragma once

#include "lpk.h"
#include "lpk/io.h"
#include "lpk/status.h"

namespace lpk::capi {

struct SourceAdapter {
  const lpk_source* source = nullptr;
  bool failed = false;  // a read returned a failure, rather than the end
  int error = 0;        // its system error number, 0 when it gave none
};

struct SinkAdapter {
  const lpk_sink* sink = nullptr;
  bool failed = false;
  int error = 0;
};

// Reads the caller's source until size bytes, its end or its failure.
core::ByteSource SourceOf(SourceAdapter* adapter);
core::ByteSink SinkOf(SinkAdapter* adapter);
// A null progress shows nothing.
core::ProgressSink ProgressOf(lpk_progress_fn progress, void* context);

// A failed status whose cause was the caller's stream said as the caller's
// failure; any other status is given back as it is.
core::Status WithCallerFailure(const SourceAdapter& source, core::Status status);
core::Status WithCallerFailure(const SinkAdapter& sink, core::Status status);

}  // namespace lpk::capi
