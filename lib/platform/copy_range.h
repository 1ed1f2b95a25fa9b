// The plain way of copying part of one file into another, for systems
// without an in-kernel copy and for the cases that copy refuses.
#pragma once

#include <cstdint>

#include "platform/host.h"

namespace lpk::host {

// Seeks source to offset and moves count bytes through a buffer to the
// current position of destination. False when source ends early or a read
// or write fails.
bool CopyRangeThroughBuffer(const HostFile& source, int64_t offset, const HostFile& destination,
                            int64_t count);

}  // namespace lpk::host
