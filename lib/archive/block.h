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
// Appends an entry's part to parts.
void AppendBlockPart(const EntryExtras& extras, std::vector<uint8_t>* parts);
// The whole block of room bytes: header, parts, zero padding, its hash.
std::vector<uint8_t> BlockBytes(const std::vector<uint8_t>& parts, uint32_t entries,
                                uint64_t directory_hash, int64_t room);

}  // namespace lpk::core
