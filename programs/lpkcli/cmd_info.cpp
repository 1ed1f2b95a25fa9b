// info: what a replay's header says, from a replay file or from an archive
// entry (decoding stops as soon as the header is whole).
#include <cstdio>

#include "lpkcli/command.h"
#include "lpkcli/replay_scan.h"
#include "lpkcli/report.h"
#include "platform/console_host.h"

using namespace lpk::host;

namespace lpkcli {
namespace {

std::string Field(const char* name, int64_t value) {
  char text[96];
  // The label is padded to 18 characters, the length of "Frame data length:", so the values of all
  // these labels start in one column.
  snprintf(text, sizeof text, "%-18s %lld\n", name, static_cast<long long>(value));
  return text;
}

void PrintSummary(const ReplaySummary& summary, bool with_frames) {
  Out(Field("Header length:", summary.header_length));
  Out(Field("Frame data length:", summary.frame_data_length));
  Out(Field("Cars:", summary.car_count));
  // Frame and event counts need the whole replay scanned; an entry is decoded only for its header,
  // so its caller passes false.
  if (with_frames) {
    Out(Field("Frames:", summary.frames));
    Out(Field("A1 events:", summary.a1_events));
    Out(Field("A2 events:", summary.a2_events));
    Out(Field("A3 events:", summary.a3_events));
  }
  Out(Field("Drivers:", int64_t(summary.drivers.size())));
  for (size_t i = 0; i < summary.drivers.size(); ++i) {
    char text[96];
    snprintf(text, sizeof text, "  %2zu  %3d  %s\n", i, summary.drivers[i].attribute,
             summary.drivers[i].name.c_str());
    Out(text);
  }
}

int ReplayInfo(const std::string& path) {
  HostFile file;
  if (!HostOpenRead(path, &file)) {
    Error(path, HostLastErrorText());
    return kExitFailure;
  }
  ReplayScanner scanner;
  uint8_t buffer[1 << 16];
  size_t got = 0;
  bool read_ok = true;
  // The loop ends on a failed read or on a read of 0 bytes, the end of the file; read_ok tells the
  // two apart afterwards.
  while ((read_ok = HostRead(file, buffer, sizeof buffer, &got)) && got > 0) {
    ScanReplayBytes(&scanner, buffer, got);
  }
  // The error text is taken before HostClose, which could replace the last error.
  std::string error = read_ok ? "" : HostLastErrorText();
  HostClose(&file);
  if (!read_ok) {
    Error(path, error);
    return kExitFailure;
  }
  if (!scanner.summary.header_complete) {
    Error(path, "not a replay: the file ends inside its header");
    return kExitFailure;
  }
  PrintSummary(scanner.summary, true);
  // Checked after printing, so a file cut inside a frame still shows its counts, yet the command
  // exits with failure.
  if (!scanner.summary.ends_on_frame) {
    Error(path, "the file does not end where a frame ends");
    return kExitFailure;
  }
  return kExitOk;
}

int EntryInfoCommand(const std::string& archive_path, const std::string& name) {
  ArchiveView view;
  if (!OpenOrReport(archive_path, &view)) return kExitFailure;
  bool all_found = true;
  // The name may be a pattern and select several entries; one that matches nothing is reported by
  // SelectEntries and leaves the loop below empty.
  std::vector<size_t> selected = SelectEntries(view.path, view.reader, Operands{name}, &all_found);
  int status = all_found ? kExitOk : kExitFailure;
  for (size_t i : selected) {
    const ShownEntry& entry = view.At(i);
    ReplayScanner scanner;
    int result = view.reader.ExtractHeader(i, ScanSink{&scanner});
    // Success is judged by the header alone; the result only chooses between the library's error
    // and the message for an entry that ended early.
    if (!scanner.summary.header_complete) {
      Error(EntrySubject(view.path, entry), result != LPK_OK
                                                ? view.reader.error().Text()
                                                : "not a replay: the entry ends inside its header");
      status = kExitFailure;
      // One bad entry fails the command but does not keep the others from being shown.
      continue;
    }
    if (selected.size() > 1) Out(entry.shown + ":\n");
    PrintSummary(scanner.summary, false);
  }
  return status;
}

}  // namespace

int InfoCommand(const Settings&, const Operands& operands) {
  // A single operand is a replay file; otherwise the first is the archive and the second the
  // entry's name, so the caller must pass at least one operand.
  if (operands.size() == 1) return ReplayInfo(ReplayPath(operands[0]));
  return EntryInfoCommand(ArchivePath(operands[0]), operands[1]);
}

}  // namespace lpkcli
