// The POSIX section against real files, each test in a fresh directory that
// is also the current directory while it runs.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/copy_range.h"
#include "platform/host.h"

namespace {

namespace fs = std::filesystem;

void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << content;
  chmod(path.c_str(), mode);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

mode_t ModeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

std::vector<std::string> EntriesOf(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadThroughHost(const std::string& path) {
  HostFile file;
  if (!HostOpenRead(path, &file)) return "<not opened>";
  std::string content(4096, '\0');
  size_t got = 0;
  bool read = HostRead(file, content.data(), content.size(), &got);
  HostClose(&file);
  return read ? content.substr(0, got) : "<read failed>";
}

std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) % 251);
  return bytes;
}

class HostPosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = getenv("TMPDIR");
    std::string name_template = std::string(base != nullptr ? base : "/tmp") + "/hostXXXXXX";
    ASSERT_NE(mkdtemp(name_template.data()), nullptr);
    directory_ = name_template;
    previous_directory_ = fs::current_path();
    fs::current_path(directory_);
  }
  void TearDown() override {
    fs::current_path(previous_directory_);
    std::error_code ignored;
    fs::permissions(directory_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (const auto& entry : fs::recursive_directory_iterator(directory_, ignored)) {
      if (entry.is_directory(ignored)) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
    fs::remove_all(directory_, ignored);
  }
  std::string directory_;
  fs::path previous_directory_;
};

using CaseResolution = HostPosixTest;

TEST_F(CaseResolution, OpensTheFirstSpellingInByteOrder) {
  WriteFile("race1.rpl", "lower");
  WriteFile("Race1.Rpl", "mixed");
  WriteFile("RACE1.RPX", "other extension");
  EXPECT_EQ(ReadThroughHost("RACE1.RPL"), "mixed");
  EXPECT_EQ(ReadThroughHost("race1.RPL"), "mixed");
  EXPECT_EQ(ReadThroughHost("race1.rpl"), "lower");
  EXPECT_EQ(ReadThroughHost(directory_ + "/RACE1.rpx"), "other extension");
  EXPECT_EQ(ReadThroughHost("RACE2.RPL"), "<not opened>");
}

TEST_F(CaseResolution, ProbesAndDeletesAFileOfOtherCase) {
  WriteFile("Race1.Rpl", "x");
  WriteFile("race1.rpl", "y");
  fs::create_directory("Sub");
  EXPECT_TRUE(HostFileExists("RACE1.RPL"));
  EXPECT_FALSE(HostFileExists("sub"));
  EXPECT_FALSE(HostFileExists("race2.rpl"));
  EXPECT_TRUE(HostDeleteFile("RACE1.RPL"));
  EXPECT_EQ(EntriesOf("."), (std::vector<std::string>{"Sub", "race1.rpl"}));
  EXPECT_FALSE(HostDeleteFile("race2.rpl"));
}

TEST_F(CaseResolution, ResolvesNestedDirectoriesWithEitherSeparator) {
  fs::create_directories("Replays/Week1");
  WriteFile("Replays/Week1/Race1.rpl", "nested");
  EXPECT_EQ(ReadThroughHost("replays\\WEEK1\\race1.RPL"), "nested");
  EXPECT_EQ(ReadThroughHost(".\\REPLAYS/week1\\RACE1.RPL"), "nested");
  EXPECT_EQ(ReadThroughHost(directory_ + "/REPLAYS/week1/RACE1.RPL"), "nested");
  EXPECT_EQ(HostResolvePath("replays\\week1\\"), "Replays/Week1/");
  EXPECT_EQ(HostResolvePath(".\\"), "./");
}

TEST_F(CaseResolution, CreatesANewFileWithTheNameAsGiven) {
  fs::create_directory("Replays");
  HostFile file;
  ASSERT_TRUE(HostCreateFile("REPLAYS\\NewOne.Rpl", &file));
  EXPECT_TRUE(HostWrite(file, "new", 3));
  EXPECT_TRUE(HostClose(&file));
  EXPECT_EQ(EntriesOf("."), (std::vector<std::string>{"Replays"}));
  EXPECT_EQ(EntriesOf("Replays"), (std::vector<std::string>{"NewOne.Rpl"}));
  EXPECT_EQ(ReadFile("Replays/NewOne.Rpl"), "new");
}

TEST_F(CaseResolution, CreateTruncatesTheExistingFileOfOtherCase) {
  WriteFile("RACE2.RPL", "a much longer old content");
  HostFile file;
  ASSERT_TRUE(HostCreateFile("race2.rpl", &file));
  EXPECT_TRUE(HostWrite(file, "new", 3));
  EXPECT_TRUE(HostClose(&file));
  EXPECT_EQ(EntriesOf("."), (std::vector<std::string>{"RACE2.RPL"}));
  EXPECT_EQ(ReadFile("RACE2.RPL"), "new");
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

using FileAccess = HostPosixTest;

TEST_F(FileAccess, ReadsSeeksAndSizesAFile) {
  WriteFile("data.bin", "0123456789");
  HostFile file;
  ASSERT_TRUE(HostOpenRead("data.bin", &file));
  int64_t size = 0;
  EXPECT_TRUE(HostFileSize(file, &size));
  EXPECT_EQ(size, 10);
  EXPECT_TRUE(HostSeek(file, 7));
  char buffer[8] = {};
  size_t got = 99;
  EXPECT_TRUE(HostRead(file, buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "789");
  int64_t position = 0;
  EXPECT_TRUE(HostTell(file, &position));
  EXPECT_EQ(position, 10);
  EXPECT_TRUE(HostRead(file, buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_FALSE(HostSeek(file, -1));
  EXPECT_TRUE(HostClose(&file));
  EXPECT_FALSE(HostFileIsOpen(file));
  EXPECT_TRUE(HostClose(&file));
}

TEST_F(FileAccess, OpenWriteKeepsTheContent) {
  WriteFile("data.bin", "0123456789");
  HostFile file;
  ASSERT_TRUE(HostOpenWrite("DATA.BIN", &file));
  EXPECT_TRUE(HostSeek(file, 2));
  EXPECT_TRUE(HostWrite(file, "ab", 2));
  EXPECT_TRUE(HostSync(file));
  EXPECT_TRUE(HostClose(&file));
  EXPECT_EQ(ReadFile("data.bin"), "01ab456789");
  EXPECT_FALSE(HostOpenWrite("missing.bin", &file));
}

TEST_F(FileAccess, RefusesToReadWhatIsNotARegularFile) {
  fs::create_directory("race1.rpl");
  ASSERT_EQ(mkfifo("fifo.rpl", 0644), 0);
  HostFile file;
  EXPECT_FALSE(HostOpenRead("race1.rpl", &file));
  EXPECT_FALSE(HostOpenRead("FIFO.RPL", &file));  // must not wait for a writer
  EXPECT_FALSE(HostOpenRead("missing.rpl", &file));
  EXPECT_FALSE(HostFileIsOpen(file));
}

using FindFiles = HostPosixTest;

TEST_F(FindFiles, ListsMatchingRegularFilesInByteOrder) {
  for (const char* name : {"b.rpl", "A.RPL", "Mixed.Rpl", "a2.rpl", ".hidden.rpl", "notes.txt"}) {
    WriteFile(name, "x");
  }
  fs::create_directory("dir.rpl");
  fs::create_symlink("b.rpl", "link.rpl");
  fs::create_symlink("missing", "dead.rpl");
  fs::create_symlink("dir.rpl", "dirlink.rpl");
  std::vector<std::string> names;
  ASSERT_TRUE(HostFindFiles("*.RPL", &names));
  EXPECT_EQ(names, (std::vector<std::string>{"A.RPL", "Mixed.Rpl", "a2.rpl", "b.rpl", "link.rpl"}));
  ASSERT_TRUE(HostFindFiles("*.*", &names));
  EXPECT_EQ(names.size(), 6u);
  EXPECT_EQ(names.back(), "notes.txt");
  ASSERT_TRUE(HostFindFiles("?.rpl", &names));
  EXPECT_EQ(names, (std::vector<std::string>{"A.RPL", "b.rpl"}));
  ASSERT_TRUE(HostFindFiles("zzz*.rpl", &names));
  EXPECT_TRUE(names.empty());
}

TEST_F(FindFiles, SearchesTheDirectoryOfThePattern) {
  fs::create_directories("Data/Old");
  WriteFile("Data/RACE1.RPL", "x");
  WriteFile("Data/race2.rpl", "x");
  WriteFile("Data/Old/race3.rpl", "x");
  WriteFile("race4.rpl", "x");
  std::vector<std::string> names;
  ASSERT_TRUE(HostFindFiles("DATA\\R*.RPL", &names));
  EXPECT_EQ(names, (std::vector<std::string>{"RACE1.RPL", "race2.rpl"}));
  ASSERT_TRUE(HostFindFiles(directory_ + "/data/old/*.*", &names));
  EXPECT_EQ(names, (std::vector<std::string>{"race3.rpl"}));
  ASSERT_TRUE(HostFindFiles(".\\*.rpl", &names));
  EXPECT_EQ(names, (std::vector<std::string>{"race4.rpl"}));
  EXPECT_FALSE(HostFindFiles("missing\\*.*", &names));
}

using TempFile = HostPosixTest;

TEST_F(TempFile, MakesUniqueEmptyFilesInTheGivenDirectory) {
  fs::create_directory("Archives");
  std::string first, second, third;
  ASSERT_TRUE(HostMakeTempFile("archives", &first));
  ASSERT_TRUE(HostMakeTempFile("ARCHIVES\\", &second));
  ASSERT_TRUE(HostMakeTempFile(directory_ + "/Archives", &third));
  EXPECT_NE(first, second);
  for (const std::string& path : {first, second, third}) {
    EXPECT_EQ(fs::canonical(path).parent_path(), fs::canonical(directory_ + "/Archives")) << path;
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
    EXPECT_EQ(fs::file_size(path), 0u) << path;
  }
  EXPECT_FALSE(HostMakeTempFile("missing", &first));
}

TEST_F(TempFile, MakesAFileInTheCurrentDirectory) {
  std::string path;
  ASSERT_TRUE(HostMakeTempFile("", &path));
  EXPECT_EQ(path.find('/'), std::string::npos) << path;
  EXPECT_EQ(EntriesOf("."), (std::vector<std::string>{path}));
  HostFile file;
  ASSERT_TRUE(HostOpenWrite(path, &file));
  EXPECT_TRUE(HostClose(&file));
}

class ReplaceFile : public HostPosixTest {
 protected:
  std::string TempWith(const std::string& directory, const std::string& content) {
    std::string path;
    EXPECT_TRUE(HostMakeTempFile(directory, &path));
    WriteFile(path, content, 0600);
    return path;
  }
};

TEST_F(ReplaceFile, TakesThePlaceAndPermissionBitsOfTheTarget) {
  WriteFile("arch.lpk", "old archive", 0640);
  std::string temp = TempWith("", "new archive");
  ASSERT_TRUE(HostReplaceFile(temp, "ARCH.LPK"));
  EXPECT_EQ(EntriesOf("."), (std::vector<std::string>{"arch.lpk"}));
  EXPECT_EQ(ReadFile("arch.lpk"), "new archive");
  EXPECT_EQ(ModeOf("arch.lpk"), 0640u);
}

TEST_F(ReplaceFile, GivesANewTargetTheModeOfANewFile) {
  mode_t previous_mask = umask(027);
  std::string temp = TempWith("", "new archive");
  bool replaced = HostReplaceFile(temp, "fresh.lpk");
  umask(previous_mask);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(ModeOf("fresh.lpk"), 0640u);
}

TEST_F(ReplaceFile, LeavesTheTargetAsItWasWhenTheRenameFails) {
  fs::create_directory("arch.lpk");
  WriteFile("arch.lpk/inside", "kept");
  std::string temp = TempWith("", "new archive");
  EXPECT_FALSE(HostReplaceFile(temp, "arch.lpk"));
  EXPECT_EQ(ReadFile("arch.lpk/inside"), "kept");
  EXPECT_EQ(ReadFile(temp), "new archive");
  EXPECT_FALSE(HostReplaceFile("missing.tmp", "arch.lpk"));
}

TEST_F(ReplaceFile, LeavesTheTargetAsItWasInAReadOnlyDirectory) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write into a read-only directory";
  fs::create_directory("locked");
  WriteFile("locked/arch.lpk", "old archive", 0644);
  std::string temp = TempWith("locked", "new archive");
  ASSERT_EQ(chmod("locked", 0555), 0);
  EXPECT_FALSE(HostReplaceFile(temp, "locked/arch.lpk"));
  chmod("locked", 0755);
  EXPECT_EQ(ReadFile("locked/arch.lpk"), "old archive");
  EXPECT_EQ(ModeOf("locked/arch.lpk"), 0644u);
}

struct CopyCase {
  int64_t offset;
  int64_t count;
};

using CopyRange = HostPosixTest;

// Both copies are checked: the in-kernel one and the buffered one it falls
// back on.
TEST_F(CopyRange, CopiesTheRangeToTheDestinationPosition) {
  const CopyCase cases[] = {{0, 0}, {5, 0}, {0, 1}, {3, 4095}, {0, 4096}, {1, 65537}, {7, 200003}};
  using Copier = bool (*)(const HostFile&, int64_t, const HostFile&, int64_t);
  const Copier copiers[] = {HostCopyRange, CopyRangeThroughBuffer};
  for (Copier copy : copiers) {
    for (const CopyCase& c : cases) {
      std::string source_bytes = Pattern(static_cast<size_t>(c.offset + c.count + 11), 7);
      WriteFile("source.bin", source_bytes);
      HostFile source, destination;
      ASSERT_TRUE(HostOpenRead("source.bin", &source));
      ASSERT_TRUE(HostCreateFile("destination.bin", &destination));
      ASSERT_TRUE(HostWrite(destination, "HEAD", 4));
      EXPECT_TRUE(copy(source, c.offset, destination, c.count)) << c.count;
      int64_t position = 0;
      EXPECT_TRUE(HostTell(destination, &position));
      EXPECT_EQ(position, 4 + c.count);
      HostClose(&source);
      HostClose(&destination);
      EXPECT_EQ(ReadFile("destination.bin"),
                "HEAD" + source_bytes.substr(static_cast<size_t>(c.offset),
                                             static_cast<size_t>(c.count)))
          << "offset " << c.offset << " count " << c.count;
    }
  }
}

TEST_F(CopyRange, FailsWhenTheSourceEndsEarly) {
  WriteFile("source.bin", Pattern(5000, 1));
  HostFile source, destination;
  ASSERT_TRUE(HostOpenRead("source.bin", &source));
  ASSERT_TRUE(HostCreateFile("destination.bin", &destination));
  EXPECT_FALSE(HostCopyRange(source, 4000, destination, 1001));
  EXPECT_FALSE(HostCopyRange(source, -1, destination, 10));
  EXPECT_FALSE(HostCopyRange(source, 0, destination, -1));
  HostClose(&source);
  HostClose(&destination);
}

// Runs body with standard input (or output) replaced by the given descriptor.
class StandardStream {
 public:
  StandardStream(int which, int replacement) : which_(which), saved_(dup(which)) {
    dup2(replacement, which);
  }
  ~StandardStream() {
    dup2(saved_, which_);
    close(saved_);
  }

 private:
  int which_;
  int saved_;
};

TEST(ReadKey, ReadsBytesOfAPipeThenEndOfInput) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], "y\0\xff", 3), 3);
  close(ends[1]);
  std::vector<int> keys;
  {
    StandardStream input(STDIN_FILENO, ends[0]);
    for (int i = 0; i < 5; ++i) keys.push_back(HostReadKey());
  }
  close(ends[0]);
  EXPECT_EQ(keys, (std::vector<int>{'y', 0, 0xff, -1, -1}));
}

// A child reads one key on a pseudo-terminal; the parent can type into it,
// look at its mode and signal it.
class TerminalKey : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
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
  // The child exits with the key it read (255 for end of input).
  pid_t StartReader() {
    reader_ = fork();
    if (reader_ == 0) {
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
  for (int signal_number : {SIGTERM, SIGHUP}) {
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

using Console = HostPosixTest;

TEST_F(Console, WritesOutputUnchangedAndBeeps) {
  int output = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(output, 0);
  auto start = std::chrono::steady_clock::now();
  {
    StandardStream redirected(STDOUT_FILENO, output);
    HostWriteOutput("line\n\r\0x", 8);
    HostBeep();
  }
  auto waited = std::chrono::steady_clock::now() - start;
  close(output);
  EXPECT_EQ(ReadFile("out.txt"), std::string("line\n\r\0x\a", 9));
  EXPECT_GE(waited, std::chrono::milliseconds(100));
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
