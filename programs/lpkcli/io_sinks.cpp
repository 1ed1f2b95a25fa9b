/*
 * Adapts the host layer's reads and writes to callables that return a status and, where given a
 * counter, add up the bytes passed.
 */
#include "lpkcli/io_sinks.h"

#include "platform/console_host.h"

using namespace lpk::host;

namespace lpkcli {
namespace {

// The system's error number for the library, never 0, which would read as
// success.
int FailureNumber() {
  int error = HostLastError();
  return error != 0 ? error : -1;
}

}  // namespace

int FileSource::operator()(uint8_t* data, size_t size, size_t* got) const {
  *got = 0;
  if (!HostRead(*file, data, size, got)) return FailureNumber();
  // A failed read has returned above, so it adds nothing to the count.
  if (counter != nullptr) counter->fetch_add(int64_t(*got), std::memory_order_relaxed);
  return 0;
}

bool DiscardSink::operator()(const uint8_t*, size_t size) const {
  if (counter != nullptr) counter->fetch_add(int64_t(size), std::memory_order_relaxed);
  return true;
}

int StandardOutputSink::operator()(const uint8_t* data, size_t size) const {
  // After the first failure nothing more is written, so *error keeps the text of that failure.
  if (*failed) return -1;
  if (HostWriteStream(HostStream::kOutput, data, size)) return 0;
  *failed = true;
  *error = HostLastErrorText();
  return FailureNumber();
}

}  // namespace lpkcli
