#include <cstdint>

#include "common/archive.h"
#include "common/commands.h"
#include "common/console.h"
#include "common/ratio.h"

namespace {

const char kRule[] = "--------------  ---------  -----------  -----  ----------  -----\n";

}  // namespace

void ListArchive(const std::string& archive_path) {
  Directory directory;
  if (!ReadDirectory(archive_path, &directory)) return;
  BufferOutput();
  Print("Name            Raw Size   Packed Size  Ratio  Date        Time\n%s", kRule);
  // Totals are kept wider than the file's fields: many entries may sum to
  // more than a signed 32-bit number holds, and long has only 32 bits on
  // some systems.
  int64_t entries = 0;
  int64_t raw_total = 0;
  int64_t packed_total = 0;
  for (const DirectoryNode& node : directory) {
    const EntryInfo& info = node.info;
    std::string name = PrintableName(info.name, kStoredNameSize);
    Print("%-14s  %9ld    %9ld   %3d%%  %4d-%02d-%02d  %2d:%02d\n", name.c_str(),
          static_cast<long>(info.raw_size), static_cast<long>(info.packed_size),
          ListingRatio(info.raw_size, info.packed_size), info.year, info.month, info.day,
          info.hour, info.minute);
    raw_total += info.raw_size;
    packed_total += info.packed_size;
    ++entries;
  }
  Print("%s", kRule);
  std::string count = std::to_string(entries) + " files";
  Print("%-14s  %9lld    %9lld   %3d%%\n", count.c_str(), static_cast<long long>(raw_total),
        static_cast<long long>(packed_total), ListingRatio(raw_total, packed_total));
  FlushOutput();
  FreeDirectory(&directory);
}
