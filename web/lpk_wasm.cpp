// The library's entry points for WebAssembly: plain C functions over
// archives and replays held in memory, called by web/lpk.js.
//
// The calls run one at a time, so their results are process-wide like the
// programs' own state: the directory of the archive read last, and the bytes
// and message of the call made last. Every message is the one the programs
// print for the same failure, without its line end.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/records.h"
#include "classic/console.h"
#include "classic/messages.h"
#include "classic/ratio.h"
#include "codec/endian.h"
#include "lpk/archive.h"
#include "lpk/codec.h"
#include "lpk/names.h"

// Shows how far the replay or entry at index has been coded; supplied by the
// JavaScript side.
extern "C" void lpk_progress(int index, int percent)
    __attribute__((import_module("env"), import_name("lpk_progress")));

namespace {

struct CallResult {
  std::vector<uint8_t> bytes;
  std::string message;
};

CallResult result;
std::vector<lpk::core::Entry> directory;

bool Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool Fail(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list copy;
  va_copy(copy, arguments);
  int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  result.message.assign(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
  vsnprintf(result.message.data(), result.message.size(), format, arguments);
  va_end(arguments);
  result.message.pop_back();
  return false;
}

// ---- Memory streams ----------------------------------------------------------------

// The archive being written, held whole; like the file output it never grows
// past the largest size the format's signed offsets allow.
struct MemoryOutput {
  std::vector<uint8_t> bytes;
  bool too_large = false;
};

bool WriteMemory(void* context, const uint8_t* data, size_t size) {
  MemoryOutput* output = static_cast<MemoryOutput*>(context);
  if (int64_t(output->bytes.size()) + int64_t(size) > lpk::core::kLargestArchive) {
    output->too_large = true;
    return false;
  }
  output->bytes.insert(output->bytes.end(), data, data + size);
  return true;
}

bool DiscardBytes(void*, const uint8_t*, size_t) { return true; }

void ShowProgress(void* context, int percent) {
  lpk_progress(static_cast<int>(reinterpret_cast<intptr_t>(context)), percent);
}

lpk::core::ProgressSink ProgressOf(int index) {
  return lpk::core::ProgressSink{reinterpret_cast<void*>(static_cast<intptr_t>(index)), ShowProgress};
}

// ---- The directory -------------------------------------------------------------

int32_t Get32(const uint8_t* bytes) { return static_cast<int32_t>(lpk::core::LoadLe32(bytes)); }

// The records from the end of the archive back to its data start, by the
// rules the programs read a file with: every packed size leaves its data
// inside the entries, and the first entry begins exactly at the data start.
bool WalkRecords(const uint8_t* archive, int64_t size, int32_t data_start) {
  if (data_start < lpk::core::kArchiveHeaderSize || data_start > size) return false;
  int64_t position = size - lpk::core::kEntryRecordSize;
  while (position >= data_start) {
    lpk::core::Entry entry;
    entry.info = lpk::core::ReadEntryRecord(archive + position);
    int64_t packed_size = entry.info.packed_size;
    if (packed_size < 0 || position - packed_size < data_start) return false;
    entry.data_offset = position - packed_size;
    directory.push_back(entry);
    position -= packed_size + lpk::core::kEntryRecordSize;
  }
  std::reverse(directory.begin(), directory.end());
  return position + lpk::core::kEntryRecordSize == data_start;
}

// The version message of a use the archive's version does not allow.
bool FailVersion(lpk::core::VersionUse use, int32_t version) {
  static const char* const kMessages[] = {
      "ERROR : Version %d.%02d cannot read version %d.%02d archives",
      "ERROR : Version %d.%02d cannot add files to a version %d.%02d archive",
      "ERROR : Version %d.%02d cannot delete files from a version %d.%02d archive",
  };
  return Fail(kMessages[static_cast<int>(use)], lpk::core::kArchiveVersion / 100,
              lpk::core::kArchiveVersion % 100, version / 100, version % 100);
}

bool ReadMemoryDirectory(const uint8_t* archive, uint32_t size, const char* archive_name) {
  directory.clear();
  if (size < 4) return Fail("ERROR : Reading header");
  int32_t version = Get32(archive);
  if (!lpk::core::VersionAllows(lpk::core::VersionUse::kRead, version)) {
    return FailVersion(lpk::core::VersionUse::kRead, version);
  }
  if (size < lpk::core::kArchiveHeaderSize) return Fail("ERROR : Reading header");
  if (!WalkRecords(archive, size, Get32(archive + 8))) {
    directory.clear();
    return Fail("ERROR : Reading structure of %s", archive_name);
  }
  return true;
}

// ---- Packing -------------------------------------------------------------------

// A replay handed over by the caller: its bytes are freed when the packing ends.
struct PackedReplay {
  std::string name;
  std::unique_ptr<uint8_t, decltype(&free)> bytes{nullptr, &free};
  size_t size = 0;
};

struct Packing {
  const uint8_t* old_archive = nullptr;  // null when a new archive is made
  uint32_t old_size = 0;
  std::string archive_name;
  lpk::core::EntryInfo stamp;  // the local time of packing, in its date fields
  std::vector<PackedReplay> replays;
  std::vector<bool> matched;
  MemoryOutput output;
};

Packing packing;

std::string ReplayPath(const std::string& name) {
  return lpk::core::WithDefaultExtension(name, lpk::core::kReplayExtension);
}

// Two replays of one stored name are refused: no later command could tell
// their entries apart.
bool OneReplayPerStoredName() {
  const std::vector<PackedReplay>& replays = packing.replays;
  for (size_t i = 0; i < replays.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      std::string stored = lpk::core::StoredNameFor(replays[i].name);
      if (stored != lpk::core::StoredNameFor(replays[j].name)) continue;
      return Fail("ERROR : %s and %s would both be stored as %s: rename one of them",
                  ReplayPath(replays[j].name).c_str(), ReplayPath(replays[i].name).c_str(),
                  stored.c_str());
    }
  }
  return true;
}

// A replay whose name had to be cut never takes the place of an entry: the
// entry may hold another replay whose name was cut the same way.
bool NoCutNameOverAnEntry() {
  for (const PackedReplay& replay : packing.replays) {
    if (lpk::core::FitsStoredName(replay.name)) continue;
    std::string stored = lpk::core::StoredNameFor(replay.name);
    for (const lpk::core::Entry& entry : directory) {
      if (!lpk::core::SameStoredName(entry.info.name, stored)) continue;
      return Fail(
          "ERROR : %s would be stored as %s, which the archive already holds: "
          "rename the file to a short name or delete the entry first",
          ReplayPath(replay.name).c_str(), stored.c_str());
    }
  }
  return true;
}

bool ReportOutputFailure(const char* message) {
  if (packing.output.too_large) {
    return Fail("ERROR : %s would grow past %lld bytes", packing.archive_name.c_str(),
                static_cast<long long>(lpk::core::kLargestArchive));
  }
  return Fail("ERROR : %s", message);
}

lpk::core::EntryInfo NewEntryInfo(const std::string& stored_name, int64_t raw_size) {
  lpk::core::EntryInfo info = packing.stamp;
  info.name = stored_name;
  info.raw_size = static_cast<int32_t>(raw_size);
  return info;
}

// Packs one replay at the output's end: packed data, then its record.
bool PackReplay(size_t index) {
  const PackedReplay& replay = packing.replays[index];
  std::string replay_path = ReplayPath(replay.name);
  int64_t raw_size = static_cast<int64_t>(replay.size);
  if (raw_size > lpk::core::kLargestArchive) {
    return Fail("ERROR : %s is too large to pack: 2147483648 bytes or more", replay_path.c_str());
  }
  lpk::core::MemorySource source{replay.bytes.get(), replay.size};
  uint32_t packed_size = 0;
  const lpk::core::Status status = lpk::core::EncodeReplay(lpk::core::SourceOf(&source), raw_size,
                                               lpk::core::ByteSink{&packing.output, WriteMemory},
                                               ProgressOf(static_cast<int>(index)), &packed_size);
  if (status.code == lpk::core::StatusCode::kRefused) {
    return Fail("ERROR : %s would not come back unchanged: %s", replay_path.c_str(),
                status.condition.c_str());
  }
  if (status.stage == lpk::core::kStageFinishing) return ReportOutputFailure("Writing packed file");
  if (!status.ok()) return ReportOutputFailure(PackerStageMessage(status.stage));
  lpk::core::EntryInfo info = NewEntryInfo(lpk::core::StoredNameFor(replay.name), raw_size);
  info.packed_size = static_cast<int32_t>(packed_size);
  uint8_t record[lpk::core::kEntryRecordSize];
  lpk::core::WriteEntryRecord(info, record);
  return WriteMemory(&packing.output, record, sizeof record) ||
         ReportOutputFailure("Writing file info");
}

// Packs every replay whose stored name is the entry's in its place; copies
// the entry unchanged when none is.
bool RewriteEntry(const lpk::core::Entry& entry) {
  std::string stored = lpk::core::ToLower(entry.info.name);
  bool replaced = false;
  for (size_t i = 0; i < packing.replays.size(); ++i) {
    if (lpk::core::StoredNameFor(packing.replays[i].name) != stored) continue;
    if (!PackReplay(i)) return false;
    packing.matched[i] = true;
    replaced = true;
  }
  if (replaced) return true;
  const uint8_t* start = packing.old_archive + entry.data_offset;
  return WriteMemory(&packing.output, start,
                     size_t(entry.info.packed_size) + lpk::core::kEntryRecordSize) ||
         ReportOutputFailure("Creating temp file");
}

// The checks of an archive added to, in the packer's order after the names'.
bool CheckOldArchive() {
  const uint8_t* archive = packing.old_archive;
  if (packing.old_size < 4) return Fail("ERROR : Verifying archive version");
  int32_t version = Get32(archive);
  if (!lpk::core::VersionAllows(lpk::core::VersionUse::kAdd, version)) {
    return FailVersion(lpk::core::VersionUse::kAdd, version);
  }
  return ReadMemoryDirectory(archive, packing.old_size, packing.archive_name.c_str()) &&
         NoCutNameOverAnEntry();
}

bool PackAll() {
  if (!OneReplayPerStoredName()) return false;
  if (packing.old_archive != nullptr && !CheckOldArchive()) return false;
  uint8_t header[lpk::core::kArchiveHeaderSize];
  lpk::core::WriteArchiveHeader(lpk::core::ArchiveHeader{}, header);
  WriteMemory(&packing.output, header, sizeof header);
  packing.matched.assign(packing.replays.size(), false);
  if (packing.old_archive != nullptr) {
    for (const lpk::core::Entry& entry : directory) {
      if (!RewriteEntry(entry)) return false;
    }
  }
  for (size_t i = 0; i < packing.replays.size(); ++i) {
    if (!packing.matched[i] && !PackReplay(i)) return false;
  }
  return true;
}

// Decodes the entry at index of the directory into sink.
bool DecodeArchiveEntry(const uint8_t* archive, int index, lpk::core::ByteSink sink) {
  const lpk::core::EntryInfo& info = directory[size_t(index)].info;
  lpk::core::MemorySource source{archive + directory[size_t(index)].data_offset,
                           size_t(info.packed_size)};
  const lpk::core::Status status =
      lpk::core::DecodeEntry(lpk::core::SourceOf(&source), static_cast<uint32_t>(info.packed_size),
                       info.raw_size, sink, ProgressOf(index));
  return status.ok() || Fail("ERROR : %s", UnpackerStageMessage(status.stage));
}

bool ValidIndex(int index) { return index >= 0 && size_t(index) < directory.size(); }

}  // namespace

extern "C" {

// ---- Results of the last call --------------------------------------------------

const char* lpk_message() { return result.message.c_str(); }
const uint8_t* lpk_result_data() { return result.bytes.data(); }
uint32_t lpk_result_size() { return static_cast<uint32_t>(result.bytes.size()); }
void lpk_result_free() {
  result.bytes.clear();
  result.bytes.shrink_to_fit();
}

// ---- Reading ---------------------------------------------------------------------

// Reads the directory of the archive; the entry count, or -1 with the message.
// for_extraction: the unpacker's message when not even the version can be read.
int lpk_read_directory(const uint8_t* archive, uint32_t size, const char* archive_name,
                       int for_extraction) {
  result.message.clear();
  if (for_extraction && size < 4) return Fail("ERROR : Unable to read header"), -1;
  if (!ReadMemoryDirectory(archive, size, archive_name)) return -1;
  return static_cast<int>(directory.size());
}

// The stored name of an entry as the listing shows it.
const char* lpk_entry_name(int index) {
  static std::string shown;
  shown = ValidIndex(index) ? PrintableName(directory[size_t(index)].info.name) : std::string();
  return shown.c_str();
}

// 0 raw size, 1 packed size, 2 year, 3 month, 4 day, 5 hour, 6 minute.
int lpk_entry_field(int index, int field) {
  if (!ValidIndex(index)) return 0;
  const lpk::core::EntryInfo& info = directory[size_t(index)].info;
  const int values[] = {info.raw_size, info.packed_size, info.year,  info.month,
                        info.day,      info.hour,        info.minute};
  return field >= 0 && field < 7 ? values[field] : 0;
}

// The listing's ratio; sizes as doubles so that totals wider than 32 bits pass.
int lpk_listing_ratio(double raw_size, double packed_size) {
  return ListingRatio(static_cast<int64_t>(raw_size), static_cast<int64_t>(packed_size));
}

// The first entry whose stored name equals name without regard to case (a
// name without extension is given ".rpl"); -1 with the message when none does.
int lpk_find_entry(const char* name) {
  std::string wanted = lpk::core::StoredNameFor(name);
  for (size_t i = 0; i < directory.size(); ++i) {
    if (lpk::core::SameStoredName(directory[i].info.name, wanted)) return static_cast<int>(i);
  }
  std::string pattern = lpk::core::MatchPattern(name);
  Fail("%s not found in LPK file", pattern.c_str());
  return -1;
}

// Restores the entry at index of the directory read last into the result bytes.
int lpk_extract(const uint8_t* archive, int index) {
  lpk_result_free();
  if (!ValidIndex(index)) return -1;
  const lpk::core::EntryInfo& info = directory[size_t(index)].info;
  // The raw size of a damaged record is not trusted for more than a start.
  constexpr int32_t kLargestReserve = 256 << 20;
  if (info.raw_size > 0) result.bytes.reserve(size_t(std::min(info.raw_size, kLargestReserve)));
  if (DecodeArchiveEntry(archive, index, lpk::core::SinkOf(&result.bytes))) return 0;
  lpk_result_free();
  return -1;
}

// Decodes the entry at index without keeping the replay: 0 when it comes back
// whole, -1 with the message otherwise.
int lpk_test_entry(const uint8_t* archive, int index) {
  result.message.clear();
  if (!ValidIndex(index)) return -1;
  return DecodeArchiveEntry(archive, index, lpk::core::ByteSink{nullptr, DiscardBytes}) ? 0 : -1;
}

// ---- Packing ---------------------------------------------------------------------

// Starts a packing into a new archive (archive null) or into the given one,
// which must stay in place until the packing ends, dated with the given
// local date and time.
void lpk_pack_start(const uint8_t* archive, uint32_t size, const char* archive_name, int year,
                    int month, int day, int hour, int minute) {
  packing = Packing{};
  result.message.clear();
  packing.archive_name = archive_name;
  packing.stamp.year = static_cast<int16_t>(year);
  packing.stamp.month = static_cast<int16_t>(month);
  packing.stamp.day = static_cast<int16_t>(day);
  packing.stamp.hour = static_cast<int16_t>(hour);
  packing.stamp.minute = static_cast<int16_t>(minute);
  packing.old_archive = archive;
  packing.old_size = size;
}

// Hands the packing a replay; it takes over the bytes (allocated with malloc).
void lpk_pack_replay(const char* name, uint8_t* bytes, uint32_t size) {
  PackedReplay replay;
  replay.name = name;
  replay.bytes.reset(bytes);
  replay.size = size;
  packing.replays.push_back(std::move(replay));
}

// Writes the archive into the result bytes: the old entries in their order,
// a replay of an entry's stored name packed in its place, the other replays
// appended in the order given. -1 with the message of the first failure.
int lpk_pack_finish() {
  lpk_result_free();
  bool ok = PackAll();
  if (ok) result.bytes.swap(packing.output.bytes);
  packing = Packing{};
  return ok ? 0 : -1;
}

}  // extern "C"
