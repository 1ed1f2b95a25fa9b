// Byte sources and sinks over files and standard output, in the forms the
// library's calls take (lpk.hpp's source and sink callables).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/host.h"

namespace lpkcli {

// Reads an open file from its current position, adding what it read to
// counter (when not null) for the progress bar; a failed read gives the
// library the system's error number.
struct FileSource {
  const lpk::host::HostFile* file = nullptr;
  std::atomic<int64_t>* counter = nullptr;
  int operator()(uint8_t* data, size_t size, size_t* got) const;
};

// Takes and drops every byte, counting them in counter when not null.
struct DiscardSink {
  std::atomic<int64_t>* counter = nullptr;
  bool operator()(const uint8_t* data, size_t size) const;
};

// Writes to standard output; the first failure is kept, in the system's
// words, so that it is said as the output's rather than the entry's.
struct StandardOutputSink {
  bool* failed = nullptr;
  std::string* error = nullptr;
  int operator()(const uint8_t* data, size_t size) const;
};

}  // namespace lpkcli
