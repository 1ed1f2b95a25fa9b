// Byte sources and sinks over files and counters, for the codec calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "lpk/io.h"
#include "platform/host.h"

using namespace lpk::host;

namespace lpkcli {

// Reads a file from its current position.
struct FileReader {
  const HostFile* file = nullptr;
  bool failed = false;
  std::string error;
  std::atomic<int64_t>* counter = nullptr;
};
lpk::core::ByteSource SourceOf(FileReader* reader);

// Writes to an open file; a null file takes and drops every byte (testing).
struct FileWriter {
  const HostFile* file = nullptr;
  int64_t written = 0;
  bool failed = false;
  std::string error;
  std::atomic<int64_t>* counter = nullptr;
};
lpk::core::ByteSink SinkOf(FileWriter* writer);

}  // namespace lpkcli

namespace lpkcli {

// Writes to standard output.
struct StandardOutputWriter {
  bool failed = false;
  std::string error;
};
lpk::core::ByteSink SinkOf(StandardOutputWriter* writer);

}  // namespace lpkcli
