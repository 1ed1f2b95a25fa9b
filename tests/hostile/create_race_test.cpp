// Two packers creating one archive at once, round after round: the one that
// finds the name taken when its new archive is whole merges its replay into
// the other's, so both succeed and the archive holds both replays.
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"
#include "tests/hostile/hostile_util.h"

namespace {

namespace fs = std::filesystem;
using e2e::Bytes;

constexpr int kRounds = 100;

std::string OutputOf(const fs::path& path) {
  Bytes bytes = e2e::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(CreateRace, TwoPackersCreatingOneArchiveBothStoreTheirReplay) {
  // Small enough for a hundred rounds, long enough to pack that the two
  // commands overlap.
  const Bytes first = hostile::MakeReplay(81, 6, 60000);
  const Bytes second = hostile::MakeReplay(82, 6, 60000);
  e2e::TempDir dir;
  e2e::TempDir logs;
  e2e::WriteFile(dir / "one.rpl", first);
  e2e::WriteFile(dir / "two.rpl", second);
  const fs::path out = dir / "out";
  int raced = 0;  // rounds in which both found no archive and created one
  for (int round = 0; round < kRounds && !testing::Test::HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove(dir / "arch.lpk");
    const pid_t a =
        hostile::StartProgram(e2e::Lappak(), {"arch", "one"}, dir.path, {}, logs / "one.txt");
    const pid_t b =
        hostile::StartProgram(e2e::Lappak(), {"arch", "two"}, dir.path, {}, logs / "two.txt");
    const int a_status = hostile::WaitForProgram(a);
    const int b_status = hostile::WaitForProgram(b);
    const std::string a_output = OutputOf(logs / "one.txt");
    const std::string b_output = OutputOf(logs / "two.txt");
    EXPECT_TRUE(WIFEXITED(a_status) && WEXITSTATUS(a_status) == 0) << a_output;
    EXPECT_TRUE(WIFEXITED(b_status) && WEXITSTATUS(b_status) == 0) << b_output;
    const char creating[] = "Creating arch.lpk...";
    if (a_output.find(creating) != std::string::npos &&
        b_output.find(creating) != std::string::npos) {
      ++raced;
    }
    EXPECT_EQ(hostile::TempFilesIn(dir.path), std::vector<std::string>{});

    fs::create_directories(out);
    e2e::RunResult extract = e2e::RunProgram(e2e::Lapunpak(), {"arch", "out/"}, dir.path);
    EXPECT_EQ(extract.status, 0) << extract.output;
    EXPECT_EQ(e2e::ListDirectory(out), (std::vector<std::string>{"one.rpl", "two.rpl"}));
    EXPECT_TRUE(e2e::ReadFile(out / "one.rpl") == first);
    EXPECT_TRUE(e2e::ReadFile(out / "two.rpl") == second);
    fs::remove_all(out);
  }
  // Else the merge of the one that found the name taken was never reached.
  EXPECT_GT(raced, 0);
}

}  // namespace
