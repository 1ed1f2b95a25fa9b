/*
 * Wraps the caller's callbacks as streams for the codec, with the adapter as their shared context,
 * so it must outlive them. Run the codec first, then pass its status and the same adapter to
 * WithCallerFailure, which swaps in the recorded failure.
 */
#include "capi/streams.h"

namespace lpk::capi {
namespace {

// The callbacks give -1 when they have no error number; os_error says none as 0.
int ErrorNumberOf(int result) { return result > 0 ? result : 0; }

size_t ReadCaller(void* context, uint8_t* data, size_t size) {
  auto* adapter = static_cast<SourceAdapter*>(context);
  const lpk_source* source = adapter->source;
  size_t total = 0;
  // The failure sticks: later calls return 0 bytes without asking the caller again.
  while (total < size && !adapter->failed) {
    size_t got = 0;
    int result = source->read(source->context, data + total, size - total, &got);
    if (result != 0) {
      adapter->failed = true;
      adapter->error = ErrorNumberOf(result);
      break;
    }
    // Success with no bytes is the end; failed stays false, so the codec's own status stands.
    if (got == 0) break;
    // A count above the room is cut: 50 reported with 10 left adds 10, so size - total cannot
    // wrap.
    total += got < size - total ? got : size - total;
  }
  return total;
}

bool WriteCaller(void* context, const uint8_t* data, size_t size) {
  auto* adapter = static_cast<SinkAdapter*>(context);
  if (adapter->failed) return false;
  int result = adapter->sink->write(adapter->sink->context, data, size);
  if (result == 0) return true;
  adapter->failed = true;
  adapter->error = ErrorNumberOf(result);
  return false;
}

}  // namespace

core::ByteSource SourceOf(SourceAdapter* adapter) { return core::ByteSource{adapter, ReadCaller}; }

core::ByteSink SinkOf(SinkAdapter* adapter) { return core::ByteSink{adapter, WriteCaller}; }

core::ProgressSink ProgressOf(lpk_progress_fn progress, void* context) {
  return core::ProgressSink{context, progress};
}

core::Status WithCallerFailure(const SourceAdapter& source, core::Status status) {
  // An ok status wins even over a recorded failure.
  if (status.ok() || !source.failed) return status;
  status.code = core::StatusCode::kReadFailed;
  status.os_error = source.error;
  return status;
}

core::Status WithCallerFailure(const SinkAdapter& sink, core::Status status) {
  if (status.ok() || !sink.failed) return status;
  status.code = core::StatusCode::kWriteFailed;
  status.os_error = sink.error;
  return status;
}

}  // namespace lpk::capi
