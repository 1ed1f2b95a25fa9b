// A generator of replay files for tests, the demo and benchmarks. It is a
// library so that tools/rplgen.cpp and the tests share it.
//
// Every replay it writes keeps to all the conditions under which a replay
// comes back byte for byte, unless a break kind is asked for: then exactly
// one condition is broken, and the packer must refuse the replay. The output
// depends on the options only (the same seed gives the same bytes), is
// written frame by frame in constant memory, and is fast enough for replays
// of hundreds of megabytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lpk/io.h"

enum class ReplayProfile {
  kRace,    // a race: smooth motion, ties now and then, retirements, events
  kStill,   // cars standing still
  kRandom,  // random conforming data: the worst case for the codec
  // Races of the shapes that stress one part of the codec each:
  kRough,   // jittery motion: most position records miss their prediction
  kTies,    // cars level with one another in most frames
  kEvents,  // many event records in every frame
};

enum class BreakKind {
  kNone,
  kFrameDataLength,    // frame_data_length one less than the frames hold
  kTrailingBytes,      // bytes after the last frame
  kHeaderLengthSmall,  // header_length 1351
  kHeaderLengthLarge,  // header_length 32768
  kCarCount,           // car_count 64
  kNameLength,         // a driver name of 32 characters
  kNameFill,           // a driver name not zero-filled after its end
  kAttribute,          // a driver attribute of 127
  kEndEntry,           // a non-zero byte after the end entry
  kEmptyEntry,         // an empty entry other than 01 00 00 00 39 D2 00 00 00
  kRecordSize,         // a record_size one more than its frame's length
  kSlotRange,          // an id byte naming a slot beyond the car count
  kSlotTwice,          // one slot named twice in a frame
  kOrder,              // a frame without a tie whose cars are not in ascending order
  kEmptyNotLast,       // a frame without a tie with an empty entry before a car
};

struct BreakKindInfo {
  BreakKind kind;
  const char* name;         // as given to --break
  const char* description;  // for --list-breaks
  const char* refusal;      // a part of the packer's refusal message for it
};

// Every break kind except kNone, in a fixed order.
const std::vector<BreakKindInfo>& BreakKinds();
bool ParseBreakKind(const std::string& name, BreakKind* kind);
bool ParseProfile(const std::string& name, ReplayProfile* profile);
const char* ProfileName(ReplayProfile profile);

struct GeneratorOptions {
  uint64_t seed = 1;
  int cars = 20;                  // 0..63
  int64_t bytes = -1;             // the file's length; when >= 0 it wins over frames
  int64_t frames = 1000;          // number of frames when bytes < 0
  uint32_t header_length = 2954;  // 1352..32767
  int slot_adjust = 0;            // 0: header byte 4 is 5; 1: it is not
  ReplayProfile profile = ReplayProfile::kRace;
  BreakKind break_kind = BreakKind::kNone;
  int64_t start_position = -1;  // race: FieldA of the start (0..16777215); -1: from the seed
};

// Writes the replay to sink. False with *error set for options that cannot be
// met (the message says why) or when the sink refuses a write.
bool GenerateReplay(const GeneratorOptions& options, lpk::core::ByteSink sink, std::string* error);

// The same into a vector.
bool GenerateReplayBytes(const GeneratorOptions& options, std::vector<uint8_t>* out,
                         std::string* error);
