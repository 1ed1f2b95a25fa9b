// Byte sources and sinks over files and counters, for the codec calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "codec/stream.h"
#include "platform/host.h"

namespace cli {

// Reads a range of an open file by position, so that many threads may read
// one descriptor side by side.
struct RangeReader {
  const HostFile* file = nullptr;
  int64_t offset = 0;
  int64_t left = 0;
  bool failed = false;
  std::string error;  // the system's text when a read failed
};
ByteSource SourceOf(RangeReader* reader);

// Reads a file from its current position.
struct FileReader {
  const HostFile* file = nullptr;
  bool failed = false;
  std::string error;
  std::atomic<int64_t>* counter = nullptr;
};
ByteSource SourceOf(FileReader* reader);

// Writes to an open file; a null file takes and drops every byte (testing).
struct FileWriter {
  const HostFile* file = nullptr;
  int64_t written = 0;
  bool failed = false;
  std::string error;
  std::atomic<int64_t>* counter = nullptr;
};
ByteSink SinkOf(FileWriter* writer);

}  // namespace cli

namespace cli {

// Writes to standard output.
struct StandardOutputWriter {
  bool failed = false;
  std::string error;
};
ByteSink SinkOf(StandardOutputWriter* writer);

}  // namespace cli
