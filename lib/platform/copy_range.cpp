/*
 * Moves a byte range between two open files through one buffer of at most 64 KiB, seeking the
 * source once and then reading on from there.
 */
#include "platform/copy_range.h"

#include <algorithm>
#include <vector>

namespace lpk::host {

bool CopyRangeThroughBuffer(const HostFile& source, int64_t offset, const HostFile& destination,
                            int64_t count) {
  if (offset < 0 || count < 0) return false;
  if (count == 0) return true;
  if (!HostSeek(source, offset)) return false;
  std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(count, 1 << 16)));
  while (count > 0) {
    // The last piece may be shorter: 150000 bytes go as 65536, 65536 and 18928.
    size_t want =
        static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(buffer.size())));
    size_t got = 0;
    if (!HostRead(source, buffer.data(), want, &got) || got != want) return false;
    if (!HostWrite(destination, buffer.data(), got)) return false;
    count -= static_cast<int64_t>(got);
  }
  return true;
}

}  // namespace lpk::host
