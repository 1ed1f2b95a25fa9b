/*
 * Makes sample data for tests and observes what programs do to a directory. A generated replay
 * goes through the real packer, and the resulting archive is taken apart here so that its packed
 * bytes can be reused in hand-built archives. File trees read before and after a run are compared
 * to show what it touched. A program can also be started without waiting; its pid must then be
 * passed on to collect the status.
 */
#include "tests/hostile/hostile_util.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace hostile {

namespace fs = std::filesystem;

Bytes MakeReplay(uint32_t seed, int cars, int64_t frame_bytes) {
  synthetic::ReplayShape shape;
  shape.seed = seed;
  shape.cars = cars;
  shape.frame_bytes = frame_bytes;
  return synthetic::MakeReplay(shape);
}

namespace {

int32_t Get32(const Bytes& bytes, size_t at) {
  uint32_t v = 0;
  // Little-endian; the cast comes before the shift so that a top byte of 0x80 or more does not
  // shift into an int's sign bit.
  for (int i = 0; i < 4; ++i) v |= uint32_t(bytes[at + size_t(i)]) << (8 * i);
  return int32_t(v);
}

}  // namespace

bool ParseArchive(const Bytes& archive, std::vector<StoredEntry>* entries) {
  entries->clear();
  if (archive.size() < 12) return false;
  int64_t start = Get32(archive, 8);
  // Each record follows its data, so the walk runs backwards from the last 32 bytes.
  int64_t position = int64_t(archive.size()) - 32;
  while (position >= start) {
    StoredEntry entry;
    const char* name = reinterpret_cast<const char*>(archive.data() + position);
    entry.name.assign(name, strnlen(name, 14));
    entry.raw_size = Get32(archive, size_t(position) + 14);
    entry.packed_size = Get32(archive, size_t(position) + 18);
    if (entry.packed_size < 0 || position - entry.packed_size < start) return false;
    entry.data_offset = position - entry.packed_size;
    entries->insert(entries->begin(), entry);
    position = entry.data_offset - 32;
  }
  // A sound walk ends exactly at the data start: with start 12 and 100 packed bytes the size is
  // 144, the record is at 112, its data at 12, and position ends at -20. An archive without
  // entries passes too.
  return position + 32 == start;
}

PackedEntry PackWithProgram(const Bytes& replay) {
  e2e::TempDir scratch;
  e2e::WriteFile(scratch / "one.rpl", replay);
  e2e::RunResult run = e2e::RunProgram(e2e::Lappak(), {"-a", "one", "one"}, scratch.path);
  EXPECT_EQ(run.status, 0) << run.output;
  Bytes archive = e2e::ReadFile(scratch / "one.lpk");
  std::vector<StoredEntry> entries;
  PackedEntry result;
  if (!ParseArchive(archive, &entries) || entries.size() != 1) {
    ADD_FAILURE() << "the packer made no archive of one entry";
    return result;
  }
  const StoredEntry& entry = entries[0];
  result.raw_size = entry.raw_size;
  result.packed.assign(archive.begin() + entry.data_offset,
                       archive.begin() + entry.data_offset + entry.packed_size);
  return result;
}

Tree Snapshot(const fs::path& root) {
  Tree tree;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    std::string relative = fs::relative(it->path(), root).string();
    if (it->is_directory()) {
      // The slash keeps a directory distinct from a file of the same name, so swapping one for the
      // other shows up.
      tree[relative + "/"] = {};
    } else {
      tree[relative] = e2e::ReadFile(it->path());
    }
  }
  return tree;
}

// New names come after all removed and changed ones, so sort the result before comparing it with a
// sorted list.
std::vector<std::string> Differences(const Tree& before, const Tree& after) {
  std::vector<std::string> differences;
  for (const auto& [name, bytes] : before) {
    auto found = after.find(name);
    if (found == after.end()) {
      differences.push_back(name + " (removed)");
    } else if (found->second != bytes) {
      differences.push_back(name + " (changed)");
    }
  }
  for (const auto& [name, bytes] : after) {
    if (!before.count(name)) differences.push_back(name + " (new)");
  }
  return differences;
}

bool AllPrintable(const std::string& text) {
  for (unsigned char c : text) {
    if (c == '\r' || c == '\n') continue;
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

pid_t StartProgram(const std::string& program, const std::vector<std::string>& args,
                   const fs::path& cwd, const fs::path& input, const fs::path& output,
                   const std::vector<std::string>& environment) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    int input_fd = input.empty() ? null_fd : open(input.c_str(), O_RDONLY);
    int output_fd =
        output.empty() ? null_fd : open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(input_fd, 0);
    dup2(output_fd, 1);
    // Comes after the opens, so relative input and output paths resolve against the caller's
    // directory, but a relative program path against cwd.
    if (chdir(cwd.c_str()) != 0) _exit(127);
    // putenv keeps the pointer itself; the strings outlive it because execv follows at once.
    for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
    execv(argv[0], argv.data());
    // Skips the exit handlers and stdio buffers inherited from the test process.
    _exit(127);
  }
  return pid;
}

// Returns the raw wait status, to be decoded with WIFEXITED and the like.
int WaitForProgram(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::vector<std::string> TempFilesIn(const fs::path& directory) {
  std::vector<std::string> temps;
  for (const std::string& name : e2e::ListDirectory(directory)) {
    if (name.size() == 9 && name.rfind("lpk", 0) == 0) temps.push_back(name);
  }
  return temps;
}

}  // namespace hostile
