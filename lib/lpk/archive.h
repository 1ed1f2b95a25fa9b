// The archive: a header, then each entry's packed replay followed by its
// 32-byte record, the directory read back from the end of the file.
//
// A reader opens an archive once and reads its directory and every entry
// through that one open file. A writer builds a new archive, or the next
// state of an existing one, in a temporary file beside it and puts it in
// place only when whole, so that the name always leads to a whole archive.
// Nothing here prints, exits or keeps state outside the records handed in;
// every call returns a Status whose path names the file concerned.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lpk/hash.h"
#include "lpk/io.h"
#include "lpk/status.h"

namespace lpk::core {

inline constexpr char kReplayExtension[] = ".rpl";
inline constexpr char kArchiveExtension[] = ".lpk";
// Version 1.00, written as 100 in the header.
inline constexpr int32_t kArchiveVersion = 100;
inline constexpr int32_t kArchiveHeaderSize = 12;
inline constexpr int32_t kEntryRecordSize = 32;
// The name field of a record; a name is at most kStoredNameLimit bytes
// (8 of name, "." and 3 of extension) and ends in a zero byte.
inline constexpr int32_t kStoredNameField = 14;
inline constexpr size_t kStoredNameLimit = 12;
// Sizes and offsets in the archive are signed 32-bit.
inline constexpr int64_t kLargestArchive = 2147483647;

// A stored name as the name field holds it: the field's bytes up to its
// first zero, all 14 when it has none, the bytes after the name zero. It is
// held inline, so that a directory of many entries is one block of memory.
struct RecordName {
  char bytes[kStoredNameField] = {};

  size_t size() const { return strnlen(bytes, kStoredNameField); }
  bool empty() const { return bytes[0] == 0; }
  const char* data() const { return bytes; }
  std::string_view view() const { return std::string_view(bytes, size()); }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const { return view(); }
  // Keeps the first 14 bytes of text.
  RecordName& operator=(std::string_view text) {
    std::memset(bytes, 0, sizeof bytes);
    std::memcpy(bytes, text.data(), std::min(text.size(), sizeof bytes));
    return *this;
  }
  friend bool operator==(const RecordName& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const RecordName& a, const RecordName& b) { return a.view() == b.view(); }
};

// An entry's record as it stands in the archive, in the record's own 32
// bytes: the name, the time of packing and the two sizes.
struct EntryInfo {
  RecordName name;
  // The local time of packing.
  int16_t year = 0;
  int16_t month = 0;
  int16_t day = 0;
  int16_t hour = 0;
  int16_t minute = 0;
  int32_t raw_size = 0;
  int32_t packed_size = 0;
};
static_assert(sizeof(EntryInfo) == kEntryRecordSize);

// The record of a new entry under the stored name, stamped with the local
// time now; its sizes are set when it is added.
EntryInfo NewEntryInfo(const std::string& stored_name);

// A reader holds its directory as one array of these, one an entry, 40
// bytes each and nothing else: the record and where its data begins. A
// current extension block adds 4 bytes an entry (ExtensionBlock).
struct Entry {
  EntryInfo info;
  int64_t data_offset = 0;  // where its packed data begins
};
static_assert(sizeof(Entry) == 40);

// What an archive of a version is opened for: a newer program may read an
// older archive, but only the same version is added to or deleted from.
enum class VersionUse { kRead, kAdd, kDelete };
bool VersionAllows(VersionUse use, int32_t version);

// How an archive is opened: to be read, or to be changed. Opening to change
// waits for any other command that changes the same archive and holds it
// until CloseArchive; readers take no turn, since a change is only ever
// renamed into place and they see the whole old or the whole new archive.
enum class OpenMode { kRead, kChange };

// Where a reader's bytes come from when they are not a file it opened.
struct ArchiveSource {
  void* context = nullptr;
  // 0 with *got (less than size only at the end), or the system's error number (-1 when none).
  int (*read_at)(void* context, int64_t offset, void* data, size_t size, size_t* got) = nullptr;
  int64_t size = 0;
};

// The extension block between the header and the first entry: a long
// name, the file's time and mode, and two hashes for every entry.
enum class BlockState { kNone, kCurrent, kStale };

// A few windows of the block's bytes, shared by the threads that read
// the parts (see block.cpp).
struct PartWindows;

struct ExtensionBlock {
  BlockState state = BlockState::kNone;
  // While current: where each entry's part begins, counted from the
  // block's start, and where the last one ends. The parts themselves are
  // read when asked for, so that a reader keeps 4 bytes an entry for them.
  std::vector<uint32_t> part_at;
  std::shared_ptr<PartWindows> windows;
};

// What a block keeps of one entry.
struct EntryExtras {
  bool named = false;  // long_name is set
  bool timed = false;  // mtime, mtime_nsec and mode are set
  bool hashed = false;
  // The entry's part could not be read back, or no longer reads as it did
  // when the block was checked: nothing above is set (see ExtrasFailure).
  bool unread = false;
  int os_error = 0;
  std::string long_name;
  int64_t mtime = 0;
  int32_t mtime_nsec = 0;
  uint32_t mode = 0;
  uint64_t raw_hash = 0;
  uint64_t entry_hash = 0;
};

// An open archive. The fields are the reader's own: use the calls below.
struct ArchiveReader {
  std::string path;            // as the caller gave it
  std::string real_path;       // the file itself, links resolved: a change replaces it there
  intptr_t file = -1;          // the one open file; -1 for a reader over a source
  ArchiveSource source;        // where the bytes come from when there is no file
  std::vector<Entry> entries;  // in file order, once ReadEntries succeeded
  ExtensionBlock block;        // read with the entries
  // The names that fill their whole field, held in entries with no zero
  // after them, here with one, by entry number in ascending order; no
  // writer of the format makes them.
  std::vector<std::pair<size_t, std::string>> full_names;
};

// The extras of entry number index, read from the archive; none (all
// false) unless the block is current, and unread when its part cannot be
// read back whole. Safe on many threads: the part is read by position.
EntryExtras ExtrasOf(const ArchiveReader& reader, size_t index);
// The length of entry index's long name as the block keeps it, known from
// where its part begins and ends, with nothing read; 0 without one.
size_t LongNameSizeOf(const ArchiveReader& reader, size_t index);
// Why extras came back unread: kReadFailed (with the system's error) or
// kDamaged.
Status ExtrasFailure(const ArchiveReader& reader, const EntryExtras& extras);
// The number of the entry among reader.entries, found by its data offset.
size_t IndexOfEntry(const ArchiveReader& reader, const Entry& entry);
// True for a long name a block may keep: UTF-8, relative, "/" between
// components that are none of "", "." and ".."; no "\", ":" or control
// character.
bool IsSafeLongName(std::string_view name);
// Adds count bytes of the archive from offset on to hash. kReadFailed
// (with the system's error, 0 when the archive ends early) when they cannot
// all be read.
Status HashArchiveBytes(const ArchiveReader& reader, int64_t offset, int64_t count,
                        HashState* hash);
// The XXH3-64 of the entry's packed bytes followed by its record as stored.
Status HashStoredEntry(const ArchiveReader& reader, const Entry& entry, uint64_t* hash);
// Checks the entry's packed bytes and record against its entry hash (none
// to check is success); kChecksum with stage kStageEntryHash when they differ.
Status CheckStoredEntry(const ArchiveReader& reader, const Entry& entry);

// Opens the archive. kMissing when nothing is at the name, kOpenFailed when
// what is there cannot be opened (or, for kChange, locked).
Status OpenArchive(const std::string& path, OpenMode mode, ArchiveReader* reader);
// Opens an archive read through source; name is what failures call it.
// kOpenFailed for a source without a read call or with a negative size.
Status OpenArchiveSource(const ArchiveSource& source, const std::string& name,
                         ArchiveReader* reader);
// Reads up to size bytes at offset of the reader's archive, from its file or
// its source; by position, safe on many threads. *got is less than size only
// at the end. On a failure *os_error (when not null) receives the system's
// error number, 0 when there is none.
bool ReadArchiveAt(const ArchiveReader& reader, int64_t offset, void* data, size_t size,
                   size_t* got, int* os_error = nullptr);
// Reads the version in the header: kNoHeader (offset 0) when there is none to read,
// kVersionRefused (with the version) when it does not allow the use.
Status CheckArchiveVersion(const ArchiveReader& reader, VersionUse use);
// Reads the directory into reader->entries: kNoHeader (offset 0 for the
// version, 8 for the data start), kVersionRefused for a
// version too new to read, kDamaged when the records do not chain soundly
// from the end of the file back to the data start.
Status ReadEntries(ArchiveReader* reader);
// Decodes the entry's packed data into replay. The codec's status on a
// failure, and kChecksum (stage kStageRawHash) when the entry has a raw
// hash that the replay decoded does not match: replay has then taken the
// bytes, which the caller discards. Safe to call for entries of one reader on many threads at once:
// the packed data is read by position.
Status UnpackEntry(const ArchiveReader& reader, const Entry& entry, ByteSink replay,
                   ProgressSink progress);
// Decodes only the entry's replay preamble and header block into replay
// (see DecodeEntryHeader); safe on many threads as UnpackEntry is.
Status UnpackEntryHeader(const ArchiveReader& reader, const Entry& entry, ByteSink replay);
// Hands the entry's packed data, as stored, to packed.
Status ReadPackedData(const ArchiveReader& reader, const Entry& entry, ByteSink packed);
// Decodes the entry into a temporary file beside path and renames it over
// path only when complete: a failure leaves what was at path as it was, and
// a link at path is replaced, never written through. kTempFailed when the
// temporary file cannot be made or closed, kReplaceFailed when it cannot be
// put in place, else the codec's status.
Status UnpackEntryToFile(const ArchiveReader& reader, const Entry& entry, const std::string& path,
                         ProgressSink progress);
// As UnpackEntryToFile up to the rename: the complete replay is left in the
// closed temporary file *temp_path beside path, not yet flushed, for the
// caller to put in place (many at once, with one flush for them all). On a
// failure nothing is left.
Status UnpackEntryToTemp(const ArchiveReader& reader, const Entry& entry, const std::string& path,
                         ProgressSink progress, std::string* temp_path);
void CloseArchive(ArchiveReader* reader);
// The stored name of entry index (in range) ending in a zero byte, valid
// while the reader's directory is.
const char* TerminatedName(const ArchiveReader& reader, size_t index);

// An archive being written. The fields are the writer's own.
struct ArchiveWriter {
  std::string path;                       // as the caller gave it
  std::string target_path;                // the file the finished archive becomes
  std::string temp_path;                  // where it is written until then
  const ArchiveReader* source = nullptr;  // the archive rewritten; null for a new one
  bool remove_if_empty = false;
  intptr_t file = -1;
  std::vector<uint8_t> buffer;
  size_t used = 0;
  int64_t written = 0;     // bytes written or buffered since the start
  bool too_large = false;  // a write was refused because of the size limit
  // Copied entries that lie one after another in their archive are copied
  // in one piece: the run gathered so far, copied before anything else is
  // written.
  const ArchiveReader* run_from = nullptr;
  int64_t run_offset = 0;
  int64_t run_size = 0;
  // An archive built in memory (BeginNewArchiveInMemory, BeginRewriteInMemory)
  // rather than in a temporary file: its bytes, allocated with malloc.
  bool in_memory = false;
  uint8_t* memory = nullptr;
  size_t memory_size = 0;
  size_t memory_capacity = 0;
  bool out_of_memory = false;  // a write was refused because memory ran out
  // The extension block, when ReserveBlock gave it room after the header.
  // The entries' parts go into that room as they come, a few at a time
  // from a small pending buffer, so that memory stays flat in the entries;
  // the block's header and hash are written at the commit.
  int64_t block_room = 0;
  std::vector<uint8_t> block_pending;  // parts not yet in the room
  int64_t block_parts_size = 0;        // of every part so far, the pending ones too
  bool block_outgrown = false;         // a part passed the room: refused at the commit
  uint32_t block_entries = 0;
  HashState directory_hash;  // of the records so far
};

// The room a block of the entries takes, their long names' bytes together.
int64_t BlockRoomFor(size_t entries, size_t long_name_bytes);
// Gives the archive begun an extension block of room bytes (BlockRoomFor
// the entries to be written, or more); called before any entry is written.
// Each entry written then gets its part, with hashes: copied ones their
// old archive's (or the extras given), new ones those of their bytes; and
// the block is written at the commit.
Status ReserveBlock(ArchiveWriter* writer, int64_t room);
inline bool HasBlockRoom(const ArchiveWriter& writer) { return writer.block_room > 0; }

// Starts a new archive at path, written beside it under a temporary name;
// nothing is at the name until CommitArchive.
// kTempFailed when the temporary file cannot be made or its header written.
Status BeginNewArchive(const std::string& path, ArchiveWriter* writer);
// Starts the next state of an archive opened with OpenMode::kChange, which
// must stay open (and in place) until the writer is committed or abandoned. With
// remove_if_empty, an archive left without entries is removed instead.
Status BeginRewrite(const ArchiveReader& archive, bool remove_if_empty, ArchiveWriter* writer);
// As BeginNewArchive and BeginRewrite, the archive built in memory: no file
// is made, placed or removed, and the archive read may be one over a source.
// CommitArchive then leaves the bytes for TakeArchiveMemory. kNoMemory when
// memory runs out, in place of kTempFailed, from these and every later call.
Status BeginNewArchiveInMemory(const std::string& name, ArchiveWriter* writer);
Status BeginRewriteInMemory(const ArchiveReader& archive, bool remove_if_empty,
                            ArchiveWriter* writer);

// Copies an entry of an open archive, packed data and record, unchanged:
// at once, or with the entries that follow it there; from a file into a
// file in the kernel, otherwise through memory. kTooLarge or kTempFailed,
// or kReadFailed when the archive read from fails or ends early, from this
// call or from the next one that writes.
// With a block: the entry keeps its part of from's block, or takes extras
// when given.
Status CopyEntry(ArchiveWriter* writer, const ArchiveReader& from, const Entry& entry,
                 const EntryExtras* extras = nullptr);
// Encodes the replay of raw_size bytes into the archive as an entry with
// info's name and time. *added receives its record as soon as the replay is
// encoded, also when the record then cannot be written. The codec's status on
// a failure to encode (kTooLarge when the archive's size limit refused its
// output), kReplayTooLarge for a replay no entry can hold, and kRecordFailed
// or kTooLarge when the record cannot be written.
// With a block the entry's part takes the long name, time and mode of
// extras (when given) and the hashes of its bytes.
Status AddReplay(ArchiveWriter* writer, const EntryInfo& info, ByteSource replay, int64_t raw_size,
                 ProgressSink progress, EntryInfo* added, const EntryExtras* extras = nullptr);
// Adds an entry packed already: info.packed_size bytes read from packed.
// kReadFailed when packed ends early; kTooLarge, kTempFailed, kRecordFailed.
// With a block, extras gives the raw hash (hashed) and the rest of the part.
Status AddPacked(ArchiveWriter* writer, const EntryInfo& info, ByteSource packed,
                 const EntryExtras* extras = nullptr);
// As AddPacked, the packed bytes being info.packed_size bytes of the file at
// path from offset on (copied in the kernel where the system can).
// kOpenFailed when they cannot be read there.
Status AddPackedFromFile(ArchiveWriter* writer, const EntryInfo& info, const std::string& path,
                         int64_t offset, const EntryExtras* extras = nullptr);
// True while nothing but the header has been written.
bool WriterIsEmpty(const ArchiveWriter& writer);

// What committing did.
enum class Committed { kCreated, kReplaced, kRemoved };

// Puts the finished archive in place. A new archive never replaces a file
// that came to its name meanwhile: kNameTaken then, and the writer keeps its
// finished file for MergeNewArchive (or AbandonArchive). kTempFailed when the
// temporary file cannot be completed, kReplaceFailed when it cannot be put
// in place (what was at the name is left as it was), and kRemoveFailed when
// an archive left empty could not be removed (the empty archive is then in
// place). *committed (when not null) tells what was done. An archive built
// in memory is only finished: its bytes wait for TakeArchiveMemory.
Status CommitArchive(ArchiveWriter* writer, Committed* committed);
// Puts the entries of a new archive whose name was taken (kNameTaken) into
// the archive now there, opened with OpenMode::kChange, as an update would:
// each of its entries replaced by the new entries of the same stored name,
// the other new entries after them. The new archive's file is deleted
// either way. kOpenFailed when the new archive cannot be read back, else as
// BeginRewrite, CopyEntry and CommitArchive.
Status MergeNewArchive(ArchiveWriter* fresh, const ArchiveReader& existing);
// Puts a new archive whose name was taken (kNameTaken) at its name after
// all, for when what took the name is gone again; kNameTaken once more when
// the name is taken by then, and otherwise as CommitArchive.
Status PlaceTakenArchive(ArchiveWriter* fresh);
// Closes and deletes the temporary file; what was at the name stays as it was.
void AbandonArchive(ArchiveWriter* writer);
// Hands over the bytes of an archive built in memory and committed: *data
// (to be freed with free) of *size bytes; null and 0 when the archive was
// removed (Committed::kRemoved).
void TakeArchiveMemory(ArchiveWriter* writer, void** data, size_t* size);

}  // namespace lpk::core
