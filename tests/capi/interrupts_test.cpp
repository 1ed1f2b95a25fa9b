// lpk_install_interrupt_cleanup: the library leaves a program's signals
// alone until asked; once asked, an interrupt during an extraction places
// what was reported decoded and leaves no temporary file. Each case runs in
// a child of its own, whose signal actions it may change.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/capi/test_util.h"

namespace capi_test {
namespace {

// What a forked child ended with: its exit status, or 128 and the signal.
int Outcome(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

volatile sig_atomic_t own_handler_calls = 0;
void CountOwnSignal(int) { own_handler_calls = own_handler_calls + 1; }

void InterruptOnFirstDecoded(void*, size_t entry, const char*) {
  if (entry == 0) raise(SIGINT);
}

class Interrupts : public TestFolder {
 protected:
  void SetUp() override {
    TestFolder::SetUp();
    replays_ = {{"a.rpl", Replay(1)},
                {"b.rpl", Replay(2)},
                {"c.rpl", Replay(3)},
                {"d.rpl", Replay(4)},
                {"e.rpl", Replay(5)}};
    MakeArchive(PathOf("season.lpk"), replays_);
  }

  // In the child: extracts into folder, the options' callbacks filled in by
  // the caller.
  int Extract(const std::string& folder, int threads, lpk_extract_options options) {
    lpk_reader* reader = nullptr;
    if (lpk_reader_open(PathOf("season.lpk").c_str(), &reader) != LPK_OK) return -1;
    options.size = sizeof options;
    options.folder = folder.c_str();
    options.threads = threads;
    int result = lpk_reader_extract_all(reader, &options);
    lpk_reader_free(reader);
    return result;
  }

  NamedReplays replays_;
};

TEST_F(Interrupts, AreTheProgramsOwnUntilItAsks) {
  fs::create_directory(dir_ / "out");
  const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  pid_t child = fork();
  if (child == 0) {
    struct sigaction own = {};
    own.sa_handler = CountOwnSignal;
    for (int signal_number : kSignals) sigaction(signal_number, &own, nullptr);
    lpk_extract_options options = {};
    options.decoded = InterruptOnFirstDecoded;
    if (Extract(PathOf("out"), 4, options) != LPK_OK) _exit(1);
    for (int signal_number : kSignals) {
      struct sigaction now = {};
      sigaction(signal_number, nullptr, &now);
      if (now.sa_handler != CountOwnSignal) _exit(2);
    }
    _exit(own_handler_calls == 1 ? 0 : 3);
  }
  // The program's own handler took the interrupt, and the extraction ran to its end.
  EXPECT_EQ(Outcome(child), 0);
  EXPECT_EQ(Files(), (std::vector<std::string>{"out", "season.lpk"}));
  EXPECT_EQ(ReadFile(dir_ / "out" / "e.rpl"), replays_[4].second);
}

// The interrupt comes once the first entry is decoded and queued: it is put
// in place whole, and the entries being decoded ahead leave nothing.
TEST_F(Interrupts, PlaceTheQueuedBatchAndRemoveTheRestOnceAsked) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::string folder = "out" + std::to_string(threads);
    fs::create_directory(dir_ / folder);
    pid_t child = fork();
    if (child == 0) {
      struct rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      signal(SIGINT, SIG_DFL);
      if (lpk_install_interrupt_cleanup() != LPK_OK) _exit(1);
      if (lpk_install_interrupt_cleanup() != LPK_OK) _exit(1);
      lpk_extract_options options = {};
      options.decoded = InterruptOnFirstDecoded;
      Extract(PathOf(folder), threads, options);
      _exit(2);
    }
    EXPECT_EQ(Outcome(child), 128 + SIGINT);
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(dir_ / folder)) {
      names.push_back(item.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"a.rpl"});
    EXPECT_EQ(ReadFile(dir_ / folder / "a.rpl"), replays_[0].second);
  }
}

}  // namespace
}  // namespace capi_test
