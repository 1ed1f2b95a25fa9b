// A replay of an update read at the commit: from its file, from the
// caller's memory or from the caller's source, each read counted to the
// caller; and a replay's failure said as the replay's.
#include "capi/update.h"

namespace lpk::capi {
namespace {

// The read callback SourceOf hands out, so context is the ReplayInput. A failed file read is
// remembered in input and returned as 0 bytes, which a reader can't tell from the end of data;
// WithReadFailure later brings the real cause back.
size_t ReadInput(void* context, uint8_t* data, size_t size) {
  auto* input = static_cast<ReplayInput*>(context);
  size_t got = 0;
  switch (input->replay->origin) {
    case ReplayOrigin::kPath:
      if (!host::HostRead(input->file, data, size, &got)) {
        input->failed = true;
        input->os_error = host::HostLastError();
        got = 0;
      }
      break;
    case ReplayOrigin::kMemory: {
      core::ByteSource memory = core::SourceOf(&input->memory);
      got = memory.read(memory.context, data, size);
      break;
    }
    case ReplayOrigin::kSource: {
      core::ByteSource caller = SourceOf(&input->caller);
      got = caller.read(caller.context, data, size);
      break;
    }
  }
  const lpk_commit_options* options = input->options;
  // An empty or failed read is not reported, and options may be null.
  if (got != 0 && options != nullptr && options->written != nullptr) {
    options->written(options->context, got);
  }
  return got;
}

}  // namespace

Status OpenReplayInput(const UpdateReplay& replay, const lpk_commit_options* options,
                       ReplayInput* input) {
  // Only pointers are kept here, so replay and options must outlive the reads.
  input->replay = &replay;
  input->options = options;
  // For a path, HostFileSize below replaces this with the size of the opened file.
  input->size = replay.size;
  switch (replay.origin) {
    case ReplayOrigin::kPath:
      if (!host::HostOpenRead(replay.path, &input->file) ||
          !host::HostFileSize(input->file, &input->size)) {
        Status status;
        status.code = StatusCode::kOpenFailed;
        // Taken before HostClose, which could change the last error.
        status.os_error = host::HostLastError();
        host::HostClose(&input->file);
        return status;
      }
      break;
    case ReplayOrigin::kMemory:
      input->memory = core::MemorySource{replay.data, static_cast<size_t>(replay.size), 0};
      break;
    case ReplayOrigin::kSource:
      input->caller.source = &replay.source;
      break;
  }
  return Status{};
}

core::ByteSource SourceOf(ReplayInput* input) { return core::ByteSource{input, ReadInput}; }

// A failed read shows up downstream as short data, so whatever error that caused is replaced by
// kReadFailed and the saved OS error. An ok status stays ok even if a read failed.
Status WithReadFailure(const ReplayInput& input, Status status) {
  if (input.replay->origin == ReplayOrigin::kSource) return WithCallerFailure(input.caller, status);
  if (status.ok() || !input.failed) return status;
  status.code = StatusCode::kReadFailed;
  status.os_error = input.os_error;
  return status;
}

void CloseReplayInput(ReplayInput* input) { host::HostClose(&input->file); }

// Puts the replay's path and number on a failure, whichever step it came from.
Status PackFailure(Status status, const UpdateReplay& replay, size_t number) {
  if (status.ok()) return status;
  status.operation = Operation::kPack;
  status.subject = replay.path;
  status.index = static_cast<int64_t>(number);
  return status;
}

}  // namespace lpk::capi
