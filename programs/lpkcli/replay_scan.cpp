/*
 * Walks a replay's bytes as a state machine that takes them in pieces of any size. ScanReplayBytes
 * spends each piece against phase_left, and NextPhase chooses the next phase and its length when
 * that reaches zero. After the preamble and header, the phases repeat for each frame: car data,
 * three event lists each led by a count byte, then four closing bytes. Only the front of the
 * stream is stored, for the header fields and drivers; the rest is counted and skipped. The state
 * lives in the scanner, so one scanner must see the whole stream in order.
 */
#include "lpkcli/replay_scan.h"

#include <algorithm>
#include <cstring>

namespace lpkcli {
namespace {

constexpr size_t kPreambleSize = 16;
constexpr size_t kDriverListOffset = 32;
constexpr size_t kDriverCount = 40;
constexpr size_t kDriverEntrySize = 33;
// Only the preamble and the header block up to the end of the driver list
// are looked at.
constexpr size_t kKeptHeaderBytes =
    kPreambleSize + kDriverListOffset + kDriverCount * kDriverEntrySize;

uint32_t Get32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
         uint32_t(bytes[3]) << 24;
}

std::string PrintableText(const uint8_t* bytes, size_t size) {
  std::string text;
  for (size_t i = 0; i < size && bytes[i] != 0; ++i) {
    text += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? char(bytes[i]) : '?';
  }
  return text;
}

void ReadDrivers(const std::vector<uint8_t>& header, ReplaySummary* summary) {
  const uint8_t* block = header.data() + kPreambleSize;
  // The full list needs 32 + 40 * 33 = 1352 header bytes. A shorter block gives no drivers, which
  // also keeps the loop inside the stored bytes.
  if (summary->header_length < kDriverListOffset + kDriverCount * kDriverEntrySize) return;
  for (size_t i = 0; i < kDriverCount; ++i) {
    const uint8_t* entry = block + kDriverListOffset + i * kDriverEntrySize;
    if (entry[0] == 0 && entry[32] == 0) break;  // the end entry
    summary->drivers.push_back(DriverInfo{PrintableText(entry, 32), entry[32]});
  }
}

// Moves to the phase after the current one, given the byte that ends it
// (a count byte) where there is one.
void NextPhase(ReplayScanner* s, uint8_t last_byte) {
  ReplaySummary& r = s->summary;
  switch (s->phase) {
    case ScanPhase::kPreamble:
      r.header_length = Get32(s->header.data());
      r.frame_data_length = Get32(s->header.data() + 4);
      r.car_count = Get32(s->header.data() + 12);
      s->phase = ScanPhase::kHeader;
      s->phase_left = r.header_length;
      return;
    case ScanPhase::kHeader:
      ReadDrivers(s->header, &r);
      r.header_complete = true;
      s->header.clear();
      s->header.shrink_to_fit();
      s->phase = ScanPhase::kCars;
      // The low six bits alone give the number of 9-byte car records: a car_count of 70 gives 6
      // records, 54 bytes.
      s->phase_left = int64_t(r.car_count & 0x3F) * 9;
      return;
    case ScanPhase::kCars:
      s->phase = ScanPhase::kA1Count;
      s->phase_left = 1;
      return;
    case ScanPhase::kA1Count:
      r.a1_events += last_byte;
      s->phase = ScanPhase::kA1;
      // A count byte of 3 adds 3 events and makes the next phase 42 bytes long.
      s->phase_left = int64_t(last_byte) * 14;
      return;
    case ScanPhase::kA1:
      s->phase = ScanPhase::kA2Count;
      s->phase_left = 1;
      return;
    case ScanPhase::kA2Count:
      r.a2_events += last_byte;
      s->phase = ScanPhase::kA2;
      s->phase_left = int64_t(last_byte) * 7;
      return;
    case ScanPhase::kA2:
      s->phase = ScanPhase::kA3Count;
      s->phase_left = 1;
      return;
    case ScanPhase::kA3Count:
      r.a3_events += last_byte;
      s->phase = ScanPhase::kA3;
      s->phase_left = int64_t(last_byte) * 13;
      return;
    case ScanPhase::kA3:
      s->phase = ScanPhase::kRecordSize;
      s->phase_left = 4;
      return;
    case ScanPhase::kRecordSize:
      ++r.frames;
      s->phase = ScanPhase::kCars;
      s->phase_left = int64_t(r.car_count & 0x3F) * 9;
      return;
  }
}

bool KeepsBytes(ScanPhase phase) {
  return phase == ScanPhase::kPreamble || phase == ScanPhase::kHeader;
}

}  // namespace

bool ScanReplayBytes(ReplayScanner* s, const uint8_t* data, size_t size) {
  s->summary.bytes += int64_t(size);
  size_t pos = 0;
  while (true) {
    // This runs before the end check so that a count byte ending the piece is used while data
    // still holds it. It loops because a zero count makes an empty phase.
    while (s->phase_left == 0) {
      NextPhase(s, pos > 0 ? data[pos - 1] : 0);
    }
    if (pos == size) break;
    size_t take = size_t(std::min<int64_t>(s->phase_left, int64_t(size - pos)));
    if (KeepsBytes(s->phase) && s->header.size() < kKeptHeaderBytes) {
      size_t keep = std::min(take, kKeptHeaderBytes - s->header.size());
      s->header.insert(s->header.end(), data + pos, data + pos + keep);
    }
    pos += take;
    s->phase_left -= take;
  }
  // A cars phase with nothing taken yet is a frame boundary, including the one right after the
  // header.
  s->summary.ends_on_frame = s->phase == ScanPhase::kCars && s->summary.header_complete &&
                             s->phase_left == int64_t(s->summary.car_count & 0x3F) * 9;
  return true;
}

}  // namespace lpkcli
