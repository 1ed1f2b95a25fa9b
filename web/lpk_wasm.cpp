// The library's entry points for WebAssembly: plain C functions over
// archives and replays held in memory, called by web/lpk.js, and made of
// the calls of lpk.h alone.
//
// The calls run one at a time, so their results are process-wide like the
// programs' own state: the reader of the archive read last, and the bytes
// and message of the call made last. Every message is the line the classic
// programs print for the same failure, as lpk_classic_text says it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lpk.h"

// Shows how far the replay or entry at index has been coded; supplied by the
// JavaScript side.
extern "C" void lpk_progress(int index, int percent)
    __attribute__((import_module("env"), import_name("lpk_progress")));

namespace {

struct CallResult {
  std::vector<uint8_t> replay;  // an entry extracted
  // An archive packed, in the library's memory.
  std::unique_ptr<void, decltype(&lpk_free)> archive{nullptr, &lpk_free};
  size_t archive_size = 0;
  std::string message;
};

CallResult result;

// The archive read last; it reads the caller's bytes, which stay in place
// until the next archive is read.
lpk_reader* reader = nullptr;

lpk_error EmptyError() {
  lpk_error error{};
  error.size = sizeof error;
  return error;
}

// The failure in the library's own sentence.
std::string ErrorText(const lpk_error& error) {
  std::string text(lpk_error_text(&error, nullptr, 0), '\0');
  lpk_error_text(&error, text.data(), text.size() + 1);
  return text;
}

// The failure as the classic command (LPK_CLASSIC_*) says it; but a file
// no writer of the format made is no archive of some version to the people
// who use the page, whatever the scripts of the DOS programs read.
std::string ClassicText(const lpk_error& error, int command) {
  bool versioned = error.code == LPK_ERROR_VERSION || error.code == LPK_ERROR_DAMAGED;
  if (versioned && ErrorText(error) == "not an archive") {
    return std::string("ERROR : ") + error.path + ": not an archive";
  }
  std::string text(lpk_classic_text(&error, command, nullptr, 0), '\0');
  lpk_classic_text(&error, command, text.data(), text.size() + 1);
  return text;
}

// Keeps the message of the call; -1, for the call to return.
int Fail(const lpk_error& error, int command) {
  result.message = ClassicText(error, command);
  return -1;
}

int FailReader(int command) {
  lpk_error error = EmptyError();
  lpk_reader_error(reader, &error);
  return Fail(error, command);
}

// The failure of a call that made no handle: only memory can run out there.
lpk_error LastError() {
  lpk_error error = EmptyError();
  lpk_last_error(&error);
  return error;
}

void ShowProgress(void* context, int percent) {
  lpk_progress(static_cast<int>(reinterpret_cast<intptr_t>(context)), percent);
}

void* ContextOf(int index) { return reinterpret_cast<void*>(static_cast<intptr_t>(index)); }

int KeepReplayBytes(void*, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  result.replay.insert(result.replay.end(), bytes, bytes + size);
  return 0;
}

int DiscardBytes(void*, const void*, size_t) { return 0; }

// The entry's record, its long name copied into one buffer that the next
// call reuses: the page copies what it keeps.
lpk_entry_info EntryInfo(int index) {
  static std::vector<char> long_name(LPK_LONG_NAME_MAX + 1);
  lpk_entry_info info{};
  info.size = sizeof info;
  if (index < 0 || lpk_reader_entry_copy(reader, static_cast<size_t>(index), &info,
                                         long_name.data(), long_name.size()) != LPK_OK) {
    info = lpk_entry_info{};
  }
  return info;
}

// Decodes the entry of the archive read last into sink, showing its progress.
int DecodeEntry(int index, lpk_sink sink) {
  if (index < 0) return -1;
  int status =
      lpk_reader_extract(reader, static_cast<size_t>(index), &sink, ShowProgress, ContextOf(index));
  return status == LPK_OK ? 0 : FailReader(LPK_CLASSIC_EXTRACT);
}

// ---- Packing ---------------------------------------------------------------------

struct Packing {
  lpk_update* update = nullptr;
  // The replays handed over, in place until the commit returns.
  std::vector<std::unique_ptr<uint8_t, decltype(&free)>> replays;
  std::string failure;  // the first failure, said as the packer says it
};

Packing packing;

void EndPacking() {
  lpk_update_free(packing.update);
  packing = Packing{};
}

void FailPacking(int status) {
  if (status == LPK_OK || !packing.failure.empty()) return;
  lpk_error error = packing.update != nullptr ? EmptyError() : LastError();
  if (packing.update != nullptr) lpk_update_error(packing.update, &error);
  packing.failure = ClassicText(error, LPK_CLASSIC_ADD);
}

void ShowPacking(void*, size_t replay, int) { lpk_progress(static_cast<int>(replay), 0); }

void ShowPackingProgress(void*, size_t replay, int percent) {
  lpk_progress(static_cast<int>(replay), percent);
}

// One replay at a time on the one thread a module has.
void Commit() {
  lpk_commit_options options{};
  options.size = sizeof options;
  options.threads = 1;
  options.packing = ShowPacking;
  options.progress = ShowPackingProgress;
  void* data = nullptr;
  size_t size = 0;
  FailPacking(lpk_update_commit_memory(packing.update, &options, &data, &size));
  result.archive.reset(data);
  result.archive_size = size;
}

}  // namespace

extern "C" {

// ---- Results of the last call --------------------------------------------------

const char* lpk_message() { return result.message.c_str(); }

const uint8_t* lpk_result_data() {
  if (result.archive != nullptr) return static_cast<const uint8_t*>(result.archive.get());
  return result.replay.data();
}

uint32_t lpk_result_size() {
  return static_cast<uint32_t>(result.archive != nullptr ? result.archive_size
                                                         : result.replay.size());
}

void lpk_result_free() {
  result.replay.clear();
  result.replay.shrink_to_fit();
  result.archive.reset();
  result.archive_size = 0;
}

// ---- Reading ---------------------------------------------------------------------

// Reads the directory of the archive, whose bytes stay in place until the
// next archive is read; the entry count, or -1 with the message, in the
// unpacker's words for_extraction, else in the listing's.
int lpk_read_directory(const uint8_t* archive, uint32_t size, const char* archive_name,
                       int for_extraction) {
  result.message.clear();
  lpk_reader_free(reader);
  reader = nullptr;
  const int command = for_extraction ? LPK_CLASSIC_EXTRACT : LPK_CLASSIC_LIST;
  if (lpk_reader_open_memory(archive, size, archive_name, &reader) == LPK_OK) {
    return static_cast<int>(lpk_reader_count(reader));
  }
  if (reader == nullptr) return Fail(LastError(), command);
  FailReader(command);
  lpk_reader_free(reader);
  reader = nullptr;
  return -1;
}

// The stored name of an entry as the listing shows it.
const char* lpk_entry_name(int index) {
  static std::string shown;
  const lpk_entry_info info = EntryInfo(index);
  const char* name = info.name != nullptr ? info.name : "";
  shown.assign(lpk_printable_name(name, nullptr, 0), '\0');
  lpk_printable_name(name, shown.data(), shown.size() + 1);
  return shown.c_str();
}

// The long name of an entry (its stored name where the archive keeps
// none), as the listing shows it.
const char* lpk_entry_long_name(int index) {
  static std::string shown;
  const lpk_entry_info info = EntryInfo(index);
  const char* name = info.long_name != nullptr ? info.long_name : info.name;
  shown = name != nullptr ? name : "";
  return shown.c_str();
}

// 0 raw size, 1 packed size, 2 year, 3 month, 4 day, 5 hour, 6 minute,
// 7 whether the block gives the entry's time and mode, 8 the mode, 9
// whether it holds the entry's checksums.
int lpk_entry_field(int index, int field) {
  const lpk_entry_info info = EntryInfo(index);
  const int values[] = {static_cast<int>(info.raw_size),
                        static_cast<int>(info.packed_size),
                        info.year,
                        info.month,
                        info.day,
                        info.hour,
                        info.minute,
                        info.has_extras,
                        static_cast<int>(info.mode),
                        info.has_checksums};
  return field >= 0 && field < 10 ? values[field] : 0;
}

// The replay file's modification time in milliseconds since 1970 (UTC),
// as JavaScript's dates count; a double holds every time of the block.
double lpk_entry_mtime(int index) {
  const lpk_entry_info info = EntryInfo(index);
  return static_cast<double>(info.mtime) * 1000.0 + info.mtime_nsec / 1e6;
}

// LPK_BLOCK_* of the archive read last.
int lpk_archive_block() { return lpk_reader_block(reader); }

// The listing's ratio: 100 when nothing is packed, else 101 - ceil(100 *
// packed / raw), and 0 for packed data of no replay (only in a damaged
// archive). It is no failure's text, so lpk.h leaves it to the listing;
// sizes come as doubles so that totals wider than 32 bits pass, and are
// divided as integers, which doubles would round.
int lpk_listing_ratio(double raw_size, double packed_size) {
  const int64_t raw = static_cast<int64_t>(raw_size);
  const int64_t packed = static_cast<int64_t>(packed_size);
  if (packed == 0) return 100;
  if (raw == 0) return 0;
  const int64_t scaled = 100 * packed;
  const int64_t ceiling = scaled / raw + (scaled % raw != 0 && (scaled < 0) == (raw < 0));
  return static_cast<int>(101 - ceiling);
}

// The entry of that long name, where the archive keeps long names; else
// the first entry whose stored name equals name without regard to case (a
// name without extension is given ".rpl"); -1 with the message when none does.
int lpk_find_entry(const char* name) {
  const std::string wanted = name;
  const size_t count = lpk_reader_block(reader) == LPK_BLOCK_CURRENT ? lpk_reader_count(reader) : 0;
  for (size_t i = 0; i < count; ++i) {
    const lpk_entry_info info = EntryInfo(static_cast<int>(i));
    if (info.long_name != nullptr && wanted == info.long_name) return static_cast<int>(i);
  }
  size_t index = 0;
  if (lpk_reader_find(reader, name, &index) != LPK_OK) return FailReader(LPK_CLASSIC_EXTRACT);
  return static_cast<int>(index);
}

// Restores the entry at index of the archive read last into the result bytes.
int lpk_extract(int index) {
  lpk_result_free();
  result.message.clear();
  // The raw size of a damaged record is not trusted for more than a start.
  constexpr int64_t kLargestReserve = 256 << 20;
  const int64_t raw_size = EntryInfo(index).raw_size;
  if (raw_size > 0) result.replay.reserve(size_t(std::min(raw_size, kLargestReserve)));
  if (DecodeEntry(index, lpk_sink{nullptr, KeepReplayBytes}) == 0) return 0;
  lpk_result_free();
  return -1;
}

// Decodes the entry at index without keeping the replay: 0 when it comes back
// whole, -1 with the message otherwise. An entry with checksums has its
// packed bytes checked before it is decoded and its replay after, as
// lpk_reader_test does; that call would show no progress, so the replay
// is decoded into a sink that drops it.
int lpk_test_entry(int index) {
  result.message.clear();
  if (index < 0) return -1;
  if (lpk_reader_check_packed(reader, static_cast<size_t>(index)) != LPK_OK) {
    return FailReader(LPK_CLASSIC_EXTRACT);
  }
  return DecodeEntry(index, lpk_sink{nullptr, DiscardBytes});
}

// ---- Packing ---------------------------------------------------------------------

// Starts a packing into a new archive (archive null) or into the given one,
// which must stay in place until the packing ends, dated with the given
// local date and time; extend gives a new archive the block of long
// names, times, modes and checksums.
void lpk_pack_start(const uint8_t* archive, uint32_t size, const char* archive_name, int year,
                    int month, int day, int hour, int minute, int extend) {
  EndPacking();
  result.message.clear();
  const unsigned flags = LPK_UPDATE_CREATE | (extend ? LPK_UPDATE_EXTEND : 0u);
  FailPacking(lpk_update_new_memory(archive, size, archive_name, flags, &packing.update));
  if (packing.update == nullptr) return;
  FailPacking(lpk_update_set_date(packing.update, year, month, day, hour, minute));
}

// Hands the packing a replay; it takes over the bytes (allocated with malloc).
// The name rules refuse a replay as it comes: the first failure is kept for
// lpk_pack_finish, and the replays after it are only held.
// mtime_ms (milliseconds since 1970, UTC; negative when unknown) and mode
// are what the block keeps of the file.
void lpk_pack_replay(const char* name, uint8_t* bytes, uint32_t size, double mtime_ms, int mode) {
  packing.replays.emplace_back(bytes, &free);
  if (packing.update == nullptr || !packing.failure.empty()) return;
  size_t number = 0;
  FailPacking(lpk_update_add_memory(packing.update, name, bytes, size, &number));
  if (!packing.failure.empty() || mtime_ms < 0) return;
  const double seconds = std::floor(mtime_ms / 1000.0);
  const auto nanoseconds = static_cast<int32_t>((mtime_ms - seconds * 1000.0) * 1e6);
  FailPacking(lpk_update_set_replay_time(packing.update, number, static_cast<int64_t>(seconds),
                                         nanoseconds, static_cast<uint32_t>(mode)));
}

// Writes the archive into the result bytes: the old entries in their order,
// a replay of an entry's stored name packed in its place, the other replays
// appended in the order given. -1 with the message of the first failure.
int lpk_pack_finish() {
  lpk_result_free();
  if (packing.failure.empty()) Commit();
  result.message = packing.failure;
  const bool ok = packing.failure.empty();
  if (!ok) lpk_result_free();
  EndPacking();
  return ok ? 0 : -1;
}

}  // extern "C"
