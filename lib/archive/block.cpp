#include "archive/block.h"

#include <algorithm>
#include <cstring>

#include "archive/records.h"
#include "codec/endian.h"

namespace lpk::core {

namespace {

// The block's header: magic, version, length, entry count, directory hash.
constexpr uint8_t kBlockMagic[4] = {'L', 'P', 'K', 'B'};
constexpr uint16_t kBlockVersion = 1;
constexpr size_t kVersionAt = 4;
constexpr size_t kLengthAt = 8;
constexpr size_t kCountAt = 12;
constexpr size_t kDirectoryHashAt = 16;
constexpr size_t kBlockHeaderSize = 24;
constexpr size_t kBlockHashSize = 8;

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
  std::vector<uint8_t>().swap(block->bytes);
  std::vector<uint32_t>().swap(block->part_at);
}

// One entry's part at at, checked; its end to *next.
bool PartIsSound(const std::vector<uint8_t>& bytes, size_t at, size_t end, size_t* next) {
  if (end - at < kPartFixed + 1) return false;
  const uint8_t* part = bytes.data() + at;
  const uint16_t flags = LoadLe16(part);
  const size_t name_size = LoadLe16(part + kNameLengthAt);
  if ((flags & ~(kNamed | kTimed | kHashed)) != 0) return false;
  if (end - at - kPartFixed - 1 < name_size || part[kPartFixed + name_size] != 0) return false;
  if (((flags & kNamed) != 0) != (name_size != 0)) return false;
  const std::string_view name(reinterpret_cast<const char*>(part + kPartFixed), name_size);
  if ((flags & kNamed) != 0 && !IsSafeLongName(name)) return false;
  if ((LoadLe32(part + kModeAt) & ~kModeBits) != 0) return false;
  const auto nanoseconds = static_cast<int32_t>(LoadLe32(part + kNanosecondsAt));
  if (nanoseconds < 0 || nanoseconds >= kNanosecondLimit) return false;
  *next = at + kPartFixed + name_size + 1;
  return true;
}

// The block's own checks: magic aside, each failure makes it stale.
bool BlockIsSound(const ArchiveReader& reader, ExtensionBlock* block) {
  const std::vector<uint8_t>& bytes = block->bytes;
  const size_t size = bytes.size();
  if (size < kBlockHeaderSize + kBlockHashSize) return false;
  if (LoadLe16(bytes.data() + kVersionAt) != kBlockVersion) return false;
  if (LoadLe32(bytes.data() + kLengthAt) != size) return false;
  const size_t end = size - kBlockHashSize;
  if (HashOf(bytes.data(), end) != Load64(bytes.data() + end)) return false;
  if (LoadLe32(bytes.data() + kCountAt) != reader.entries.size()) return false;
  HashState directory;
  HashStart(&directory);
  for (const Entry& entry : reader.entries) AddRecordToHash(&directory, entry.info);
  if (HashValue(directory) != Load64(bytes.data() + kDirectoryHashAt)) return false;
  block->part_at.resize(reader.entries.size());
  size_t at = kBlockHeaderSize;
  for (uint32_t& part : block->part_at) {
    part = static_cast<uint32_t>(at);
    if (!PartIsSound(bytes, at, end, &at)) return false;
  }
  return true;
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

void AppendBlockPart(const EntryExtras& extras, std::vector<uint8_t>* parts) {
  const std::string_view name =
      extras.named ? extras.long_name.substr(0, kLongNameLimit) : std::string_view{};
  const size_t at = parts->size();
  parts->resize(at + kPartFixed + name.size() + 1, 0);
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

std::vector<uint8_t> BlockBytes(const std::vector<uint8_t>& parts, uint32_t entries,
                                uint64_t directory_hash, int64_t room) {
  std::vector<uint8_t> bytes(static_cast<size_t>(room), 0);
  std::memcpy(bytes.data(), kBlockMagic, sizeof kBlockMagic);
  StoreLe16(bytes.data() + kVersionAt, kBlockVersion);
  StoreLe32(bytes.data() + kLengthAt, static_cast<uint32_t>(room));
  StoreLe32(bytes.data() + kCountAt, entries);
  Store64(bytes.data() + kDirectoryHashAt, directory_hash);
  std::copy(parts.begin(), parts.end(), bytes.begin() + kBlockHeaderSize);
  const size_t end = bytes.size() - kBlockHashSize;
  Store64(bytes.data() + end, HashOf(bytes.data(), end));
  return bytes;
}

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
  block->bytes.resize(size);
  if (!ReadArchiveAt(*reader, kArchiveHeaderSize, block->bytes.data(), size, &got, &os_error)) {
    Status status = Failure(StatusCode::kReadFailed, reader->path);
    status.os_error = os_error;
    *block = ExtensionBlock{};
    return status;
  }
  block->state = BlockState::kCurrent;
  if (got != size || !BlockIsSound(*reader, block)) Stale(block);
  return Status{};
}

EntryExtras ExtrasOf(const ArchiveReader& reader, size_t index) {
  EntryExtras extras;
  const ExtensionBlock& block = reader.block;
  if (block.state != BlockState::kCurrent || index >= block.part_at.size()) return extras;
  const uint8_t* part = block.bytes.data() + block.part_at[index];
  const uint16_t flags = LoadLe16(part);
  extras.named = (flags & kNamed) != 0;
  extras.timed = (flags & kTimed) != 0;
  extras.hashed = (flags & kHashed) != 0;
  extras.long_name = std::string_view(reinterpret_cast<const char*>(part + kPartFixed),
                                      LoadLe16(part + kNameLengthAt));
  extras.mode = LoadLe32(part + kModeAt);
  extras.mtime = static_cast<int64_t>(Load64(part + kTimeAt));
  extras.mtime_nsec = static_cast<int32_t>(LoadLe32(part + kNanosecondsAt));
  extras.raw_hash = Load64(part + kRawHashAt);
  extras.entry_hash = Load64(part + kEntryHashAt);
  return extras;
}

size_t IndexOfEntry(const ArchiveReader& reader, const Entry& entry) {
  const auto& entries = reader.entries;
  auto found =
      std::lower_bound(entries.begin(), entries.end(), entry.data_offset,
                       [](const Entry& held, int64_t offset) { return held.data_offset < offset; });
  if (found == entries.end() || found->data_offset != entry.data_offset) return entries.size();
  return static_cast<size_t>(found - entries.begin());
}

Status HashStoredEntry(const ArchiveReader& reader, const Entry& entry, uint64_t* hash) {
  HashState state;
  HashStart(&state);
  uint8_t buffer[1 << 16];
  int64_t offset = entry.data_offset;
  int64_t left = int64_t{entry.info.packed_size} + kEntryRecordSize;
  while (left > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(left, sizeof buffer));
    size_t got = 0;
    int os_error = 0;
    if (!ReadArchiveAt(reader, offset, buffer, want, &got, &os_error) || got != want) {
      Status status;
      status.code = StatusCode::kReadFailed;
      status.path = reader.path;
      status.os_error = os_error;
      return status;
    }
    HashAdd(&state, buffer, want);
    offset += static_cast<int64_t>(want);
    left -= static_cast<int64_t>(want);
  }
  *hash = HashValue(state);
  return Status{};
}

Status CheckStoredEntry(const ArchiveReader& reader, const Entry& entry) {
  const EntryExtras extras = ExtrasOf(reader, IndexOfEntry(reader, entry));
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
