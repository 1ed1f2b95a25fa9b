// Archives from anyone: stored names that would climb out of the target
// path or carry control bytes, sizes that point outside the file or overlap,
// raw sizes that are negative, huge or too small for the stream. For every
// row, extract and list (and delete) must end in bounded time with the
// expected message, write nothing outside the target path, print no raw
// byte outside printable ASCII, and leave the archive as it was.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"
#include "tests/hostile/hostile_util.h"

namespace {

using e2e::Bytes;
using e2e::FakeEntry;
using hostile::PackedEntry;

// One real replay and the entry the packer made of it, shared by the rows.
struct Sample {
  Bytes replay;
  PackedEntry entry;
};

const Sample& TheSample() {
  static const Sample sample = [] {
    Sample s;
    s.replay = hostile::MakeReplay(7, 3, 20000);
    s.entry = hostile::PackWithProgram(s.replay);
    return s;
  }();
  return sample;
}

FakeEntry Real(const std::string& name) {
  FakeEntry entry;
  entry.name = name;
  entry.packed = TheSample().entry.packed;
  entry.raw_size = TheSample().entry.raw_size;
  return entry;
}

FakeEntry WithRaw(int32_t raw_size) {
  FakeEntry entry = Real("x.rpl");
  entry.raw_size = raw_size;
  return entry;
}

// One real entry whose record claims another packed size (any value,
// negative ones included).
Bytes WithPackedSize(int32_t packed_size) {
  Bytes archive = e2e::BuildArchive({Real("x.rpl")});
  Bytes field;
  e2e::Put32(&field, packed_size);
  std::copy(field.begin(), field.end(), archive.end() - 32 + 18);
  return archive;
}

Bytes WithDataStart(int32_t data_start) {
  Bytes archive = e2e::ArchiveHeaderBytes(100, -100, data_start);
  Bytes entry = e2e::EntryBytes(Real("x.rpl"));
  archive.insert(archive.end(), entry.begin(), entry.end());
  return archive;
}

// The second entry's packed size reaches back into the first entry's data.
Bytes Overlapping() {
  FakeEntry second = Real("b.rpl");
  second.packed_size = int32_t(second.packed.size()) + 32 + 40;
  return e2e::BuildArchive({Real("a.rpl"), second});
}

Bytes Truncated() {
  Bytes archive = e2e::BuildArchive({Real("x.rpl")});
  archive.resize(archive.size() - 10);
  return archive;
}

Bytes GarbageStream() {
  FakeEntry entry = Real("x.rpl");
  uint32_t state = 12345;
  for (uint8_t& byte : entry.packed) {
    state = state * 1103515245u + 12345u;
    byte = uint8_t(state >> 16);
  }
  return e2e::BuildArchive({entry});
}

struct Outcome {
  int status;
  std::string message;  // must appear in the output ("" for none)
};

// Extract arguments: every entry, into out/.
const std::vector<std::string> kAll = {"hostile", "out/"};

struct Row {
  const char* title;
  std::function<Bytes()> archive;
  std::vector<std::string> extract_args;
  Outcome extract;
  std::vector<std::string> extracted;  // files the extract leaves in out/
  Outcome list;
};

Bytes One(const FakeEntry& entry) { return e2e::BuildArchive({entry}); }

const char kDamaged[] = "ERROR : Reading structure of hostile.lpk";
const char kMismatch[] = "ERROR : Packed data does not match its size";

// Built when the tests are registered: nothing here may run a program.
// clang-format off
std::vector<Row> Rows() {
  const char kNotFound[] = "????????.??? not found in LPK file";
  return {
      // Names. Every entry that is not a plain file name is refused, whether
      // the all-entries pattern or a pattern of its own selects it; a name
      // of 14 bytes is longer than any pattern, so nothing selects it.
      {"climbs out: ../x.rpl", [] { return One(Real("../x.rpl")); }, {"hostile", "..?x.rpl", "out/"},
       {1, "ERROR : Unable to create ../x.rpl\n"}, {}, {0, "../x.rpl "}},
      {"climbs out: ../x.rpl, all entries", [] { return One(Real("../x.rpl")); }, kAll,
       {1, "ERROR : Unable to create ../x.rpl\n"}, {}, {0, "../x.rpl "}},
      {"absolute: /etc/x", [] { return One(Real("/etc/x")); }, kAll,
       {1, "ERROR : Unable to create /etc/x\n"}, {}, {0, "/etc/x "}},
      {"backslash: a\\b.rpl", [] { return One(Real("a\\b.rpl")); }, kAll,
       {1, "ERROR : Unable to create a\\b.rpl\n"}, {}, {0, "a\\b.rpl "}},
      {"drive: c:x.rpl", [] { return One(Real("c:x.rpl")); }, kAll,
       {1, "ERROR : Unable to create c:x.rpl\n"}, {}, {0, "c:x.rpl "}},
      {"parent: ..", [] { return One(Real("..")); }, kAll,
       {1, "ERROR : Unable to create ..\n"}, {}, {0, "\n..  "}},
      {"empty name", [] { return One(Real("")); }, kAll,
       {1, "ERROR : Unable to create \n"}, {}, {0, "1 files"}},
      {"no terminator: 14 bytes", [] { return One(Real("abcdefghijklmn")); }, kAll,
       {1, kNotFound}, {}, {0, "abcdefghijklmn  "}},
      {"control bytes: ESC [2J", [] { return One(Real("a\x1b[2Jb.rpl")); }, kAll,
       {1, "ERROR : Unable to create a?[2Jb.rpl\n"}, {}, {0, "a?[2Jb.rpl "}},
      {"control bytes: tab and DEL", [] { return One(Real("t\tb\x7f.rpl")); }, kAll,
       {1, "ERROR : Unable to create t?b?.rpl\n"}, {}, {0, "t?b?.rpl "}},
      {"bytes above ASCII (a plain name)", [] { return One(Real("\xc3\xa9t\xe9.rpl")); }, kAll,
       {0, "Extracting ??t?.rpl... Done."}, {"\xc3\xa9t\xe9.rpl"}, {0, "??t?.rpl "}},
      {"sound entry, then ../x.rpl, all entries",
       [] { return e2e::BuildArchive({Real("good.rpl"), Real("../x.rpl")}); }, kAll,
       {1, "ERROR : Unable to create ../x.rpl\n"}, {"good.rpl"}, {0, "2 files"}},
      {"sound entry, then ../x.rpl, both named",
       [] { return e2e::BuildArchive({Real("good.rpl"), Real("../x.rpl")}); },
       {"hostile", "good", "..?x.rpl", "out/"}, {1, "ERROR : Unable to create ../x.rpl\n"},
       {"good.rpl"}, {0, "2 files"}},

      // Sizes and offsets of the directory.
      {"packed size past the start of the file", [] { return WithPackedSize(1000000000); }, kAll,
       {1, kDamaged}, {}, {1, kDamaged}},
      {"packed size INT32_MAX", [] { return WithPackedSize(INT32_MAX); }, kAll, {1, kDamaged}, {},
       {1, kDamaged}},
      {"packed size -32", [] { return WithPackedSize(-32); }, kAll, {1, kDamaged}, {},
       {1, kDamaged}},
      {"packed size -33", [] { return WithPackedSize(-33); }, kAll, {1, kDamaged}, {},
       {1, kDamaged}},
      {"packed size -1", [] { return WithPackedSize(-1); }, kAll, {1, kDamaged}, {},
       {1, kDamaged}},
      {"packed size INT32_MIN", [] { return WithPackedSize(INT32_MIN); }, kAll, {1, kDamaged}, {},
       {1, kDamaged}},
      {"packed size 4 short (gap before the data)",
       [] { return WithPackedSize(int32_t(TheSample().entry.packed.size()) - 4); }, kAll,
       {1, kDamaged}, {}, {1, kDamaged}},
      {"entries overlap", Overlapping, kAll, {1, kDamaged}, {}, {1, kDamaged}},
      {"data start 0", [] { return WithDataStart(0); }, kAll, {1, kDamaged}, {}, {1, kDamaged}},
      {"data start negative", [] { return WithDataStart(-12); }, kAll, {1, kDamaged}, {},
       {1, kDamaged}},
      {"data start past the end", [] { return WithDataStart(INT32_MAX); }, kAll, {1, kDamaged}, {},
       {1, kDamaged}},
      {"last record cut short", Truncated, kAll, {1, kDamaged}, {}, {1, kDamaged}},

      // Raw sizes and streams. A failed entry leaves no file, partial or temporary.
      {"raw size -1", [] { return One(WithRaw(-1)); }, kAll, {1, kMismatch}, {},
       {0, "x.rpl "}},
      {"raw size INT32_MIN", [] { return One(WithRaw(INT32_MIN)); }, kAll, {1, kMismatch},
       {}, {0, "x.rpl "}},
      {"raw size 0", [] { return One(WithRaw(0)); }, kAll, {1, kMismatch}, {},
       {0, "x.rpl "}},
      {"raw size INT32_MAX (stream ends first)", [] { return One(WithRaw(INT32_MAX)); }, kAll,
       {1, "ERROR : Reading position data"}, {}, {0, "x.rpl "}},
      {"more frames than the raw size allows",
       [] { return One(WithRaw(TheSample().entry.raw_size - 100)); }, kAll, {1, kMismatch},
       {}, {0, "x.rpl "}},
      {"packed size 0, raw size real",
       [] {
         FakeEntry entry = Real("x.rpl");
         entry.packed.clear();
         return One(entry);
       },
       kAll, {1, "ERROR : Reading header"}, {}, {0, "x.rpl "}},
      {"garbage stream", GarbageStream, kAll, {1, "ERROR : "}, {}, {0, "x.rpl "}},
  };
}
// clang-format on

class HostileArchive : public testing::TestWithParam<Row> {};

std::string FirstErrorLine(const std::string& output) {
  size_t at = output.find("ERROR : ");
  if (at == std::string::npos) {
    at = output.find(" not found in LPK file");
    if (at != std::string::npos) at = output.rfind('\n', at) + 1;
  }
  if (at == std::string::npos) at = output.find("Extracting");
  if (at == std::string::npos) return "(no message)";
  size_t end = output.find('\n', at);
  std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
  size_t last_return = line.rfind('\r');
  if (last_return != std::string::npos) line = line.substr(last_return + 1);
  return line;
}

// Runs a program and checks what every run must hold, whatever the row.
e2e::RunResult RunBounded(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& cwd) {
  auto started = std::chrono::steady_clock::now();
  e2e::RunResult run = e2e::RunProgram(program, args, cwd);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_LT(seconds, 20.0) << "not bounded in time";
  EXPECT_TRUE(hostile::AllPrintable(run.output)) << "raw bytes printed:\n" << run.output;
  return run;
}

TEST_P(HostileArchive, ExtractListAndDeleteStayInBounds) {
  const Row& row = GetParam();
  e2e::TempDir top;
  const std::filesystem::path work = top / "work";
  std::filesystem::create_directories(work / "out");
  const Bytes archive = row.archive();
  e2e::WriteFile(work / "hostile.lpk", archive);
  const hostile::Tree before = hostile::Snapshot(top.path);

  e2e::RunResult extract = RunBounded(e2e::Lapunpak(), row.extract_args, work);
  EXPECT_EQ(extract.status, row.extract.status) << extract.output;
  EXPECT_NE(extract.output.find(row.extract.message), std::string::npos) << extract.output;

  std::vector<std::string> expected;
  for (const std::string& name : row.extracted) expected.push_back("work/out/" + name + " (new)");
  std::vector<std::string> changed = hostile::Differences(before, hostile::Snapshot(top.path));
  std::sort(expected.begin(), expected.end());
  std::sort(changed.begin(), changed.end());
  EXPECT_EQ(changed, expected) << "only the expected files appear, all inside the target path";
  for (const std::string& name : row.extracted) {
    EXPECT_EQ(e2e::ReadFile(work / "out" / name), TheSample().replay) << name;
  }

  e2e::RunResult list = RunBounded(e2e::Lapunpak(), {"-v", "hostile"}, work);
  EXPECT_EQ(list.status, row.list.status) << list.output;
  EXPECT_NE(list.output.find(row.list.message), std::string::npos) << list.output;
  e2e::RunResult packer_list = RunBounded(e2e::Lappak(), {"-v", "hostile"}, work);
  EXPECT_EQ(packer_list.status, row.list.status) << packer_list.output;

  // Deleting a name the archive does not hold leaves it as it was: either
  // the damage is reported, or the rewrite gives back the same bytes.
  for (const std::string& program : {e2e::Lappak(), e2e::Lapunpak()}) {
    hostile::Tree before_delete = hostile::Snapshot(work);
    e2e::RunResult remove = RunBounded(program, {"-d", "hostile", "zzz"}, work);
    EXPECT_EQ(remove.status, 1) << remove.output;
    EXPECT_EQ(hostile::Differences(before_delete, hostile::Snapshot(work)),
              std::vector<std::string>{})
        << remove.output;
  }

  std::printf("| %s | %d: %s | %zu file(s) | %d: %s |\n", row.title, extract.status,
              FirstErrorLine(extract.output).c_str(), row.extracted.size(), list.status,
              list.status == 0 ? "listed" : FirstErrorLine(list.output).c_str());
}

std::string RowName(const testing::TestParamInfo<Row>& info) {
  std::string name;
  for (const char* c = info.param.title; *c; ++c) {
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  }
  return std::to_string(info.index) + "_" + name;
}

INSTANTIATE_TEST_SUITE_P(Table, HostileArchive, testing::ValuesIn(Rows()), RowName);

}  // namespace

namespace {

// A replay whose name holds a second "." (a.b.rpl) is packed under that
// name; extracting every entry must give it back like any other.
TEST(StoredNames, AReplayNamedWithTwoDotsComesBackFromAnExtractOfEverything) {
  e2e::TempDir dir;
  std::filesystem::create_directories(dir / "out");
  const Bytes replay = hostile::MakeReplay(3, 2, 3000);
  e2e::WriteFile(dir / "a.b.rpl", replay);
  e2e::RunResult add = e2e::RunProgram(e2e::Lappak(), {"-a", "arch", "a.b.rpl"}, dir.path);
  ASSERT_EQ(add.status, 0) << add.output;
  e2e::RunResult extract = e2e::RunProgram(e2e::Lapunpak(), {"arch", "out/"}, dir.path);
  EXPECT_EQ(extract.status, 0) << extract.output;
  EXPECT_EQ(hostile::Differences({}, hostile::Snapshot(dir / "out")),
            std::vector<std::string>{"a.b.rpl (new)"})
      << extract.output;
}

}  // namespace
