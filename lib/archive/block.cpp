#include "archive/block.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "archive/records.h"
#include "codec/endian.h"

namespace lpk::core {

// The parts are read again each time they are asked for, a few bytes
// each: through windows of the block, each a piece of it at a multiple of
// its size, so that the entries' parts, asked for in order on one thread
// or many, cost a read of the archive a window rather than one a part.
// Each window has its lock: the threads that share one wait only for a
// copy of a part.
struct PartWindow {
  std::mutex mutex;
  size_t at = SIZE_MAX;  // the block's offset of bytes[0]; none read yet
  size_t size = 0;
  std::array<uint8_t, 16 * 1024> bytes;
};

struct PartWindows {
  std::array<PartWindow, 8> windows;
};

namespace {

// The block's header: magic, version, length, entry count, directory hash.
constexpr uint8_t kBlockMagic[4] = {'L', 'P', 'K', 'B'};
constexpr uint16_t kBlockVersion = 1;
constexpr size_t kVersionAt = 4;
constexpr size_t kLengthAt = 8;
constexpr size_t kCountAt = 12;
constexpr size_t kDirectoryHashAt = 16;
static_assert(kDirectoryHashAt + 8 == kBlockHeaderSize);

// An entry's part: flags, name length, mode, time, hashes, then the name
// and a zero byte.
constexpr uint16_t kNamed = 1;
constexpr uint16_t kTimed = 2;
constexpr uint16_t kHashed = 4;
constexpr size_t kNameLengthAt = 2;
constexpr size_t kModeAt = 4;
constexpr size_t kTimeAt = 8;
constexpr size_t kNanosecondsAt = 16;
constexpr size_t kRawHashAt = 20;
constexpr size_t kEntryHashAt = 28;
constexpr size_t kPartFixed = 36;
constexpr size_t kLongNameLimit = 0xFFFF;
constexpr uint32_t kModeBits = 07777;
constexpr int32_t kNanosecondLimit = 1000000000;

uint64_t Load64(const uint8_t* bytes) {
  return uint64_t{LoadLe32(bytes)} | uint64_t{LoadLe32(bytes + 4)} << 32;
}

void Store64(uint8_t* bytes, uint64_t value) {
  StoreLe32(bytes, static_cast<uint32_t>(value));
  StoreLe32(bytes + 4, static_cast<uint32_t>(value >> 32));
}

void Stale(ExtensionBlock* block) {
  block->state = BlockState::kStale;
  std::vector<uint32_t>().swap(block->part_at);
  block->windows.reset();
}

// The most an entry's part takes: its fixed fields, the longest name and its zero.
constexpr size_t kLongestPart = kPartFixed + kLongNameLimit + 1;

// One entry's part at part, of at most available bytes, checked; its size to *size.
bool PartIsSound(const uint8_t* part, size_t available, size_t* size) {
  if (available < kPartFixed + 1) return false;
  const uint16_t flags = LoadLe16(part);
  const size_t name_size = LoadLe16(part + kNameLengthAt);
  if ((flags & ~(kNamed | kTimed | kHashed)) != 0) return false;
  if (available - kPartFixed - 1 < name_size || part[kPartFixed + name_size] != 0) return false;
  if (((flags & kNamed) != 0) != (name_size != 0)) return false;
  const std::string_view name(reinterpret_cast<const char*>(part + kPartFixed), name_size);
  if ((flags & kNamed) != 0 && !IsSafeLongName(name)) return false;
  if ((LoadLe32(part + kModeAt) & ~kModeBits) != 0) return false;
  const auto nanoseconds = static_cast<int32_t>(LoadLe32(part + kNanosecondsAt));
  if (nanoseconds < 0 || nanoseconds >= kNanosecondLimit) return false;
  *size = kPartFixed + name_size + 1;
  return true;
}

// The block read front to back through a window of it, every byte before
// its own hash hashed as it comes in, so that a block of any size is
// checked in a window's memory.
struct BlockScan {
  const ArchiveReader* reader = nullptr;
  size_t size = 0;              // the block's, from the header to the data start
  std::vector<uint8_t> window;  // the block's bytes from window_at on
  size_t window_at = 0;
  size_t window_used = 0;
  HashState hash;  // of the block's bytes read so far, up to its own hash
  bool read_failed = false;
  int os_error = 0;
};

constexpr size_t kScanWindow = 2 * kLongestPart;

void StartScan(const ArchiveReader& reader, size_t size, BlockScan* scan) {
  scan->reader = &reader;
  scan->size = size;
  scan->window.assign(std::min(size, kScanWindow), 0);
  HashStart(&scan->hash);
}

// Makes the count bytes at at (at or past the window's start, count at
// most half the window) whole in the window; null past the block's end or
// when they cannot be read.
const uint8_t* ScanBytes(BlockScan* scan, size_t at, size_t count) {
  if (at > scan->size || scan->size - at < count) return nullptr;
  if (at + count <= scan->window_at + scan->window_used)
    return scan->window.data() + (at - scan->window_at);
  const size_t kept = scan->window_at + scan->window_used - at;
  std::memmove(scan->window.data(), scan->window.data() + (at - scan->window_at), kept);
  scan->window_at = at;
  scan->window_used = kept;
  const size_t read_at = at + kept;
  const size_t want = std::min(scan->window.size() - kept, scan->size - read_at);
  size_t got = 0;
  if (!ReadArchiveAt(*scan->reader, kArchiveHeaderSize + static_cast<int64_t>(read_at),
                     scan->window.data() + kept, want, &got, &scan->os_error) ||
      got != want) {
    scan->read_failed = true;
    return nullptr;
  }
  const size_t hashed_end = scan->size - kBlockHashSize;
  if (read_at < hashed_end) {
    HashAdd(&scan->hash, scan->window.data() + kept, std::min(want, hashed_end - read_at));
  }
  scan->window_used += want;
  return scan->window.data();
}

// The block's header checked against the directory read.
bool HeaderIsSound(const ArchiveReader& reader, const uint8_t* header, size_t size) {
  if (LoadLe16(header + kVersionAt) != kBlockVersion) return false;
  if (LoadLe32(header + kLengthAt) != size) return false;
  if (LoadLe32(header + kCountAt) != reader.entries.size()) return false;
  HashState directory;
  HashStart(&directory);
  for (const Entry& entry : reader.entries) AddRecordToHash(&directory, entry.info);
  return HashValue(directory) == Load64(header + kDirectoryHashAt);
}

// The block's own checks: magic aside, each failure makes it stale. Where
// each entry's part begins is kept, with the end of the last.
bool BlockIsSound(BlockScan* scan, ExtensionBlock* block) {
  const size_t size = scan->size;
  if (size < kBlockHeaderSize + kBlockHashSize) return false;
  const uint8_t* header = ScanBytes(scan, 0, kBlockHeaderSize);
  if (header == nullptr || !HeaderIsSound(*scan->reader, header, size)) return false;
  const size_t end = size - kBlockHashSize;
  block->part_at.resize(scan->reader->entries.size() + 1);
  size_t at = kBlockHeaderSize;
  for (size_t i = 0; i + 1 < block->part_at.size(); ++i) {
    block->part_at[i] = static_cast<uint32_t>(at);
    const size_t available = std::min(end - at, kLongestPart);
    const uint8_t* part = ScanBytes(scan, at, available);
    size_t part_size = 0;
    if (part == nullptr || !PartIsSound(part, available, &part_size)) return false;
    at += part_size;
  }
  block->part_at.back() = static_cast<uint32_t>(at);
  // The padding after the last part, then the hash that ends the block.
  for (size_t next = at; next < end; next += std::min(end - next, kLongestPart)) {
    if (ScanBytes(scan, next, std::min(end - next, kLongestPart)) == nullptr) return false;
  }
  const uint8_t* own_hash = ScanBytes(scan, end, kBlockHashSize);
  return own_hash != nullptr && HashValue(scan->hash) == Load64(own_hash);
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The length of the UTF-8 character that starts with lead, 0 when none does;
// overlong forms and surrogates are refused by the second byte's range.
size_t Utf8Length(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

bool IsSafeComponent(std::string_view component) {
  return !component.empty() && component != "." && component != "..";
}

// The long name a part keeps: none unless named, at most what its length field holds.
std::string_view PartName(const EntryExtras& extras) {
  return extras.named ? std::string_view(extras.long_name).substr(0, kLongNameLimit)
                      : std::string_view{};
}

}  // namespace

bool IsSafeLongName(std::string_view name) {
  if (name.empty() || name.size() > kLongNameLimit) return false;
  size_t component_start = 0;
  for (size_t at = 0; at < name.size();) {
    const auto c = static_cast<unsigned char>(name[at]);
    if (IsControl(c) || c == '\\' || c == ':') return false;
    if (c == '/') {
      if (!IsSafeComponent(name.substr(component_start, at - component_start))) return false;
      component_start = ++at;
      continue;
    }
    const size_t length = Utf8Length(name, at);
    if (length == 0) return false;
    at += length;
  }
  return IsSafeComponent(name.substr(component_start));
}

void AddRecordToHash(HashState* state, const EntryInfo& info) {
  uint8_t record[kEntryRecordSize];
  WriteEntryRecord(info, record);
  HashAdd(state, record, sizeof record);
}

size_t BlockPartSize(const EntryExtras& extras) { return kPartFixed + PartName(extras).size() + 1; }

void AppendBlockPart(const EntryExtras& extras, std::vector<uint8_t>* parts) {
  const std::string_view name = PartName(extras);
  const size_t at = parts->size();
  parts->resize(at + BlockPartSize(extras), 0);
  uint8_t* part = parts->data() + at;
  uint16_t flags = 0;
  if (!name.empty()) flags |= kNamed;
  if (extras.timed) flags |= kTimed;
  if (extras.hashed) flags |= kHashed;
  StoreLe16(part, flags);
  StoreLe16(part + kNameLengthAt, static_cast<uint16_t>(name.size()));
  if (extras.timed) {
    StoreLe32(part + kModeAt, extras.mode & kModeBits);
    Store64(part + kTimeAt, static_cast<uint64_t>(extras.mtime));
    const int32_t nanoseconds =
        extras.mtime_nsec >= 0 && extras.mtime_nsec < kNanosecondLimit ? extras.mtime_nsec : 0;
    StoreLe32(part + kNanosecondsAt, static_cast<uint32_t>(nanoseconds));
  }
  if (extras.hashed) {
    Store64(part + kRawHashAt, extras.raw_hash);
    Store64(part + kEntryHashAt, extras.entry_hash);
  }
  if (!name.empty()) std::memcpy(part + kPartFixed, name.data(), name.size());
}

void WriteBlockHeader(uint32_t entries, uint64_t directory_hash, int64_t room, uint8_t* header) {
  std::memset(header, 0, kBlockHeaderSize);
  std::memcpy(header, kBlockMagic, sizeof kBlockMagic);
  StoreLe16(header + kVersionAt, kBlockVersion);
  StoreLe32(header + kLengthAt, static_cast<uint32_t>(room));
  StoreLe32(header + kCountAt, entries);
  Store64(header + kDirectoryHashAt, directory_hash);
}

void WriteBlockHash(uint64_t hash, uint8_t* bytes) { Store64(bytes, hash); }

int64_t BlockRoomFor(size_t entries, size_t long_name_bytes) {
  return static_cast<int64_t>(kBlockHeaderSize + kBlockHashSize + entries * (kPartFixed + 1) +
                              long_name_bytes);
}

Status ReadBlock(ArchiveReader* reader, int32_t data_start) {
  ExtensionBlock* block = &reader->block;
  *block = ExtensionBlock{};
  if (data_start <= kArchiveHeaderSize) return Status{};
  const size_t size = static_cast<size_t>(data_start - kArchiveHeaderSize);
  uint8_t magic[sizeof kBlockMagic] = {};
  size_t got = 0;
  int os_error = 0;
  if (!ReadArchiveAt(*reader, kArchiveHeaderSize, magic, sizeof magic, &got, &os_error)) {
    return Failure(StatusCode::kReadFailed, reader->path);
  }
  if (got != sizeof magic || std::memcmp(magic, kBlockMagic, sizeof magic) != 0) return Status{};
  BlockScan scan;
  StartScan(*reader, size, &scan);
  block->state = BlockState::kCurrent;
  block->windows = std::make_shared<PartWindows>();
  const bool sound = BlockIsSound(&scan, block);
  if (scan.read_failed && scan.os_error != 0) {
    Status status = Failure(StatusCode::kReadFailed, reader->path);
    status.os_error = scan.os_error;
    *block = ExtensionBlock{};
    return status;
  }
  if (!sound) Stale(block);
  return Status{};
}

namespace {

// Copies the size bytes of the block at at into part: from a window when
// they lie inside one, else straight from the archive.
bool ReadBlockBytes(const ArchiveReader& reader, size_t at, size_t size, uint8_t* part,
                    int* os_error) {
  PartWindows& windows = *reader.block.windows;
  const size_t window_size = windows.windows[0].bytes.size();
  const size_t first = at / window_size;
  size_t got = 0;
  if (first != (at + size - 1) / window_size) {
    return ReadArchiveAt(reader, kArchiveHeaderSize + static_cast<int64_t>(at), part, size, &got,
                         os_error) &&
           got == size;
  }
  PartWindow& window = windows.windows[first % windows.windows.size()];
  std::lock_guard<std::mutex> lock(window.mutex);
  if (window.at != first * window_size) {
    window.at = SIZE_MAX;
    if (!ReadArchiveAt(reader, kArchiveHeaderSize + static_cast<int64_t>(first * window_size),
                       window.bytes.data(), window.bytes.size(), &window.size, os_error)) {
      return false;
    }
    window.at = first * window_size;
  }
  if (at + size > window.at + window.size) return false;
  std::memcpy(part, window.bytes.data() + (at - window.at), size);
  return true;
}

void ReadPart(const uint8_t* part, EntryExtras* extras) {
  const uint16_t flags = LoadLe16(part);
  extras->named = (flags & kNamed) != 0;
  extras->timed = (flags & kTimed) != 0;
  extras->hashed = (flags & kHashed) != 0;
  extras->long_name.assign(reinterpret_cast<const char*>(part + kPartFixed),
                           LoadLe16(part + kNameLengthAt));
  extras->mode = LoadLe32(part + kModeAt);
  extras->mtime = static_cast<int64_t>(Load64(part + kTimeAt));
  extras->mtime_nsec = static_cast<int32_t>(LoadLe32(part + kNanosecondsAt));
  extras->raw_hash = Load64(part + kRawHashAt);
  extras->entry_hash = Load64(part + kEntryHashAt);
}

}  // namespace

EntryExtras ExtrasOf(const ArchiveReader& reader, size_t index) {
  EntryExtras extras;
  const ExtensionBlock& block = reader.block;
  if (block.state != BlockState::kCurrent || index + 1 >= block.part_at.size()) return extras;
  // A part that no longer reads as it did when the block was checked is
  // trusted for nothing.
  const size_t at = block.part_at[index];
  const size_t size = block.part_at[index + 1] - at;
  uint8_t small[256];
  std::vector<uint8_t> large;
  uint8_t* part = small;
  if (size > sizeof small) {
    large.resize(size);
    part = large.data();
  }
  size_t checked = 0;
  if (!ReadBlockBytes(reader, at, size, part, &extras.os_error) ||
      !PartIsSound(part, size, &checked) || checked != size) {
    extras.unread = true;
    return extras;
  }
  ReadPart(part, &extras);
  return extras;
}

size_t LongNameSizeOf(const ArchiveReader& reader, size_t index) {
  const ExtensionBlock& block = reader.block;
  if (block.state != BlockState::kCurrent || index + 1 >= block.part_at.size()) return 0;
  // A part is its fixed fields, the name and a zero byte.
  return block.part_at[index + 1] - block.part_at[index] - (kPartFixed + 1);
}

Status ExtrasFailure(const ArchiveReader& reader, const EntryExtras& extras) {
  Status status =
      Failure(extras.os_error != 0 ? StatusCode::kReadFailed : StatusCode::kDamaged, reader.path);
  status.os_error = extras.os_error;
  if (extras.os_error == 0) status.condition = "an entry's part of the extension block changed";
  return status;
}

size_t IndexOfEntry(const ArchiveReader& reader, const Entry& entry) {
  const auto& entries = reader.entries;
  auto found =
      std::lower_bound(entries.begin(), entries.end(), entry.data_offset,
                       [](const Entry& held, int64_t offset) { return held.data_offset < offset; });
  if (found == entries.end() || found->data_offset != entry.data_offset) return entries.size();
  return static_cast<size_t>(found - entries.begin());
}

Status HashArchiveBytes(const ArchiveReader& reader, int64_t offset, int64_t count,
                        HashState* hash) {
  uint8_t buffer[1 << 16];
  while (count > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(count, sizeof buffer));
    size_t got = 0;
    int os_error = 0;
    if (!ReadArchiveAt(reader, offset, buffer, want, &got, &os_error) || got != want) {
      Status status = Failure(StatusCode::kReadFailed, reader.path);
      status.os_error = os_error;
      return status;
    }
    HashAdd(hash, buffer, want);
    offset += static_cast<int64_t>(want);
    count -= static_cast<int64_t>(want);
  }
  return Status{};
}

Status HashStoredEntry(const ArchiveReader& reader, const Entry& entry, uint64_t* hash) {
  HashState state;
  HashStart(&state);
  Status status = HashArchiveBytes(reader, entry.data_offset,
                                   int64_t{entry.info.packed_size} + kEntryRecordSize, &state);
  if (status.ok()) *hash = HashValue(state);
  return status;
}

Status CheckStoredEntry(const ArchiveReader& reader, const Entry& entry) {
  const EntryExtras extras = ExtrasOf(reader, IndexOfEntry(reader, entry));
  if (extras.unread) return ExtrasFailure(reader, extras);
  if (!extras.hashed) return Status{};
  uint64_t hash = 0;
  Status status = HashStoredEntry(reader, entry, &hash);
  if (status.ok() && hash != extras.entry_hash) {
    status.code = StatusCode::kChecksum;
    status.stage = kStageEntryHash;
  }
  return status;
}

}  // namespace lpk::core
