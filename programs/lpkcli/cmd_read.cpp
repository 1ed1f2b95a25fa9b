// The commands that only read an archive: list, test and cat.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "lpkcli/command.h"
#include "lpkcli/io_sinks.h"
#include "lpkcli/json.h"
#include "lpkcli/replay_scan.h"
#include "lpkcli/report.h"
#include "platform/console_host.h"
#include "platform/ordered_run.h"

using namespace lpk::host;

namespace lpkcli {
namespace {

int64_t SelectedRawBytes(const ArchiveView& view, const std::vector<size_t>& selected) {
  int64_t total = 0;
  for (size_t i : selected) total += view.reader.Entry(i).raw_size;
  return total;
}

std::string DateText(const lpk::EntryInfo& info) {
  char text[64];
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", info.year, info.month, info.day,
           info.hour, info.minute);
  return text;
}

std::string IsoDate(const lpk::EntryInfo& info) {
  std::string text = DateText(info);
  text[10] = 'T';
  return text;
}

// The civil date of a day counted from 1970-01-01, in the proleptic
// Gregorian calendar, for any day the 64-bit seconds reach.
void CivilDate(int64_t days, int64_t* year, int* month, int* day) {
  days += 719468;  // from 0000-03-01, where a 400-year era begins
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t of_era = days - era * 146097;
  int64_t year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
  int64_t of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  int64_t shifted_month = (5 * of_year + 2) / 153;  // March is 0
  *day = int(of_year - (153 * shifted_month + 2) / 5 + 1);
  *month = int(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  *year = year_of_era + era * 400 + (*month <= 2);
}

// The replay file's modification time in UTC, to the nanosecond:
// "2025-03-01T12:00:00.123456789Z".
std::string IsoTime(int64_t seconds, int32_t nanoseconds) {
  int64_t days = seconds / 86400;
  int64_t of_day = seconds % 86400;
  if (of_day < 0) {
    of_day += 86400;
    --days;
  }
  int64_t year = 0;
  int month = 0;
  int day = 0;
  CivilDate(days, &year, &month, &day);
  char text[80];
  snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d.%09dZ", static_cast<long long>(year),
           month, day, int(of_day / 3600), int(of_day / 60 % 60), int(of_day % 60),
           int(nanoseconds));
  return text;
}

// The mode bits as four octal digits: "0640".
std::string ModeText(uint32_t mode) {
  char text[16];
  snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
  return text;
}

// Entries decoded ahead of the one reported, a thread: small entries take
// a moment each, and what waits for its turn is a line at most.
constexpr size_t kItemsAhead = 64;

// What list --long learns by decoding an entry.
struct EntryFacts {
  bool decoded = false;
  std::string cause;
  int64_t cars = 0;
  int64_t frames = 0;
};

// Runs on many threads at once: a failure's detail is the thread's own.
void LearnFacts(ArchiveView* view, size_t index, EntryFacts* facts, std::atomic<int64_t>* counter) {
  ReplayScanner scanner;
  int result = view->reader.Extract(index, ScanSink{&scanner});
  counter->fetch_add(view->At(index).info.raw_size, std::memory_order_relaxed);
  facts->decoded = result == LPK_OK;
  if (!facts->decoded) facts->cause = lpk::LastError().Text();
  facts->cars = scanner.summary.car_count;
  facts->frames = scanner.summary.frames;
}

// The name in a column of 14 characters: a character of UTF-8 may take
// several bytes, so they are counted without the bytes that continue one.
std::string NameColumn(const std::string& shown) {
  size_t characters = 0;
  for (char c : shown) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return characters >= 14 ? shown : shown + std::string(14 - characters, ' ');
}

std::string PlainLine(const ShownEntry& entry) { return entry.shown + "\n"; }

const char kLongHeading[] =
    "Name            Raw size  Packed size  Ratio  Date              Cars   Frames\n";

std::string LongLine(const ShownEntry& entry, const EntryFacts& facts) {
  char text[160];
  const lpk::EntryInfo& info = entry.info;
  std::string cars = facts.decoded ? std::to_string(facts.cars) : "-";
  std::string frames = facts.decoded ? std::to_string(facts.frames) : "-";
  snprintf(text, sizeof text, "%s %10lld  %11lld  %4d%%  %s  %4s  %7s\n",
           NameColumn(entry.shown).c_str(), static_cast<long long>(info.raw_size),
           static_cast<long long>(info.packed_size), SavedPercent(info.raw_size, info.packed_size),
           DateText(info).c_str(), cars.c_str(), frames.c_str());
  return text;
}

void JsonEntry(JsonWriter* json, const ShownEntry& entry, const EntryFacts* facts) {
  const lpk::EntryInfo& info = entry.info;
  JsonBeginObject(json);
  JsonField(json, "name", info.long_name);
  JsonField(json, "stored_name", info.name);
  JsonField(json, "raw_size", int64_t(info.raw_size));
  JsonField(json, "packed_size", int64_t(info.packed_size));
  JsonField(json, "ratio", int64_t(SavedPercent(info.raw_size, info.packed_size)));
  JsonField(json, "date", IsoDate(info));
  JsonField(json, "offset", info.data_offset);
  JsonKey(json, "mtime");
  if (info.has_extras) {
    JsonString(json, IsoTime(info.mtime, info.mtime_nsec));
  } else {
    JsonNull(json);
  }
  JsonKey(json, "mode");
  // A mode of 0 is one the system that packed the replay does not keep.
  if (info.has_extras && info.mode != 0) {
    JsonString(json, ModeText(info.mode));
  } else {
    JsonNull(json);
  }
  JsonField(json, "checksum", std::string(info.has_checksums ? "present" : "absent"));
  if (facts != nullptr) {
    JsonField(json, "decoded", facts->decoded);
    if (facts->decoded) {
      JsonField(json, "cars", facts->cars);
      JsonField(json, "frames", facts->frames);
    }
  }
  JsonEndObject(json);
}

// Whether the archive keeps long names and checksums, as the listing says it.
const char* BlockText(int block) {
  if (block == LPK_BLOCK_CURRENT) return "current";
  if (block == LPK_BLOCK_STALE) return "stale";
  return "none";
}

struct ListTotals {
  int64_t entries = 0;
  int64_t raw = 0;
  int64_t packed = 0;
};

void JsonTotals(JsonWriter* json, const ListTotals& totals) {
  JsonKey(json, "totals");
  JsonBeginObject(json);
  JsonField(json, "entries", totals.entries);
  JsonField(json, "raw_size", totals.raw);
  JsonField(json, "packed_size", totals.packed);
  JsonField(json, "ratio", int64_t(SavedPercent(totals.raw, totals.packed)));
  JsonEndObject(json);
}

std::string LongTotals(const ListTotals& totals) {
  char text[160];
  std::string count =
      std::to_string(totals.entries) + (totals.entries == 1 ? " entry" : " entries");
  snprintf(text, sizeof text, "%-14s %10lld  %11lld  %4d%%\n", count.c_str(),
           static_cast<long long>(totals.raw), static_cast<long long>(totals.packed),
           SavedPercent(totals.raw, totals.packed));
  return text;
}

}  // namespace

int ListCommand(const Settings& settings, const Operands& operands) {
  ArchiveView view;
  if (!OpenOrReport(ArchivePath(operands[0]), &view)) return kExitFailure;
  bool all_found = true;
  std::vector<size_t> selected = SelectEntries(
      view.path, view.reader, Operands(operands.begin() + 1, operands.end()), &all_found);
  int status = all_found ? kExitOk : kExitFailure;
  JsonWriter json;
  ListTotals totals;
  if (settings.json) {
    JsonBeginObject(&json);
    JsonField(&json, "archive", view.path);
    JsonField(&json, "version", int64_t(view.reader.Version()));
    JsonField(&json, "block", std::string(BlockText(view.reader.Block())));
    JsonKey(&json, "entries");
    JsonBeginArray(&json);
  } else if (settings.long_list) {
    Out(kLongHeading);
  }
  StartProgress(settings.long_list ? SelectedRawBytes(view, selected) : 0);
  OrderedRun run;
  run.count = selected.size();
  run.threads = settings.long_list ? settings.threads : 1;
  run.window = kItemsAhead * size_t(std::max(run.threads, 1));
  // An item's facts wait in its slot of the run's window until taken.
  std::vector<EntryFacts> slots(RunWindow(run));
  auto facts_of = [&](size_t i) -> EntryFacts& { return slots[i % slots.size()]; };
  run.work = [&](size_t i) {
    if (settings.long_list) {
      LearnFacts(&view, selected[i], &facts_of(i), &TheReporter().progress.done);
    }
  };
  run.waiting = [&](size_t i) { view.Tick(selected[i]); };
  run.take = [&](size_t i) {
    const ShownEntry entry = view.At(selected[i]);
    const EntryFacts& facts = facts_of(i);
    if (settings.long_list && !facts.decoded) {
      Error(EntrySubject(view.path, entry), facts.cause);
      status = kExitFailure;
    }
    totals.entries += 1;
    totals.raw += entry.info.raw_size;
    totals.packed += entry.info.packed_size;
    if (settings.json) {
      JsonEntry(&json, entry, settings.long_list ? &facts : nullptr);
      Out(json.text);
      json.text.clear();
    } else {
      Out(settings.long_list ? LongLine(entry, facts) : PlainLine(entry));
    }
    return true;
  };
  RunInOrder(run);
  EndProgress();
  if (settings.json) {
    JsonEndArray(&json);
    JsonTotals(&json, totals);
    JsonEndObject(&json);
    Out(json.text);
  } else if (settings.long_list) {
    Out(LongTotals(totals));
  }
  return status;
}

namespace {

// What lpk test found of one entry.
struct TestOutcome {
  std::string cause;  // empty when the entry came back whole
  bool verified = false;
};

// An entry with checksums is checked twice: its record and packed bytes
// before a byte is decoded, its replay after. One without them can only
// be decoded, which catches most damage but not all: it is unchecked.
// Runs on many threads at once.
void TestEntry(ArchiveView* view, size_t index, TestOutcome* outcome) {
  lpk::EntryInfo info = view->reader.Entry(index);
  if (info.has_checksums && view->reader.CheckPacked(index) != LPK_OK) {
    outcome->cause = lpk::LastError().Text();
    TheReporter().progress.done.fetch_add(info.raw_size, std::memory_order_relaxed);
    return;
  }
  DiscardSink counted{&TheReporter().progress.done};
  if (view->reader.Extract(index, counted) != LPK_OK) {
    outcome->cause = lpk::LastError().Text();
    return;
  }
  outcome->verified = info.has_checksums;
}

std::string EntryCount(size_t count) {
  return std::to_string(count) + (count == 1 ? " entry" : " entries");
}

// "3 entries OK", with the unchecked ones said: an entry without
// checksums is never called verified.
std::string TestSummary(size_t selected, size_t damaged, size_t unchecked) {
  std::string text = damaged == 0
                         ? EntryCount(selected) + " OK"
                         : std::to_string(damaged) + " of " + EntryCount(selected) + " damaged";
  if (unchecked == 0) return text + (damaged == 0 && selected > 0 ? ", checksums verified" : "");
  return text + ", " + std::to_string(unchecked) + " unchecked (no checksums)";
}

}  // namespace

int TestCommand(const Settings& settings, const Operands& operands) {
  ArchiveView view;
  if (!OpenOrReport(ArchivePath(operands[0]), &view)) return kExitFailure;
  bool all_found = true;
  std::vector<size_t> selected = SelectEntries(
      view.path, view.reader, Operands(operands.begin() + 1, operands.end()), &all_found);
  StartProgress(SelectedRawBytes(view, selected));
  size_t damaged = 0;
  size_t unchecked = 0;
  OrderedRun run;
  run.count = selected.size();
  run.threads = settings.threads;
  run.window = kItemsAhead * size_t(std::max(settings.threads, 1));
  // An entry's outcome, its cause taken on the thread that tested it, waits
  // in the item's slot of the run's window until taken.
  std::vector<TestOutcome> outcomes(RunWindow(run));
  auto outcome_of = [&](size_t i) -> TestOutcome& { return outcomes[i % outcomes.size()]; };
  run.work = [&](size_t i) { TestEntry(&view, selected[i], &outcome_of(i)); };
  run.waiting = [&](size_t i) { view.Tick(selected[i]); };
  run.take = [&](size_t i) {
    const ShownEntry entry = view.At(selected[i]);
    TestOutcome outcome = std::exchange(outcome_of(i), TestOutcome{});
    if (!outcome.cause.empty()) {
      ++damaged;
      Error(EntrySubject(view.path, entry), outcome.cause);
    } else if (outcome.verified) {
      Detail(entry.shown + ": OK");
    } else {
      ++unchecked;
      Detail(entry.shown + ": OK, unchecked (no checksums)");
    }
    return true;
  };
  RunInOrder(run);
  EndProgress();
  Note(view.path + ": " + TestSummary(selected.size(), damaged, unchecked));
  return damaged == 0 && all_found ? kExitOk : kExitFailure;
}

namespace {

// A replay is held whole before a byte of it goes out, so that one whose
// checksum fails (or that does not decode) writes nothing: in memory up to
// this size, beyond it in a temporary file, so memory stays bounded for
// the largest replays the format allows.
constexpr int64_t kCatInMemory = int64_t(64) << 20;

// The temporary folder of the system's environment, else the current one.
std::string TemporaryFolder() {
  for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
#ifdef _WIN32
  return "";
#else
  return "/tmp";
#endif
}

// Writes to an open file; the first failure's number goes to the library.
struct HostFileSink {
  const HostFile* file;
  int operator()(const uint8_t* data, size_t size) const {
    if (HostWrite(*file, data, size)) return 0;
    int error = HostLastError();
    return error != 0 ? error : -1;
  }
};

// The decoded replay, held until it is known whole.
struct HeldReplay {
  lpk::Bytes bytes;
  std::string spool_path;  // set when it went to a temporary file
  HostFile spool;
  ~HeldReplay() {
    if (spool_path.empty()) return;
    HostClose(&spool);
    HostDeleteFile(spool_path);
  }
};

// Decodes the entry into *held: LPK_OK once every byte decoded and the
// checksum (where there is one) matched.
int HoldReplay(ArchiveView* view, size_t index, HeldReplay* held) {
  if (view->reader.Entry(index).raw_size <= kCatInMemory) {
    return view->reader.ExtractMemory(index, &held->bytes);
  }
  if (!HostMakeTempFile(TemporaryFolder(), &held->spool_path, &held->spool)) {
    held->spool_path.clear();
    return LPK_ERROR_TEMP;
  }
  return view->reader.Extract(index, HostFileSink{&held->spool});
}

// Writes the held replay to standard output.
bool WriteHeld(HeldReplay* held, const StandardOutputSink& out) {
  if (held->spool_path.empty()) return out(held->bytes.data(), held->bytes.size()) == 0;
  if (!HostSeek(held->spool, 0)) return false;
  std::vector<uint8_t> buffer(size_t(1) << 20);
  for (;;) {
    size_t got = 0;
    if (!HostRead(held->spool, buffer.data(), buffer.size(), &got)) return false;
    if (got == 0) return true;
    if (out(buffer.data(), got) != 0) return false;
  }
}

}  // namespace

int CatCommand(const Settings&, const Operands& operands) {
  if (HostIsTerminal(HostStream::kOutput)) {
    Error("", "refusing to write a replay to a terminal; redirect standard output");
    return kExitFailure;
  }
  ArchiveView view;
  if (!OpenOrReport(ArchivePath(operands[0]), &view)) return kExitFailure;
  bool all_found = true;
  std::vector<size_t> selected =
      SelectEntries(view.path, view.reader, Operands{operands[1]}, &all_found);
  if (selected.empty()) return kExitFailure;
  // Replays written one after the other make no replay: only the first in
  // the archive's order is written.
  size_t first = selected[0];
  HeldReplay held;
  int result = HoldReplay(&view, first, &held);
  if (result == LPK_ERROR_TEMP && held.spool_path.empty()) {
    Error(TemporaryFolder(), "cannot make a temporary file: " + HostLastErrorText());
    return kExitFailure;
  }
  if (result != LPK_OK) {
    Error(EntrySubject(view.path, view.At(first)), view.reader.error().Text());
    return kExitFailure;
  }
  bool output_failed = false;
  std::string output_error;
  StandardOutputSink out{&output_failed, &output_error};
  if (!WriteHeld(&held, out)) {
    Error(output_failed ? "standard output" : held.spool_path,
          output_failed ? output_error : HostLastErrorText());
    return kExitFailure;
  }
  if (selected.size() > 1) {
    Error(view.path + ": " + operands[1],
          std::to_string(selected.size()) + " entries match; only the first was written");
  }
  return kExitOk;
}

}  // namespace lpkcli
