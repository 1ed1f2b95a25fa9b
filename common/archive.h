// The archive file: its header, the record after each entry's packed data,
// the directory read back from the end, and rebuilding an archive through a
// temporary file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/stream.h"
#include "platform/host.h"

constexpr int32_t kProgramVersion = 100;
constexpr int32_t kArchiveHeaderSize = 12;
constexpr int32_t kEntryInfoSize = 32;
constexpr int32_t kStoredNameSize = 14;
// Sizes and offsets in the archive are signed 32-bit.
constexpr int64_t kLargestArchive = 2147483647;

struct ArchiveHeader {
  int32_t version = kProgramVersion;
  int32_t second_word = -kProgramVersion;
  int32_t data_start = kArchiveHeaderSize;
};

struct EntryInfo {
  char name[kStoredNameSize] = {};
  int32_t raw_size = 0;
  int32_t packed_size = 0;
  int16_t year = 0;
  int16_t month = 0;
  int16_t day = 0;
  int16_t hour = 0;
  int16_t minute = 0;
};

struct DirectoryNode {
  EntryInfo info;
  int32_t data_offset = 0;
};

// The entries of an archive in file order.
using Directory = std::vector<DirectoryNode>;

void WriteArchiveHeader(const ArchiveHeader& header, uint8_t bytes[kArchiveHeaderSize]);
ArchiveHeader ReadArchiveHeader(const uint8_t bytes[kArchiveHeaderSize]);
void WriteEntryInfo(const EntryInfo& info, uint8_t bytes[kEntryInfoSize]);
EntryInfo ReadEntryInfo(const uint8_t bytes[kEntryInfoSize]);

// The stored name as text: the bytes up to the terminator, at most 14.
std::string EntryName(const EntryInfo& info);
void SetEntryName(EntryInfo* info, const std::string& name);

enum class VersionUse { kRead, kAdd, kDelete };
bool VersionAllows(VersionUse use, int32_t version);
// Prints the version message of the use; call when VersionAllows is false.
void ReportVersion(VersionUse use, int32_t version);

// Reads the version at the start of an open archive.
bool ReadVersion(const HostFile& archive, int32_t* version);
// Reads the version and tells whether the use may go on; prints
// unreadable_message when there is no version to read, the version message
// of the use when it may not.
bool CheckVersion(const HostFile& archive, VersionUse use, const char* unreadable_message);

// Reads the directory of the archive at path. Prints the message and gives
// back false (with the directory empty) when the archive cannot be opened,
// its header is unreadable, its version is too new, or its records do not
// chain soundly from the end of the file back to its data start.
bool ReadDirectory(const std::string& path, Directory* directory);
// As ReadDirectory, through an archive already open (path names it in the
// messages), so that the directory and the entries come from one file.
bool ReadDirectoryFrom(const HostFile& archive, const std::string& path, Directory* directory);
void FreeDirectory(Directory* directory);

// The archive being written: its own large buffer, and a total that may
// never pass the largest size the format's signed offsets allow.
struct ArchiveOutput {
  HostFile file;
  std::vector<uint8_t> buffer;
  size_t used = 0;
  int64_t written = 0;    // bytes written or buffered since the start
  bool too_large = false; // a write was refused because of the size limit
};

void OutputStart(ArchiveOutput* output, HostFile file);
// Reports a write to the output that failed: the size limit, when that is
// what refused it, else "ERROR : <message>".
void ReportOutputFailure(const ArchiveOutput& output, const std::string& archive_path,
                         const char* message);
bool OutputWrite(ArchiveOutput* output, const uint8_t* data, size_t size);
bool OutputFlush(ArchiveOutput* output);
ByteSink OutputSink(ArchiveOutput* output);
// Copies count bytes of source from offset onto the output.
bool OutputCopy(ArchiveOutput* output, const HostFile& source, int64_t offset, int64_t count);
bool OutputClose(ArchiveOutput* output);

// Creates the temporary file in the directory of path and opens it for
// writing; temp_path receives its name. On failure nothing is left behind.
bool OpenTempBeside(const std::string& path, std::string* temp_path, HostFile* file);
// Copies count bytes of source from start onto the output.
bool CopyBytes(const HostFile& source, ArchiveOutput* output, int32_t start, int32_t count);

// An archive open to be changed: the file its name leads to, locked, and
// read through this one descriptor only. Commands that change an archive
// take turns on the lock; readers take none and see the whole old or the
// whole new archive, since a change is only ever renamed into place.
struct LockedArchive {
  std::string path;       // as the user gave it, for messages
  std::string real_path;  // the file itself, links resolved: replaced where it lives
  HostFile file;
};

enum class LockResult { kLocked, kMissing, kUnopenable };
// Opens and locks the archive, waiting for any other command that changes
// it. When the name has come to lead to another file by the time the lock
// is held (a command before this one replaced the archive), the new file is
// locked instead.
LockResult LockArchive(const std::string& path, LockedArchive* archive);
// Releases the lock and closes the archive.
void UnlockArchive(LockedArchive* archive);

// An archive being rebuilt: the locked old one read, the new one written to
// a temporary file beside the real file.
struct ArchiveRewrite {
  std::string archive_path;  // for messages
  std::string target_path;   // the file the new archive replaces
  std::string temp_path;
  HostFile source;           // the locked archive's descriptor, not owned
  ArchiveOutput output;
  // Unchanged entries that lie one after another in the old archive are
  // copied in one piece: the run gathered so far, not yet copied.
  int64_t run_offset = 0;
  int64_t run_size = 0;
};

// Makes the temporary file and writes a fresh header. Prints "ERROR :
// Creating temp file" and leaves nothing behind on failure.
bool BeginRewrite(const LockedArchive& archive, ArchiveRewrite* rewrite);
// Copies one entry of the old archive, packed data and record, unchanged: at
// once, or with the entries that follow it in the old archive, by FlushCopies.
bool CopyEntry(ArchiveRewrite* rewrite, const DirectoryNode& node);
// Copies the entries CopyEntry gathered; call before anything else is
// written to the new archive. FinishRewrite calls it.
bool FlushCopies(ArchiveRewrite* rewrite);
// Copies one entry of another archive, packed data and record, unchanged.
bool CopyEntryFrom(ArchiveRewrite* rewrite, const HostFile& source, const DirectoryNode& node);
// True when nothing but the header has been written or gathered.
bool RewriteIsEmpty(const ArchiveRewrite& rewrite);
// Puts the new archive in the old one's place.
bool FinishRewrite(ArchiveRewrite* rewrite);
// Closes the output and deletes the temporary file; the archive stays as it was.
void AbandonRewrite(ArchiveRewrite* rewrite);
