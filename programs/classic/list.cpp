#include <cstdint>
#include <string>
#include <vector>

#include "classic/commands.h"
#include "classic/console.h"
#include "classic/failures.h"
#include "classic/ratio.h"
#include "lpk.hpp"

namespace {

const char kRule[] = "--------------  ---------  -----------  -----  ----------  -----\n";

// The line of one entry, as "%-14s  %9ld    %9ld   %3d%%  %4d-%02d-%02d  %2d:%02d\n"
// of its name, sizes, ratio, date and time.
void AppendEntryLine(std::string* line, const lpk_entry_info& info) {
  *line = lpk::PrintableName(info.name);
  if (line->size() < 14) line->append(14 - line->size(), ' ');
  line->append("  ");
  AppendDecimal(line, info.raw_size, 9, ' ');
  line->append("    ");
  AppendDecimal(line, info.packed_size, 9, ' ');
  line->append("   ");
  AppendDecimal(line, ListingRatio(info.raw_size, info.packed_size), 3, ' ');
  line->append("%  ");
  AppendDecimal(line, info.year, 4, ' ');
  line->push_back('-');
  AppendDecimal(line, info.month, 2, '0');
  line->push_back('-');
  AppendDecimal(line, info.day, 2, '0');
  line->append("  ");
  AppendDecimal(line, info.hour, 2, ' ');
  line->push_back(':');
  AppendDecimal(line, info.minute, 2, '0');
  line->push_back('\n');
}

void PrintListing(const lpk::Reader& reader) {
  BufferOutput();
  Print("Name            Raw Size   Packed Size  Ratio  Date        Time\n%s", kRule);
  // Totals are kept wider than the file's fields: many entries may sum to
  // more than a signed 32-bit number holds, and long has only 32 bits on
  // some systems.
  int64_t raw_total = 0;
  int64_t packed_total = 0;
  std::string line;
  std::vector<char> long_name(LPK_LONG_NAME_MAX + 1);
  const size_t count = reader.Count();
  for (size_t i = 0; i < count; ++i) {
    // The record as the C face hands it, its names not copied: listings run
    // to a hundred thousand lines.
    lpk_entry_info info{};
    info.size = sizeof info;
    if (lpk_reader_entry_copy(reader.c(), i, &info, long_name.data(), long_name.size()) != LPK_OK) {
      continue;
    }
    AppendEntryLine(&line, info);
    PrintText(line);
    raw_total += info.raw_size;
    packed_total += info.packed_size;
  }
  Print("%s", kRule);
  std::string files = std::to_string(count) + " files";
  Print("%-14s  %9lld    %9lld   %3d%%\n", files.c_str(), static_cast<long long>(raw_total),
        static_cast<long long>(packed_total), ListingRatio(raw_total, packed_total));
  FlushOutput();
}

}  // namespace

bool ListArchive(const std::string& archive_path) {
  lpk::Reader reader;
  if (reader.Open(archive_path) != LPK_OK) {
    ReportFailure(reader.error(), LPK_CLASSIC_LIST);
    return false;
  }
  PrintListing(reader);
  return true;
}
