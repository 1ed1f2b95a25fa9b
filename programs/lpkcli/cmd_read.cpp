// The commands that only read an archive: list, test and cat.
#include <algorithm>
#include <atomic>
#include <cstdio>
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
  JsonField(json, "name", info.name);
  JsonField(json, "raw_size", int64_t(info.raw_size));
  JsonField(json, "packed_size", int64_t(info.packed_size));
  JsonField(json, "ratio", int64_t(SavedPercent(info.raw_size, info.packed_size)));
  JsonField(json, "date", IsoDate(info));
  JsonField(json, "offset", info.data_offset);
  if (facts != nullptr) {
    JsonField(json, "decoded", facts->decoded);
    if (facts->decoded) {
      JsonField(json, "cars", facts->cars);
      JsonField(json, "frames", facts->frames);
    }
  }
  JsonEndObject(json);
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
  run.waiting = [&](size_t i) { TickProgress(view.At(selected[i]).shown); };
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

int TestCommand(const Settings& settings, const Operands& operands) {
  ArchiveView view;
  if (!OpenOrReport(ArchivePath(operands[0]), &view)) return kExitFailure;
  bool all_found = true;
  std::vector<size_t> selected = SelectEntries(
      view.path, view.reader, Operands(operands.begin() + 1, operands.end()), &all_found);
  StartProgress(SelectedRawBytes(view, selected));
  size_t damaged = 0;
  OrderedRun run;
  run.count = selected.size();
  run.threads = settings.threads;
  run.window = kItemsAhead * size_t(std::max(settings.threads, 1));
  // The cause of a damaged entry, taken on the thread that decoded it, waits
  // in the item's slot of the run's window until taken.
  std::vector<std::string> causes(RunWindow(run));
  auto cause_of = [&](size_t i) -> std::string& { return causes[i % causes.size()]; };
  run.work = [&](size_t i) {
    DiscardSink counted{&TheReporter().progress.done};
    if (view.reader.Extract(selected[i], counted) != LPK_OK) cause_of(i) = lpk::LastError().Text();
  };
  run.waiting = [&](size_t i) { TickProgress(view.At(selected[i]).shown); };
  run.take = [&](size_t i) {
    const ShownEntry entry = view.At(selected[i]);
    std::string& cause = cause_of(i);
    if (cause.empty()) {
      Detail(entry.shown + ": OK");
    } else {
      ++damaged;
      Error(EntrySubject(view.path, entry), cause);
      cause.clear();
    }
    return true;
  };
  RunInOrder(run);
  EndProgress();
  if (damaged == 0) {
    Note(view.path + ": " + std::to_string(selected.size()) +
         (selected.size() == 1 ? " entry" : " entries") + " OK");
  } else {
    Note(view.path + ": " + std::to_string(damaged) + " of " + std::to_string(selected.size()) +
         (selected.size() == 1 ? " entry" : " entries") + " damaged");
  }
  return damaged == 0 && all_found ? kExitOk : kExitFailure;
}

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
  bool output_failed = false;
  std::string output_error;
  int result = view.reader.Extract(first, StandardOutputSink{&output_failed, &output_error});
  if (output_failed) {
    Error("standard output", output_error);
    return kExitFailure;
  }
  if (result != LPK_OK) {
    Error(EntrySubject(view.path, view.At(first)), view.reader.error().Text());
    return kExitFailure;
  }
  if (selected.size() > 1) {
    Error(view.path + ": " + operands[1],
          std::to_string(selected.size()) + " entries match; only the first was written");
  }
  return kExitOk;
}

}  // namespace lpkcli
