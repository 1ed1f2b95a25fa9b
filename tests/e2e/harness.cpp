/*
 * Runs a program as a child process, on pipes or on a pseudo-terminal, and collects what it prints
 * together with its exit status. Both runners build the argument vector before forking; the child
 * changes directory and execs, exiting with 127 if either step fails, while the parent loops on
 * ReadSome and then reaps the child. On a terminal, the output gathered so far also decides when
 * the next key is sent. The remaining functions read, write and list files and assemble archives
 * in memory, a header followed by the entries end to end.
 */
#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

namespace e2e {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "lappak-e2e-XXXXXX").string();
  // mkdtemp fills in the X's in place, so pattern holds the real directory name only after this
  // call.
  if (!mkdtemp(pattern.data())) std::abort();
  path = pattern;
}

TempDir::~TempDir() {
  std::error_code error;
  // A directory left without owner permissions could not be emptied by remove_all. The root is
  // opened up before the iterator starts, and each subdirectory is reached before its contents, so
  // the permissions are there when the iterator descends.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, error);
  for (const auto& entry : fs::recursive_directory_iterator(path, error)) {
    if (entry.is_directory(error)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
  }
  fs::remove_all(path, error);
}

namespace {

// Reads what is available on fd within timeout_ms; false at the end.
bool ReadSome(int fd, std::string* output, int timeout_ms) {
  pollfd poll_fd{fd, POLLIN, 0};
  // A timeout returns true with nothing appended, so a silent program still counts as running;
  // false comes only from read.
  if (poll(&poll_fd, 1, timeout_ms) <= 0) return true;
  char buffer[4096];
  ssize_t got = read(fd, buffer, sizeof buffer);
  if (got <= 0) return false;
  output->append(buffer, static_cast<size_t>(got));
  return true;
}

}  // namespace

std::vector<char*> ArgumentVector(const std::string& program,
                                  const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

int WaitForExit(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child killed by a signal has no exit status and gives -1, the same value as a failed
  // waitpid.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A key sent before the program has turned echo off would be echoed (and
// the test would see what the user never would): wait until the terminal is
// in the program's key-reading mode.
void WaitForKeyReading(int master) {
  // Tries for about ten seconds (2000 times 5 ms), then returns anyway, so the caller sends its
  // key in either case.
  for (int tries = 0; tries < 2000; ++tries) {
    termios mode;
    if (tcgetattr(master, &mode) == 0 && (mode.c_lflag & ECHO) == 0) return;
    usleep(5000);
  }
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const fs::path& cwd, const std::string& input) {
  int in_pipe[2];
  int out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) std::abort();
  std::vector<char*> argv = ArgumentVector(program, args);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    // Once duplicated, the original descriptors must go: a child still holding in_pipe[1] would
    // never see the end of its own input.
    close(in_pipe[0]);
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(out_pipe[1]);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in_pipe[0]);
  // The parent's copy of the write end would keep the pipe open after the child exits, and the
  // read loop below would never reach end of file.
  close(out_pipe[1]);
  // A child may exit without reading its input; with SIGPIPE ignored the write just fails instead
  // of killing the test process.
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) {
    ssize_t ignored = write(in_pipe[1], input.data(), input.size());
    (void)ignored;
  }
  close(in_pipe[1]);
  RunResult result;
  while (ReadSome(out_pipe[0], &result.output, 60000)) {
  }
  close(out_pipe[0]);
  result.status = WaitForExit(pid);
  return result;
}

RunResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                        const fs::path& cwd, const std::vector<std::string>& keys) {
  std::vector<char*> argv = ArgumentVector(program, args);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  RunResult result;
  size_t sent = 0;
  size_t questions_seen = 0;
  for (;;) {
    if (!ReadSome(master, &result.output, 200)) break;
    // One key per question or beep: a key goes out only once the program
    // has asked (or answered the last key with a bell).
    size_t asked = static_cast<size_t>(CountOf(result.output, "? ") + CountOf(result.output, "\a"));
    // Keys follow the growth of the count: the first "? " makes asked 1 and sends keys[0], a later
    // bell makes it 2 and sends keys[1]. Two prompts arriving in one read release a single key,
    // since questions_seen jumps to the new total.
    if (sent < keys.size() && asked > questions_seen) {
      questions_seen = asked;
      WaitForKeyReading(master);
      const std::string& key = keys[sent++];
      ssize_t ignored = write(master, key.data(), key.size());
      (void)ignored;
    }
    int status = 0;
    // This call reaps the child, so the status has to be decoded here; WaitForExit would find no
    // child left. Output still buffered in the terminal is drained first.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      while (ReadSome(master, &result.output, 100)) {
      }
      close(master);
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return result;
    }
  }
  close(master);
  result.status = WaitForExit(pid);
  return result;
}

std::string Lappak() { return LAPPAK_PATH; }
std::string Lapunpak() { return LAPUNPAK_PATH; }
std::string Rplgen() { return RPLGEN_PATH; }

// A file that cannot be opened gives empty Bytes, the same as an empty file.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void WriteText(const fs::path& path, const std::string& text) {
  WriteFile(path, Bytes(text.begin(), text.end()));
}

std::vector<std::string> ListDirectory(const fs::path& path) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void Put32(Bytes* bytes, int32_t value) {
  // Shifting the unsigned copy gives the two's complement bytes of negative values: -100 is stored
  // as 9c ff ff ff.
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Put16(Bytes* bytes, int16_t value) {
  uint16_t v = static_cast<uint16_t>(value);
  bytes->push_back(static_cast<uint8_t>(v));
  bytes->push_back(static_cast<uint8_t>(v >> 8));
}

Bytes ArchiveHeaderBytes(int32_t version, int32_t second, int32_t data_start) {
  Bytes bytes;
  Put32(&bytes, version);
  Put32(&bytes, second);
  Put32(&bytes, data_start);
  return bytes;
}

// The record after the packed data takes 32 bytes: 14 for the name, 4 for each size and 2 for each
// of the five date and time fields. A name of 14 or more bytes fills its field with no terminating
// zero.
Bytes EntryBytes(const FakeEntry& entry) {
  Bytes bytes = entry.packed;
  Bytes name(14, 0);
  std::copy_n(entry.name.begin(), std::min<size_t>(entry.name.size(), 14), name.begin());
  bytes.insert(bytes.end(), name.begin(), name.end());
  Put32(&bytes, entry.raw_size);
  Put32(&bytes,
        entry.packed_size >= 0 ? entry.packed_size : static_cast<int32_t>(entry.packed.size()));
  Put16(&bytes, entry.year);
  Put16(&bytes, entry.month);
  Put16(&bytes, entry.day);
  Put16(&bytes, entry.hour);
  Put16(&bytes, entry.minute);
  return bytes;
}

Bytes BuildArchive(const std::vector<FakeEntry>& entries, int32_t version) {
  Bytes archive = ArchiveHeaderBytes(version);
  for (const FakeEntry& entry : entries) {
    Bytes bytes = EntryBytes(entry);
    archive.insert(archive.end(), bytes.begin(), bytes.end());
  }
  return archive;
}

void GenerateReplay(const fs::path& path, const std::vector<std::string>& args) {
  std::vector<std::string> all = args;
  all.push_back(path.string());
  RunResult result = RunProgram(Rplgen(), all, path.parent_path());
  // A failed assertion leaves only this function; the calling test carries on.
  ASSERT_EQ(result.status, 0) << result.output;
}

int CountOf(const std::string& text, const std::string& needle) {
  int count = 0;
  // Moving on by one character counts overlapping matches too: "aa" occurs twice in "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace e2e
