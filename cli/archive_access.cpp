/*
 * Opens an archive and decodes its entries. An entry's info record sits directly after its packed
 * data, so the directory is read by walking from the record at the end of the file back to the
 * data start. OpenArchive fills a view with the entries and the open file. DecodeArchiveEntry
 * reads through that same file, so it must run before CloseArchive.
 */
#include "cli/archive_access.h"

#include <algorithm>

#include "common/console.h"
#include "cli/io_sinks.h"
#include "platform/console_host.h"

namespace cli {
namespace {

// A short read counts as a failure.
bool ReadAt(const HostFile& file, int64_t offset, uint8_t* data, size_t size) {
  size_t got = 0;
  return HostReadAt(file, offset, data, size, &got) && got == size;
}

// Each record must leave its packed data inside the file after the data
// start, and the first entry must begin exactly at the data start.
bool WalkDirectory(ArchiveView* view, int64_t file_size, int32_t data_start) {
  if (data_start < kArchiveHeaderSize || data_start > file_size) return false;
  int64_t position = file_size - kEntryInfoSize;
  // Without entries file_size equals data_start: the loop is skipped and the final check still
  // holds.
  while (position >= data_start) {
    uint8_t bytes[kEntryInfoSize];
    if (!ReadAt(view->file, position, bytes, sizeof bytes)) return false;
    ArchiveEntry entry;
    entry.info = ReadEntryInfo(bytes);
    int64_t packed_size = entry.info.packed_size;
    // A negative size could hold the walk in place or send it forward, so it is refused before
    // use.
    if (packed_size < 0 || position - packed_size < data_start) return false;
    entry.data_offset = position - packed_size;
    entry.name = EntryName(entry.info);
    entry.shown = PrintableName(entry.info.name, kStoredNameSize);
    view->entries.push_back(entry);
    position -= packed_size + kEntryInfoSize;
  }
  std::reverse(view->entries.begin(), view->entries.end());
  // With data_start 1000 and 40 packed bytes in the first entry, its record is at 1040 and
  // position ends at 1000 - kEntryInfoSize. A leftover gap too short for a record fails here.
  return position + kEntryInfoSize == data_start;
}

std::string VersionText(int32_t version) {
  char text[32];
  snprintf(text, sizeof text, "%d.%02d", version / 100, version % 100);
  return text;
}

}  // namespace

bool OpenArchive(const std::string& path, ArchiveView* view, std::string* cause) {
  view->path = path;
  view->entries.clear();
  if (!HostOpenRead(path, &view->file)) {
    *cause = HostLastErrorText();
    return false;
  }
  uint8_t header_bytes[kArchiveHeaderSize];
  int64_t file_size = 0;
  bool ok = false;
  if (!HostFileSize(view->file, &file_size) ||
      !ReadAt(view->file, 0, header_bytes, sizeof header_bytes)) {
    *cause = "not an archive: too short for its header";
  } else if (ArchiveHeader header = ReadArchiveHeader(header_bytes);
             !VersionAllows(VersionUse::kRead, header.version)) {
    *cause = "archive version " + VersionText(header.version) + " is newer than 1.00";
  } else if (view->version = header.version;
             !WalkDirectory(view, file_size, header.data_start)) {
    *cause = "damaged archive: its directory does not hold together";
  } else {
    ok = true;
  }
  // A walk that broke off may have left entries in the view; closing drops them too.
  if (!ok) CloseArchive(view);
  return ok;
}

void CloseArchive(ArchiveView* view) {
  HostClose(&view->file);
  view->entries.clear();
}

CodecOutcome DecodeArchiveEntry(const ArchiveView& view, const ArchiveEntry& entry,
                                ByteSink sink) {
  RangeReader reader;
  reader.file = &view.file;
  reader.offset = entry.data_offset;
  reader.left = entry.info.packed_size;
  CodecOutcome outcome = UnpackEntry(SourceOf(&reader), uint32_t(entry.info.packed_size),
                                     entry.info.raw_size, sink);
  // Checked before the codec's outcome, because UnpackEntry has no result of its own for a failed
  // source.
  if (reader.failed) return CodecOutcome{CodecResult::kSourceFailed, reader.error};
  return outcome;
}

}  // namespace cli
