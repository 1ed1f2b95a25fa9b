// What a replay's bytes say about it, read as they stream past: the
// preamble and header fields, the driver list, and a count of frames and
// event records. Fed by a file or by a decoding entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lpkcli {

struct DriverInfo {
  std::string name;  // safe to print
  int attribute = 0;
};

struct ReplaySummary {
  uint32_t header_length = 0;
  uint32_t frame_data_length = 0;
  uint32_t car_count = 0;
  std::vector<DriverInfo> drivers;  // up to the end entry
  int64_t frames = 0;
  int64_t a1_events = 0;
  int64_t a2_events = 0;
  int64_t a3_events = 0;
  bool header_complete = false;
  int64_t bytes = 0;          // bytes seen
  bool ends_on_frame = true;  // the bytes seen end where a frame ends
};

enum class ScanPhase {
  kPreamble,
  kHeader,
  kCars,
  kA1Count,
  kA1,
  kA2Count,
  kA2,
  kA3Count,
  kA3,
  kRecordSize
};

struct ReplayScanner {
  ReplaySummary summary;
  ScanPhase phase = ScanPhase::kPreamble;
  int64_t phase_left = 16;      // bytes still to take in this phase
  std::vector<uint8_t> header;  // the preamble and header block as taken
};

// Takes bytes; always true (a sink that takes everything).
bool ScanReplayBytes(ReplayScanner* scanner, const uint8_t* data, size_t size);

// The scanner as a sink of the library's calls.
struct ScanSink {
  ReplayScanner* scanner = nullptr;
  bool operator()(const uint8_t* data, size_t size) const {
    return ScanReplayBytes(scanner, data, size);
  }
};

}  // namespace lpkcli
