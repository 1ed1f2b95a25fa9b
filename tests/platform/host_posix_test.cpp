// What only the POSIX section does: tell letter case apart on disk, keep a
// drive prefix as text, carry permission bits over, look through links, and
// put the terminal into raw mode and back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/host.h"
#include "tests/platform/host_test_support.h"

using namespace lpk::host;

namespace host_test {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

using CaseResolution = HostDirectoryTest;

TEST_F(CaseResolution, OpensTheFirstSpellingInByteOrder) {
  WriteFile("race1.rpl", "lower");
  WriteFile("Race1.Rpl", "mixed");
  WriteFile("rACE1.RPL", "inverted");
  WriteFile("RACE1.RPX", "other extension");
  EXPECT_EQ(ReadThroughHost("RACE1.RPL"), "mixed");
  EXPECT_EQ(ReadThroughHost("race1.RPL"), "mixed");
  EXPECT_EQ(ReadThroughHost("race1.rpl"), "lower");
  EXPECT_EQ(ReadThroughHost(directory_ + "/RACE1.rpx"), "other extension");
  EXPECT_TRUE(HostDeleteFile("RACE1.RPL"));
  EXPECT_EQ(EntriesOf("."), (std::vector<std::string>{"RACE1.RPX", "rACE1.RPL", "race1.rpl"}));
}

TEST_F(CaseResolution, ResolvesToTheSystemsPath) {
  fs::create_directories("Replays/Week1");
  EXPECT_EQ(HostResolvePath("replays\\week1\\"), "Replays/Week1/");
  EXPECT_EQ(HostResolvePath("REPLAYS\\New.rpl"), "Replays/New.rpl");
  EXPECT_EQ(HostResolvePath(".\\"), "./");
}

TEST_F(CaseResolution, KeepsADrivePrefixAsPartOfTheName) {
  fs::create_directory("c:");
  WriteFile("c:/race1.rpl", "in c");
  EXPECT_EQ(ReadThroughHost("C:\\RACE1.RPL"), "in c");
  HostFile file;
  ASSERT_TRUE(HostCreateFile("c:new.rpl", &file));
  EXPECT_TRUE(HostClose(&file));
  EXPECT_TRUE(fs::is_regular_file("c:new.rpl"));
}

// The host keeps what it has listed of a directory; what others change there
// must show at once all the same, and what the host creates itself too.
TEST_F(CaseResolution, SeesEveryChangeOfADirectoryItHasListed) {
  HostFile file;
  EXPECT_FALSE(HostOpenRead("race1.rpl", &file));  // lists the directory
  WriteFile("RACE1.RPL", "theirs");
  EXPECT_EQ(ReadThroughHost("race1.rpl"), "theirs");

  ASSERT_TRUE(HostCreateFile("New.rpl", &file));
  ASSERT_TRUE(HostWrite(file, "mine", 4));
  EXPECT_TRUE(HostClose(&file));
  EXPECT_EQ(ReadThroughHost("NEW.RPL"), "mine");
  EXPECT_TRUE(HostDeleteFile("new.RPL"));
  EXPECT_FALSE(HostFileExists("New.rpl"));

  // A directory removed and made again under its name is another directory.
  fs::create_directory("d");
  ASSERT_TRUE(HostCreateFile("d/a.rpl", &file));
  EXPECT_TRUE(HostClose(&file));
  fs::remove_all("d");
  fs::create_directory("d");
  WriteFile("d/A.RPL", "again");
  EXPECT_EQ(ReadThroughHost("d/a.rpl"), "again");
  EXPECT_EQ(HostResolvePath("D/a.rpl"), "d/A.RPL");
}

using SpecialFiles = HostDirectoryTest;

TEST_F(SpecialFiles, OpenForReadingRefusesAFifoWithoutWaiting) {
  ASSERT_EQ(mkfifo("fifo.rpl", 0644), 0);
  HostFile file;
  EXPECT_FALSE(HostOpenRead("FIFO.RPL", &file));
  EXPECT_EQ(HostLastError(), kHostErrorNotRegularFile);
  EXPECT_FALSE(HostFileExists("fifo.rpl"));
}

TEST_F(SpecialFiles, FindFilesJudgesALinkByWhatItPointsTo) {
  WriteFile("b.rpl", "x");
  fs::create_directory("dir.rpl");
  fs::create_symlink("b.rpl", "link.rpl");
  fs::create_symlink("missing", "dead.rpl");
  fs::create_symlink("dir.rpl", "dirlink.rpl");
  std::vector<std::string> names;
  ASSERT_TRUE(HostFindFiles("*.rpl", &names));
  EXPECT_EQ(names, (std::vector<std::string>{"b.rpl", "link.rpl"}));
}

using ReplaceFile = ReplaceFileTest;

TEST_F(ReplaceFile, KeepsThePermissionBitsOfTheTarget) {
  for (mode_t mode : {0640, 0604, 0444}) {
    WriteFile("arch.lpk", "old archive");
    chmod("arch.lpk", mode);
    std::string temp = TempWith("", "new archive");
    ASSERT_TRUE(HostReplaceFile(temp, "ARCH.LPK"));
    EXPECT_EQ(ReadFile("arch.lpk"), "new archive");
    EXPECT_EQ(ModeOf("arch.lpk"), mode);
    fs::remove("arch.lpk");
  }
}

// In a child of its own, which learns the umask it sets: this process may
// have learned its own already.
TEST_F(ReplaceFile, GivesANewTargetTheModeOfANewFile) {
  pid_t child = fork();
  if (child == 0) {
    umask(027);
    _exit(HostReplaceFile(TempWith("", "new archive"), "fresh.lpk") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ModeOf("fresh.lpk"), 0640u);
}

TEST_F(ReplaceFile, LeavesTheTargetAsItWasInAReadOnlyDirectory) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write into a read-only directory";
  fs::create_directory("locked");
  WriteFile("locked/arch.lpk", "old archive");
  chmod("locked/arch.lpk", 0644);
  std::string temp = TempWith("locked", "new archive");
  ASSERT_EQ(chmod("locked", 0555), 0);
  EXPECT_FALSE(HostReplaceFile(temp, "locked/arch.lpk"));
  chmod("locked", 0755);
  EXPECT_EQ(ReadFile("locked/arch.lpk"), "old archive");
  EXPECT_EQ(ModeOf("locked/arch.lpk"), 0644u);
}

TEST_F(ReplaceFile, ProbesALinkAsTheLinkItself) {
  WriteFile("empty.rpl", "");
  ASSERT_EQ(symlink("empty.rpl", "to-empty.rpl"), 0);
  ASSERT_EQ(symlink("missing.rpl", "dangling.rpl"), 0);
  EXPECT_EQ(HostProbeName("to-empty.rpl"), HostNameKind::kSomething);
  EXPECT_EQ(HostProbeName("DANGLING.RPL"), HostNameKind::kSomething);
}

TEST_F(ReplaceFile, ResolvesAnArchiveReachedThroughLinks) {
  fs::create_directory("store");
  WriteFile("store/arch.lpk", "archive");
  ASSERT_EQ(symlink("store/arch.lpk", "first.lpk"), 0);
  ASSERT_EQ(symlink("first.lpk", "second.lpk"), 0);
  std::string real = fs::canonical("store/arch.lpk").string();
  EXPECT_EQ(HostRealPath("SECOND.LPK"), real);
  EXPECT_EQ(HostRealPath("store/arch.lpk"), real);
  EXPECT_EQ(HostRealPath("missing.lpk"), "");
}

TEST_F(ReplaceFile, ReplacesALinkItselfWithTheModeOfANewFile) {
  WriteFile("outside.rpl", "kept");
  chmod("outside.rpl", 0600);
  ASSERT_EQ(symlink("outside.rpl", "link.rpl"), 0);
  ASSERT_TRUE(HostReplaceFile(TempWith("", "new"), "link.rpl"));
  EXPECT_FALSE(fs::is_symlink("link.rpl"));
  EXPECT_EQ(ReadFile("link.rpl"), "new");
  EXPECT_EQ(ReadFile("outside.rpl"), "kept");
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(ModeOf("link.rpl"), 0666u & ~mask);
}

// What a forked child ended with: its exit status, or 128 and the signal.
int Outcome(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// The signal actions and the umask are learned once a process; a child made
// by fork that sets its own before it asks for the clean-up and makes its
// first temporary file has them honoured, whatever its parent learned: an
// ignored signal stays ignored, a default one is caught again to remove the
// temporary file, and a new file gets the child's umask.
TEST_F(ReplaceFile, AForkedChildLearnsItsOwnSignalActionsAndUmask) {
  mode_t previous_mask = umask(022);
  ASSERT_TRUE(HostReplaceFile(TempWith("", "parent"), "parent.lpk"));
  umask(previous_mask);
  ASSERT_EQ(ModeOf("parent.lpk"), 0644u);
  // The parent that asked is a child of this test, which must not ask.
  pid_t parent = fork();
  if (parent == 0) {
    if (!HostInstallInterruptCleanup()) _exit(1);
    pid_t child = fork();
    if (child == 0) {
      signal(SIGTERM, SIG_DFL);
      signal(SIGHUP, SIG_IGN);
      umask(027);
      if (!HostInstallInterruptCleanup()) _exit(1);
      if (!HostReplaceFile(TempWith("", "child"), "child.lpk")) _exit(1);
      raise(SIGHUP);
      TempWith("", "left behind unless the interrupt removes it");
      raise(SIGTERM);
      _exit(2);
    }
    _exit(Outcome(child) == 128 + SIGTERM ? 0 : 1);
  }
  ASSERT_EQ(Outcome(parent), 0);
  EXPECT_EQ(ModeOf("child.lpk"), 0640u);
  EXPECT_EQ(EntriesOf("."), (std::vector<std::string>{"child.lpk", "parent.lpk"}));
}

volatile sig_atomic_t own_handler_calls = 0;
void CountOwnSignal(int) { own_handler_calls = own_handler_calls + 1; }

// A library that makes temporary files leaves the program's signals to the
// program until it asks: its own handler stays in place and is the one an
// interrupt reaches, and the file stays where it is.
TEST_F(ReplaceFile, AProgramThatDoesNotAskKeepsItsOwnSignalActions) {
  pid_t child = fork();
  if (child == 0) {
    struct sigaction own = {};
    own.sa_handler = CountOwnSignal;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      if (sigaction(signal_number, &own, nullptr) != 0) _exit(1);
    }
    std::string temp = TempWith("", "the program's to remove");
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      struct sigaction now = {};
      sigaction(signal_number, nullptr, &now);
      if (now.sa_handler != CountOwnSignal) _exit(2);
    }
    raise(SIGINT);
    if (own_handler_calls != 1) _exit(3);
    _exit(access(temp.c_str(), F_OK) == 0 ? 0 : 4);
  }
  EXPECT_EQ(Outcome(child), 0);
}

// Once asked, every interrupting signal removes the temporary files, those
// still open among them, and ends the program as the signal would have.
TEST_F(ReplaceFile, AnInterruptRemovesTheTemporaryFilesOnceAsked) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    pid_t child = fork();
    if (child == 0) {
      struct rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      signal(signal_number, SIG_DFL);
      if (!HostInstallInterruptCleanup() || !HostInstallInterruptCleanup()) _exit(1);
      TempWith("", "closed");
      std::string open_path;
      HostFile open_file;
      if (!HostMakeTempFile("", &open_path, &open_file)) _exit(2);
      raise(signal_number);
      _exit(3);
    }
    EXPECT_EQ(Outcome(child), 128 + signal_number);
    EXPECT_EQ(EntriesOf("."), std::vector<std::string>{}) << "signal " << signal_number;
  }
}

// The clean-up may meet failures of its own (here a temporary file that is
// gone already); the interrupted code finds errno as it left it. Where the
// signal does not end the program (ignored once the handler ran), the
// handler is seen to return.
TEST_F(ReplaceFile, TheInterruptCleanUpKeepsErrno) {
  pid_t child = fork();
  if (child == 0) {
    if (!HostInstallInterruptCleanup()) _exit(1);
    std::string path;
    HostFile file;
    if (!HostMakeTempFile("", &path, &file) || unlink(path.c_str()) != 0) _exit(2);
    struct sigaction installed = {};
    sigaction(SIGTERM, nullptr, &installed);
    signal(SIGTERM, SIG_IGN);
    errno = EILSEQ;
    installed.sa_handler(SIGTERM);
    _exit(errno == EILSEQ ? 0 : 3);
  }
  EXPECT_EQ(Outcome(child), 0);
}

// A second process waits for the lock until the first lets it go.
TEST_F(ReplaceFile, ALockIsHeldAgainstOtherProcessesUntilClosed) {
  WriteFile("arch.lpk", "archive");
  HostFile file;
  ASSERT_TRUE(HostOpenRead("arch.lpk", &file));
  ASSERT_TRUE(HostLockFile(file));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    // The copy of the locked descriptor a fork gives would hold the lock too.
    HostClose(&file);
    HostFile other;
    bool locked = HostOpenRead("arch.lpk", &other) && HostLockFile(other);
    char done = locked ? 'L' : 'F';
    _exit(write(ready[1], &done, 1) == 1 ? 0 : 1);
  }
  close(ready[1]);
  pollfd waiting = {ready[0], POLLIN, 0};
  EXPECT_EQ(poll(&waiting, 1, 300), 0) << "the second lock did not wait";
  EXPECT_TRUE(HostClose(&file));
  char done = 0;
  EXPECT_EQ(read(ready[0], &done, 1), 1);
  EXPECT_EQ(done, 'L');
  close(ready[0]);
  int status = 0;
  waitpid(child, &status, 0);
}

// A look at a missing name waits for a replacement in its folder to end;
// a thread replacing an archive while another looks there must not leave
// each waiting for the other. The child's threads run until both are done,
// or the parent gives up on them.
TEST_F(ReplaceFile, ALookBetweenReplacementsAndAReplacementInOneFolderBothEnd) {
  WriteFile("arch.lpk", "archive");
  pid_t child = fork();
  if (child == 0) {
    std::atomic<bool> replacing{true};
    std::thread looker([&replacing] {
      while (replacing.load()) HostProbeNameBetweenReplacements("missing.lpk");
    });
    bool replaced = true;
    for (int i = 0; i < 2000 && replaced; ++i) {
      replaced = HostReplaceFile(TempWith("", "archive"), "arch.lpk");
    }
    replacing.store(false);
    looker.join();
    _exit(replaced ? 0 : 1);
  }
  int outcome = -1;
  for (int waited = 0; waited < 300 && outcome == -1; ++waited) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child)
      outcome = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    if (outcome == -1) usleep(100000);
  }
  if (outcome == -1) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  EXPECT_EQ(outcome, 0) << "the replacement and the look waited for each other";
}

// A child reads one key on a pseudo-terminal; the parent can type into it,
// look at its mode and signal it.
class TerminalKey : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) GTEST_SKIP() << "no pseudo-terminal to be had here";
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_name_ = ptsname(master_);
    slave_ = open(slave_name_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    ASSERT_EQ(tcgetattr(slave_, &original_), 0);
  }
  void TearDown() override {
    if (reader_ > 0 && waitpid(reader_, nullptr, WNOHANG) == 0) {
      kill(reader_, SIGKILL);  // a reader that never got its key
      waitpid(reader_, nullptr, 0);
    }
    close(slave_);
    close(master_);
  }
  // The child exits with the key it read (255 for end of input). It starts
  // with the default action for every signal the test sends, whatever this
  // process inherited, except ignored_signal.
  pid_t StartReader(int ignored_signal = 0) {
    reader_ = fork();
    if (reader_ == 0) {
      for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) signal(signal_number, SIG_DFL);
      if (ignored_signal != 0) signal(ignored_signal, SIG_IGN);
      setsid();
      int terminal = open(slave_name_.c_str(), O_RDWR);
      dup2(terminal, STDIN_FILENO);
      int key = HostReadKey();
      _exit(key < 0 ? 255 : key);
    }
    return reader_;
  }
  bool WaitForRawMode() {
    for (int i = 0; i < 500; ++i) {
      termios now;
      if (tcgetattr(slave_, &now) == 0 && (now.c_lflag & (ICANON | ECHO)) == 0) return true;
      usleep(10 * 1000);
    }
    return false;
  }
  bool ModeRestored() {
    termios now;
    return tcgetattr(slave_, &now) == 0 && now.c_lflag == original_.c_lflag;
  }
  int master_ = -1;
  int slave_ = -1;
  pid_t reader_ = -1;
  std::string slave_name_;
  termios original_ = {};
};

TEST_F(TerminalKey, ReadsOneKeyWithoutEchoAndRestoresTheMode) {
  ASSERT_NE(original_.c_lflag & ECHO, 0u);
  pid_t child = StartReader();
  ASSERT_TRUE(WaitForRawMode());
  ASSERT_EQ(write(master_, "k", 1), 1);  // no newline: raw mode must pass it alone
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 'k');
  EXPECT_TRUE(ModeRestored());
  fcntl(master_, F_SETFL, O_NONBLOCK);
  char echoed[8];
  EXPECT_LE(read(master_, echoed, sizeof echoed), 0) << "the key was echoed";
}

TEST_F(TerminalKey, RestoresTheModeWhenASignalEndsTheWait) {
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    pid_t child = StartReader();
    ASSERT_TRUE(WaitForRawMode());
    kill(child, signal_number);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_TRUE(ModeRestored()) << "signal " << signal_number;
  }
}

TEST_F(TerminalKey, LeavesAnIgnoredSignalIgnored) {
  pid_t child = StartReader(SIGHUP);
  ASSERT_TRUE(WaitForRawMode());
  kill(child, SIGHUP);
  usleep(50 * 1000);
  ASSERT_EQ(write(master_, "n", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the ignored signal ended the wait";
  EXPECT_EQ(WEXITSTATUS(status), 'n');
  EXPECT_TRUE(ModeRestored());
}

bool SameMinute(const HostDateTime& now, time_t moment) {
  tm expected = {};
  gmtime_r(&moment, &expected);
  return now.year == expected.tm_year + 1900 && now.month == expected.tm_mon + 1 &&
         now.day == expected.tm_mday && now.hour == expected.tm_hour &&
         now.minute == expected.tm_min;
}

TEST(Now, GivesLocalTime) {
  const char* previous = getenv("TZ");
  std::string saved = previous != nullptr ? previous : "";
  setenv("TZ", "XYZ-14", 1);  // fourteen hours east of UTC
  tzset();
  time_t before = time(nullptr);
  HostDateTime now = HostNow();
  time_t after = time(nullptr);
  if (previous != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  const time_t shift = 14 * 3600;
  EXPECT_TRUE(SameMinute(now, before + shift) || SameMinute(now, after + shift))
      << now.year << "-" << now.month << "-" << now.day << " " << now.hour << ":" << now.minute;
}

}  // namespace
}  // namespace host_test
