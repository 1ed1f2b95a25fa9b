// The extension block as bytes: its header, each entry's part, its hash.
#pragma once

#include <cstdint>
#include <vector>

#include "lpk/archive.h"

namespace lpk::core {

// Reads the block between the header and data_start into reader->block:
// kNone when those bytes are no block of ours, kStale when they are one
// that does not describe the entries read (or fails its hash). kReadFailed
// when they cannot be read.
Status ReadBlock(ArchiveReader* reader, int32_t data_start);
// The hash of the records as the directory holds them, in archive order.
void AddRecordToHash(HashState* state, const EntryInfo& info);
// A block is its header, the entries' parts one after another, zero
// padding to its length, then the hash of all that went before.
inline constexpr size_t kBlockHeaderSize = 24;
inline constexpr size_t kBlockHashSize = 8;
// The bytes an entry's part takes, and appending them to parts.
size_t BlockPartSize(const EntryExtras& extras);
void AppendBlockPart(const EntryExtras& extras, std::vector<uint8_t>* parts);
// The header of a block of room bytes into header's kBlockHeaderSize bytes.
void WriteBlockHeader(uint32_t entries, uint64_t directory_hash, int64_t room, uint8_t* header);
// The block's hash, of its bytes before it, into kBlockHashSize bytes.
void WriteBlockHash(uint64_t hash, uint8_t* bytes);

}  // namespace lpk::core
