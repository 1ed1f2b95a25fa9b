/*
 * Runs the lpk program as a child process and gathers its output and exit status for the tests.
 * With plain pipes, the input is written first, then both outputs are drained together, and only
 * then is the child reaped. On a pseudo-terminal, one loop reads the screen, answers prompts with
 * keys and watches for the child's end. In both cases the parent closes its copies of the write
 * ends, since a pipe ends only when no process holds one. Helpers make replays and blank the dates
 * in archives so that they can be compared.
 */
#include "tests/lpkcli/lpk_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

namespace lpkcli_test {
namespace {

// Gathers what the descriptors give until all have ended.
void Drain(std::vector<int> fds, std::vector<std::string*> into) {
  // Takes over the descriptors and closes each at its end; fds[i] feeds into[i]. Polling them
  // together keeps the child from blocking on a full pipe while the other one is being read.
  while (!fds.empty()) {
    std::vector<pollfd> polls;
    for (int fd : fds) polls.push_back(pollfd{fd, POLLIN, 0});
    if (poll(polls.data(), polls.size(), 60000) <= 0) return;
    for (size_t i = 0; i < polls.size(); ++i) {
      // A hang-up is reported though only POLLIN was asked for, so a closed pipe reaches the read
      // below, which then returns 0.
      if (polls[i].revents == 0) continue;
      char buffer[65536];
      ssize_t got = read(fds[i], buffer, sizeof buffer);
      if (got > 0) {
        into[i]->append(buffer, size_t(got));
        continue;
      }
      close(fds[i]);
      fds.erase(fds.begin() + long(i));
      into.erase(into.begin() + long(i));
      // The erase shifted the later descriptors, so polls no longer matches fds and has to be
      // built again.
      break;
    }
  }
}

const std::string& Program() {
  static const std::string program = LPK_PATH;
  return program;
}

}  // namespace

LpkResult RunLpk(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                 const std::string& input) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) std::abort();
  std::vector<char*> argv = e2e::ArgumentVector(Program(), args);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // A child that kept in[1] open would never see the end of its own standard input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) {
    ssize_t ignored = write(in[1], input.data(), input.size());
    (void)ignored;
  }
  close(in[1]);
  LpkResult result;
  Drain({out[0], err[0]}, {&result.out, &result.err});
  // Reaped only after draining: a child blocked on a full pipe would never exit.
  result.status = e2e::WaitForExit(pid);
  return result;
}

LpkResult RunLpkOnTerminal(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                           bool output_on_terminal, const std::vector<std::string>& keys) {
  int out[2];
  if (pipe(out) != 0) std::abort();
  std::vector<char*> argv = e2e::ArgumentVector(Program(), args);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (!output_on_terminal) dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  LpkResult result;
  size_t sent = 0;
  // A program that waits for a key the test does not send is ended.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) kill(pid, SIGKILL);
    pollfd poll_fd{master, POLLIN, 0};
    // The 200 ms limit lets a silent program still reach the deadline and exit checks.
    if (poll(&poll_fd, 1, 200) > 0) {
      char buffer[4096];
      ssize_t got = read(master, buffer, sizeof buffer);
      // On Linux this read fails once the child's side is closed; the child is then reaped after
      // the loop.
      if (got <= 0) break;
      result.terminal.append(buffer, size_t(got));
    }
    // Prompts are counted over the whole transcript and compared with the keys sent. After one
    // question and one bell asked is 2, so with sent at 1 the second key goes out.
    size_t asked =
        size_t(e2e::CountOf(result.terminal, "? ") + e2e::CountOf(result.terminal, "\a"));
    if (sent < keys.size() && asked > sent) {
      e2e::WaitForKeyReading(master);
      ssize_t ignored = write(master, keys[sent].data(), keys[sent].size());
      (void)ignored;
      ++sent;
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // Output may still wait in the terminal after the exit; 100 ms of silence counts as its end.
      for (;;) {
        pollfd rest{master, POLLIN, 0};
        if (poll(&rest, 1, 100) <= 0) break;
        char buffer[4096];
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;
        result.terminal.append(buffer, size_t(got));
      }
      close(master);
      Drain({out[0]}, {&result.out});
      // This waitpid has already reaped the child, so the status is decoded here; an end by signal
      // gives -1.
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return result;
    }
  }
  close(master);
  Drain({out[0]}, {&result.out});
  result.status = e2e::WaitForExit(pid);
  return result;
}

void MakeReplay(const std::filesystem::path& path, int seed, int cars, int frames) {
  e2e::GenerateReplay(path, {"--seed", std::to_string(seed), "--cars", std::to_string(cars),
                             "--frames", std::to_string(frames)});
}

// Each entry is its packed data followed by a 32-byte record, so the walk runs backwards. With
// data starting at 12 and one entry of 100 packed bytes, the archive has 144 bytes: the record is
// at 112, bytes 134 to 143 are zeroed, and the next position, -20, ends the loop. Archives under
// 44 bytes come back unchanged.
e2e::Bytes WithoutDates(const e2e::Bytes& archive) {
  e2e::Bytes bytes = archive;
  // Records are found from the end: each names its packed size.
  int64_t position = int64_t(bytes.size()) - 32;
  // The entries begin at the header's data start, past any block.
  int64_t data_start = bytes.size() >= 12
                           ? int32_t(uint32_t(bytes[8]) | uint32_t(bytes[9]) << 8 |
                                     uint32_t(bytes[10]) << 16 | uint32_t(bytes[11]) << 24)
                           : 12;
  if (data_start < 12) data_start = 12;
  while (position >= data_start) {
    const uint8_t* record = bytes.data() + position;
    // Little-endian: the bytes 44, 1, 0, 0 give 300.
    int32_t packed = int32_t(uint32_t(record[18]) | uint32_t(record[19]) << 8 |
                             uint32_t(record[20]) << 16 | uint32_t(record[21]) << 24);
    for (int i = 22; i < 32; ++i) bytes[size_t(position) + size_t(i)] = 0;
    // A negative size would break the walk: -32 would stay on this record forever. From 0 up, each
    // step goes back at least 32 bytes.
    if (packed < 0) break;
    position -= int64_t(packed) + 32;
  }
  return bytes;
}

}  // namespace lpkcli_test
