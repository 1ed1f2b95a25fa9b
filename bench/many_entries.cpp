// many_entries: makes an archive of many entries quickly, for measuring
// the commands on archives of a league's size.
//
//   many_entries COUNT TEMPLATE.lpk OUT.lpk [--empty]
//
// TEMPLATE.lpk is an archive of one entry, as lappak makes it. OUT.lpk gets
// COUNT copies of that entry, each under a name of its own (e0000001.rpl,
// ...), so that every entry decodes the same bytes and only their number
// changes. With --empty, each copy keeps the record but no packed data and
// sizes of 0 (an entry that does not decode: the smallest directory).
//
// The copies are written as bytes rather than packed COUNT times, which
// would take far longer than the commands measured; the template's header
// and record are reused, so that only the name field (the record's first 14
// bytes) and, for --empty, the two sizes after it are written here.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr size_t kHeader = 12;
constexpr size_t kRecord = 32;
constexpr size_t kNameField = 14;
constexpr size_t kSizesField = 8;  // the raw and the packed size after the name

bool ReadAll(const char* path, std::vector<char>* bytes) {
  std::ifstream in(path, std::ios::binary);
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return in.good() || in.eof();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: many_entries COUNT TEMPLATE.lpk OUT.lpk [--empty]\n");
    return 2;
  }
  const long count = std::strtol(argv[1], nullptr, 10);
  const bool empty = argc > 4 && std::strcmp(argv[4], "--empty") == 0;
  std::vector<char> archive;
  if (!ReadAll(argv[2], &archive) || archive.size() < kHeader + kRecord || count < 0) {
    std::fprintf(stderr, "many_entries: %s is no archive of one entry\n", argv[2]);
    return 1;
  }
  const char* begin = archive.data();
  const char* record = begin + archive.size() - kRecord;
  std::string packed = empty ? std::string() : std::string(begin + kHeader, record);
  std::string entry = packed + std::string(record, kRecord);
  char* name = entry.data() + packed.size();
  if (empty) std::memset(name + kNameField, 0, kSizesField);
  std::vector<char> out(archive.begin(), archive.begin() + kHeader);
  out.reserve(kHeader + entry.size() * size_t(count));
  for (long i = 1; i <= count; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "e%07ld.rpl", i % 10000000);
    std::memset(name, 0, kNameField);
    std::memcpy(name, text, std::strlen(text));
    out.insert(out.end(), entry.begin(), entry.end());
  }
  std::FILE* file = std::fopen(argv[3], "wb");
  if (file == nullptr || std::fwrite(out.data(), 1, out.size(), file) != out.size() ||
      std::fclose(file) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
