// The archives written today, byte for byte: a fixed set of generated
// replays is packed into a new archive, then one more is added and one
// updated, and each archive is compared, its entries' dates aside, with the
// checksum it had when this test was written. Any change to the codec, the
// bit stream or the archive writer that alters a byte fails here.
//
// The replays themselves are checksummed first, so that a change in the
// generator is told apart from a change in the packer.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace {

using e2e::Bytes;

// FNV-1a, 64 bits.
uint64_t Checksum(const Bytes& bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (uint8_t b : bytes) {
    hash ^= b;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

int32_t Get32(const Bytes& bytes, size_t at) {
  return static_cast<int32_t>(uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 |
                              uint32_t(bytes[at + 2]) << 16 | uint32_t(bytes[at + 3]) << 24);
}

// The archive with the date and time of every entry set to zero. Walks the
// records back from the end as a reader does; fails the test when they do
// not chain to the data start.
Bytes WithoutDates(Bytes archive) {
  constexpr size_t kRecord = 32;
  size_t position = archive.size() - kRecord;
  int entries = 0;
  while (position >= 12 && position + kRecord <= archive.size()) {
    for (size_t i = 22; i < kRecord; ++i) archive[position + i] = 0;
    int32_t packed = Get32(archive, position + 18);
    ++entries;
    if (position == 12 + size_t(packed)) return archive;
    if (size_t(packed) + kRecord + 12 > position) break;
    position -= size_t(packed) + kRecord;
  }
  ADD_FAILURE() << "the records do not chain back to the data start (after " << entries
                << " entries)";
  return archive;
}

std::string Hex(uint64_t value) {
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

struct Replay {
  std::string name;
  std::vector<std::string> generator_args;
};

// Between them: many and few cars, both slot adjustments, a header of
// another length, no cars at all, and the three profiles of the generator.
const std::vector<Replay> kFirstSet = {
    {"race20.rpl", {"--seed", "11", "--cars", "20", "--bytes", "300000"}},
    {"race40.rpl", {"--seed", "12", "--cars", "40", "--frames", "600", "--slot-adjust", "1"}},
    {"race08.rpl", {"--seed", "13", "--cars", "8", "--frames", "900", "--header-length", "2955"}},
    {"still.rpl", {"--seed", "14", "--cars", "16", "--profile", "still", "--frames", "700"}},
    {"random.rpl", {"--seed", "15", "--cars", "30", "--profile", "random", "--bytes", "200000"}},
    {"nocars.rpl", {"--seed", "16", "--cars", "0", "--frames", "400"}},
};
const Replay kAdded = {"race63.rpl", {"--seed", "17", "--cars", "63", "--frames", "300"}};
// Generated again with other bytes under an existing name: an update.
const Replay kUpdated = {"still.rpl", {"--seed", "18", "--cars", "12", "--frames", "500"}};

// Recorded from the programs as they were before any speed work.
constexpr const char* kReplaysChecksum = "ceccd5081e022123";
constexpr const char* kCreatedChecksum = "b991b61d13dcbaa1";
constexpr const char* kRewrittenChecksum = "23cfda28287eff7c";

TEST(StableArchive, PackedBytesAreThoseRecorded) {
  e2e::TempDir dir;
  Bytes all_replays;
  std::vector<std::string> pack_args = {"-a", "set.lpk"};
  for (const Replay& replay : kFirstSet) {
    e2e::GenerateReplay(dir / replay.name, replay.generator_args);
    Bytes bytes = e2e::ReadFile(dir / replay.name);
    all_replays.insert(all_replays.end(), bytes.begin(), bytes.end());
    pack_args.push_back(replay.name);
  }
  for (const Replay* replay : {&kAdded, &kUpdated}) {
    e2e::GenerateReplay(dir / ("next-" + replay->name), replay->generator_args);
    Bytes bytes = e2e::ReadFile(dir / ("next-" + replay->name));
    all_replays.insert(all_replays.end(), bytes.begin(), bytes.end());
  }
  ASSERT_EQ(Hex(Checksum(all_replays)), kReplaysChecksum)
      << "the generator gives other replays than when the checksums were taken";

  e2e::RunResult created = e2e::RunProgram(e2e::Lappak(), pack_args, dir.path);
  ASSERT_EQ(created.status, 0) << created.output;
  EXPECT_EQ(Hex(Checksum(WithoutDates(e2e::ReadFile(dir / "set.lpk")))), kCreatedChecksum);

  // Adding to an existing archive copies the unchanged entries, packs the
  // updated one in its place and appends the new one.
  std::filesystem::rename(dir / ("next-" + kAdded.name), dir / kAdded.name);
  std::filesystem::remove(dir / kUpdated.name);
  std::filesystem::rename(dir / ("next-" + kUpdated.name), dir / kUpdated.name);
  e2e::RunResult added =
      e2e::RunProgram(e2e::Lappak(), {"-a", "set.lpk", kAdded.name, kUpdated.name}, dir.path);
  ASSERT_EQ(added.status, 0) << added.output;
  Bytes rewritten = e2e::ReadFile(dir / "set.lpk");
  EXPECT_EQ(Hex(Checksum(WithoutDates(rewritten))), kRewrittenChecksum);

  // And every entry still comes back as it went in.
  std::filesystem::create_directory(dir / "out");
  e2e::RunResult extracted = e2e::RunProgram(e2e::Lapunpak(), {"set.lpk", "out/"}, dir.path);
  ASSERT_EQ(extracted.status, 0) << extracted.output;
  for (const Replay& replay : kFirstSet) {
    EXPECT_EQ(e2e::ReadFile(dir / "out" / replay.name), e2e::ReadFile(dir / replay.name))
        << replay.name;
  }
  EXPECT_EQ(e2e::ReadFile(dir / "out" / kAdded.name), e2e::ReadFile(dir / kAdded.name));
}

}  // namespace
