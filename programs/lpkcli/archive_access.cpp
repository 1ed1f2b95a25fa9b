/*
 * Opens archives through lpk::core, turns its statuses into words, and adapts host files to the
 * library's byte sources and sinks. OpenArchive fills an AccessView with the reader and a list of
 * entries. The decode functions then need that same view, still open, because they hand its reader
 * to the library. CloseArchive ends the use of a view, and a failed OpenArchive has already called
 * it. The file callbacks can return only a count or a bool, so the cause of a failure waits in the
 * FileReader or FileWriter.
 */
#include "lpkcli/archive_access.h"

#include <cstdio>

#include "lpkcli/command.h"
#include "lpkcli/report.h"
#include "platform/console_host.h"

using namespace lpk::host;

namespace lpkcli {
namespace {

// The number holds hundredths: 123 gives "1.23", and 205 gives "2.05" because %02d keeps the zero.
std::string VersionText(int32_t version) {
  char text[32];
  snprintf(text, sizeof text, "%d.%02d", version / 100, version % 100);
  return text;
}

std::string WithSystemText(const std::string& what, const lpk::core::Status& status) {
  if (status.os_error == 0) return what;
  return what + ": " + HostErrorText(status.os_error);
}

// What a decoder stage that stopped on the packed stream found.
std::string DamageText(const lpk::core::Status& status) {
  switch (status.stage) {
    case lpk::core::kStageReadingHeader:
      return "the header cannot be decoded";
    case lpk::core::kStageReadingDriverList:
      return "the driver list cannot be decoded";
    case lpk::core::kStageReadingPosition:
      return "position data cannot be decoded";
    case lpk::core::kStageReadingA1:
      return "A1 events cannot be decoded";
    case lpk::core::kStageReadingA2:
      return "A2 events cannot be decoded";
    case lpk::core::kStageReadingA3:
      return "A3 events cannot be decoded";
    default:
      return "the packed data cannot be decoded";
  }
}

}  // namespace

std::string PrintableName(const std::string& name) {
  std::string shown;
  // The unsigned char matters: as a signed char, bytes from 0x80 up would be negative. Each
  // replaced byte gives one "?", so two different names may look alike here; match entries by the
  // stored name instead.
  for (unsigned char c : name) shown += (c >= 0x20 && c < 0x7F) ? char(c) : '?';
  return shown;
}

// kReadFailed counts only with an os_error of 0, which CauseOf words as packed data that ends
// early. With a system error it was the reading that failed, and the entry itself may be whole.
bool IsDamage(const lpk::core::Status& status) {
  return status.code == lpk::core::StatusCode::kCorrupt ||
         status.code == lpk::core::StatusCode::kSizeMismatch ||
         (status.code == lpk::core::StatusCode::kReadFailed && status.os_error == 0);
}

std::string CauseOf(const lpk::core::Status& status) {
  using lpk::core::StatusCode;
  switch (status.code) {
    case StatusCode::kOk:
      return "no error";
    case StatusCode::kCorrupt:
      return "damaged entry: " + DamageText(status);
    case StatusCode::kSizeMismatch:
      return "damaged entry: the packed data does not match its size";
    case StatusCode::kReadFailed:
      if (status.os_error == 0) return "damaged entry: the packed data ends early";
      return HostErrorText(status.os_error);
    case StatusCode::kWriteFailed:
      return status.os_error != 0 ? HostErrorText(status.os_error) : "cannot be written";
    case StatusCode::kRefused:
      return "would not come back unchanged: " + status.condition;
    case StatusCode::kNoMemory:
      return "out of memory";
    case StatusCode::kMissing:
      return "No such file or directory";
    case StatusCode::kOpenFailed:
      return status.os_error != 0 ? HostErrorText(status.os_error) : "cannot be opened";
    case StatusCode::kNoHeader:
      return "not an archive: too short for its header";
    case StatusCode::kVersionRefused:
      return "archive version " + VersionText(status.version) + " is newer than 1.00";
    case StatusCode::kDamaged:
      return "damaged archive: its directory does not hold together";
    case StatusCode::kTooLarge:
      return "the archive would grow past " + std::to_string(lpk::core::kLargestArchive) + " bytes";
    case StatusCode::kReplayTooLarge:
      return "too large to pack: 2147483648 bytes or more";
    case StatusCode::kTempFailed:
      return WithSystemText("cannot write a temporary file", status);
    case StatusCode::kRecordFailed:
      return WithSystemText("cannot write an entry's record", status);
    case StatusCode::kReplaceFailed:
      return WithSystemText("cannot be replaced", status);
    case StatusCode::kNameTaken:
      return "another command created it meanwhile";
    case StatusCode::kRemoveFailed:
      return WithSystemText("cannot be removed", status);
  }
  return "unknown failure";
}

bool OpenArchive(const std::string& path, lpk::core::OpenMode mode, AccessView* view,
                 std::string* cause, lpk::core::StatusCode* code) {
  view->path = path;
  view->entries.clear();
  lpk::core::Status status = lpk::core::OpenArchive(path, mode, &view->reader);
  if (status.ok()) status = lpk::core::ReadEntries(&view->reader);
  if (status.ok()) {
    // The check for adding is made even when the archive is only read, to learn its version: a
    // pass means kArchiveVersion, a refusal brings the version in same.version. Only kChange
    // treats the refusal as a failure, so reading goes on with an archive of another version.
    lpk::core::Status same =
        lpk::core::CheckArchiveVersion(view->reader, lpk::core::VersionUse::kAdd);
    view->version = same.ok() ? lpk::core::kArchiveVersion : same.version;
    if (mode == lpk::core::OpenMode::kChange && !same.ok()) {
      *cause = "only archives of version 1.00 can be changed";
      CloseArchive(view);
      return false;
    }
  }
  if (code != nullptr) *code = status.code;
  if (!status.ok()) {
    *cause = CauseOf(status);
    CloseArchive(view);
    return false;
  }
  // The order of reader.entries is kept, so an index into view->entries is also an index into the
  // library's list.
  for (const lpk::core::Entry& entry : view->reader.entries) {
    ArchiveEntry shown;
    shown.source = entry;
    shown.info = entry.info;
    shown.name = entry.info.name;
    shown.shown = PrintableName(entry.info.name);
    shown.data_offset = entry.data_offset;
    view->entries.push_back(shown);
  }
  return true;
}

void CloseArchive(AccessView* view) {
  lpk::core::CloseArchive(&view->reader);
  view->entries.clear();
}

lpk::core::Status DecodeArchiveEntry(const AccessView& view, const ArchiveEntry& entry,
                                     lpk::core::ByteSink sink) {
  return lpk::core::UnpackEntry(view.reader, entry.source, sink, lpk::core::ProgressSink{});
}

lpk::core::Status DecodeArchiveHeader(const AccessView& view, const ArchiveEntry& entry,
                                      lpk::core::ByteSink sink) {
  return lpk::core::UnpackEntryHeader(view.reader, entry.source, sink);
}

namespace {

void Count(std::atomic<int64_t>* counter, size_t bytes) {
  // Relaxed order is enough for a running sum: no other data is handed between threads by way of
  // this counter.
  if (counter != nullptr) counter->fetch_add(int64_t(bytes), std::memory_order_relaxed);
}

// Returns 0 at the end of the file and also after a failure, so the caller must look at failed to
// tell them apart. A failure sticks: later calls return 0 without reading, and error keeps the
// first cause.
size_t ReadFile(void* context, uint8_t* data, size_t size) {
  FileReader* reader = static_cast<FileReader*>(context);
  size_t got = 0;
  if (reader->failed) return 0;
  if (!HostRead(*reader->file, data, size, &got)) {
    reader->failed = true;
    reader->error = HostLastErrorText();
    return 0;
  }
  Count(reader->counter, got);
  return got;
}

bool WriteFile(void* context, const uint8_t* data, size_t size) {
  FileWriter* writer = static_cast<FileWriter*>(context);
  if (writer->failed) return false;
  // With a null file nothing is written, yet the bytes still count in written and in the counter.
  // A failed write adds nothing to either, even if part of the data reached the file.
  if (writer->file != nullptr && !HostWrite(*writer->file, data, size)) {
    writer->failed = true;
    writer->error = HostLastErrorText();
    return false;
  }
  writer->written += int64_t(size);
  Count(writer->counter, size);
  return true;
}

}  // namespace

// The source holds only a pointer to the reader, so the reader must outlive it; the same goes for
// SinkOf and its writer.
lpk::core::ByteSource SourceOf(FileReader* reader) {
  return lpk::core::ByteSource{reader, ReadFile};
}
lpk::core::ByteSink SinkOf(FileWriter* writer) { return lpk::core::ByteSink{writer, WriteFile}; }

bool OpenOrReport(const std::string& path, AccessView* view) {
  std::string cause;
  if (OpenArchive(path, lpk::core::OpenMode::kRead, view, &cause)) return true;
  Error(path, cause);
  return false;
}

std::vector<size_t> SelectEntries(const AccessView& view, const std::vector<std::string>& patterns,
                                  bool* all_found) {
  // Only the names are copied, in the same order, so the indexes that come back fit view.entries.
  // Passing this vector is also what picks the other overload of SelectEntries.
  std::vector<ShownEntry> entries(view.entries.size());
  for (size_t i = 0; i < entries.size(); ++i) entries[i].info.name = view.entries[i].name;
  return SelectEntries(view.path, entries, patterns, all_found);
}

std::string EntrySubject(const AccessView& view, const ArchiveEntry& entry) {
  return view.path + ": " + entry.shown;
}

}  // namespace lpkcli
