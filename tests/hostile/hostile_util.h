// Helpers of the hostile-input tests: replays made here, the packed entries
// the real packer makes of them, and snapshots of directory trees.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/fuzz/synthetic_replay.h"

namespace hostile {

using e2e::Bytes;

// A replay that keeps every condition for coming back unchanged.
Bytes MakeReplay(uint32_t seed, int cars, int64_t frame_bytes);

// What the packer stored for one replay: its packed data and raw size.
struct PackedEntry {
  Bytes packed;
  int32_t raw_size = 0;
};
// Packs replay with the real lappak (in a scratch directory) and takes the
// one entry back out of the archive it made.
PackedEntry PackWithProgram(const Bytes& replay);

// Every file under root (relative path -> contents), directories included
// as empty entries with a trailing "/".
using Tree = std::map<std::string, Bytes>;
Tree Snapshot(const std::filesystem::path& root);
// The names that differ between two snapshots, each with a word of why.
std::vector<std::string> Differences(const Tree& before, const Tree& after);

// True when text holds only printable ASCII, carriage returns and line feeds.
bool AllPrintable(const std::string& text);

// The entries of an archive as the directory walk finds them (for checking
// archives the tests did not build); false when the chain is not sound.
struct StoredEntry {
  std::string name;
  int32_t raw_size = 0;
  int32_t packed_size = 0;
  int64_t data_offset = 0;
};
bool ParseArchive(const Bytes& archive, std::vector<StoredEntry>* entries);

// Starts program with args in directory cwd, standard input from the input
// file and standard output to the output file (/dev/null for either when
// none is given), the environment's NAME=value entries added to its own,
// without waiting for it; gives back its process id.
pid_t StartProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::filesystem::path& cwd, const std::filesystem::path& input = {},
                   const std::filesystem::path& output = {},
                   const std::vector<std::string>& environment = {});
// Waits for the started program and gives back its wait status.
int WaitForProgram(pid_t pid);

// The files of a directory that are temporary files of the programs.
std::vector<std::string> TempFilesIn(const std::filesystem::path& directory);

}  // namespace hostile
