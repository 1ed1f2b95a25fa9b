// A program of another project, in C++17, over the installed library's C++
// face (lpk.hpp) and nothing else:
//
//   list_and_extract_cpp list ARCHIVE                lists the entries
//   list_and_extract_cpp extract ARCHIVE ENTRY FILE  puts the entry's replay at FILE
//   list_and_extract_cpp pack ARCHIVE REPLAY...      packs the replays into the
//                                                    archive, creating it when
//                                                    it is missing
//
// Exit status 0 on success, 1 on a failure, 2 on a usage error.
#include <cstdio>
#include <string>

#include "lpk.hpp"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "list_and_extract_cpp: %s\n", message.c_str());
  return 1;
}

int List(const std::string& path) {
  lpk::Reader reader;
  if (reader.Open(path) != LPK_OK) return Fail(reader.Message());
  for (size_t index = 0; index < reader.Count(); ++index) {
    lpk::EntryInfo entry;
    if (reader.Entry(index, &entry) != LPK_OK) return Fail(reader.Message());
    char name[32];  // a stored name's bytes are the archive's, so shown made safe
    lpk_printable_name(entry.name.c_str(), name, sizeof name);
    std::printf("%-12s %10lld %10lld  %04d-%02d-%02d %02d:%02d\n", name,
                static_cast<long long>(entry.raw_size), static_cast<long long>(entry.packed_size),
                entry.year, entry.month, entry.day, entry.hour, entry.minute);
  }
  return 0;
}

int Extract(const std::string& path, const std::string& name, const std::string& target) {
  lpk::Reader reader;
  size_t index = 0;
  if (reader.Open(path) != LPK_OK || reader.Find(name, &index) != LPK_OK ||
      reader.ExtractFile(index, target) != LPK_OK) {
    return Fail(reader.Message());
  }
  return 0;
}

int Pack(const std::string& path, char** replays, int count) {
  lpk::Update update;
  if (update.New(path, LPK_UPDATE_CREATE) != LPK_OK) return Fail(update.Message());
  for (int i = 0; i < count; ++i) {
    if (update.AddPath(replays[i]) != LPK_OK) return Fail(update.Message());
  }
  if (update.Commit() != LPK_OK) return Fail(update.Message());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "list" && argc == 3) return List(argv[2]);
  if (command == "extract" && argc == 5) return Extract(argv[2], argv[3], argv[4]);
  if (command == "pack" && argc >= 4) return Pack(argv[2], argv + 3, argc - 3);
  std::fprintf(stderr,
               "usage: list_and_extract_cpp list ARCHIVE\n"
               "       list_and_extract_cpp extract ARCHIVE ENTRY FILE\n"
               "       list_and_extract_cpp pack ARCHIVE REPLAY...\n");
  return 2;
}
