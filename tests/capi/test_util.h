// What the tests of the C face share: replays, archives made with the
// library's own writer, byte buffers behind lpk_source and lpk_sink, and a
// folder of their own for files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lpk.h"
#include "lpk/archive.h"
#include "tools/replaygen.h"

namespace capi_test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline Bytes Replay(uint64_t seed, BreakKind broken = BreakKind::kNone) {
  GeneratorOptions options;
  options.seed = seed;
  options.cars = 6;
  options.frames = 300;
  options.break_kind = broken;
  Bytes bytes;
  std::string error;
  EXPECT_TRUE(GenerateReplayBytes(options, &bytes, &error)) << error;
  return bytes;
}

inline Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The time every entry of a test archive is stamped with.
inline lpk::core::EntryInfo Named(const std::string& name) {
  lpk::core::EntryInfo info;
  info.name = name;
  info.year = 2026;
  info.month = 12;
  info.day = 23;
  info.hour = 17;
  info.minute = 5;
  return info;
}

using NamedReplays = std::vector<std::pair<std::string, Bytes>>;

// Writes a new archive at path with the replays under the names given.
inline void MakeArchive(const std::string& path, const NamedReplays& replays) {
  lpk::core::ArchiveWriter writer;
  ASSERT_TRUE(lpk::core::BeginNewArchive(path, &writer).ok());
  for (const auto& [name, replay] : replays) {
    lpk::core::MemorySource memory{replay.data(), replay.size()};
    lpk::core::EntryInfo added;
    ASSERT_TRUE(lpk::core::AddReplay(&writer, Named(name), lpk::core::SourceOf(&memory),
                                     static_cast<int64_t>(replay.size()), lpk::core::ProgressSink{},
                                     &added)
                    .ok());
  }
  ASSERT_TRUE(lpk::core::CommitArchive(&writer, nullptr).ok());
}

// A sink that keeps what it is given, or refuses with error once it holds
// limit bytes.
struct Collected {
  Bytes bytes;
  size_t limit = SIZE_MAX;
  int error = 0;
};

inline int Collect(void* context, const void* data, size_t size) {
  auto* collected = static_cast<Collected*>(context);
  if (collected->bytes.size() + size > collected->limit) return collected->error;
  const auto* bytes = static_cast<const uint8_t*>(data);
  collected->bytes.insert(collected->bytes.end(), bytes, bytes + size);
  return 0;
}

inline lpk_sink SinkOf(Collected* collected) { return lpk_sink{collected, Collect}; }

// A source over bytes that fails with error once a read would reach past
// fail_at; read counts the bytes handed out.
struct Held {
  const Bytes* bytes = nullptr;
  size_t at = 0;
  size_t fail_at = SIZE_MAX;
  int error = 0;
  size_t read = 0;
};

inline int Give(void* context, void* data, size_t size, size_t* got) {
  auto* held = static_cast<Held*>(context);
  *got = 0;
  if (held->at + size > held->fail_at) return held->error;
  size_t left = held->bytes->size() - held->at;
  *got = size < left ? size : left;
  std::memcpy(data, held->bytes->data() + held->at, *got);
  held->at += *got;
  held->read += *got;
  return 0;
}

inline lpk_source SourceOf(Held* held) { return lpk_source{held, Give}; }

using ReaderPtr = std::unique_ptr<lpk_reader, decltype(&lpk_reader_free)>;

// The entry's record and extras, as the reader gives them.
inline lpk_entry_info EntryOf(const lpk_reader* reader, size_t index) {
  lpk_entry_info info{};
  info.size = sizeof info;
  EXPECT_EQ(lpk_reader_entry(reader, index, &info), LPK_OK);
  return info;
}

// The entry's replay decoded into memory, *result the call's; nothing is
// handed out on a failure.
inline Bytes ExtractToMemory(lpk_reader* reader, size_t index, int* result) {
  void* data = nullptr;
  size_t size = 0;
  *result = lpk_reader_extract_memory(reader, index, &data, &size);
  if (*result != LPK_OK) {
    EXPECT_EQ(data, nullptr);
    return {};
  }
  Bytes bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  lpk_free(data);
  return bytes;
}

inline lpk_error LastError() {
  lpk_error error;
  error.size = sizeof error;
  lpk_last_error(&error);
  return error;
}

// A name no other run of the same test takes: several builds of the tree
// may run their suites on one machine at once.
inline std::string RunSuffix() {
  return std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

// A folder of the test's own under the system's temporary folder.
class TestFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("lpk-capi-" + std::string(test->test_suite_name()) + "-" +
                                        test->name() + "-" + RunSuffix());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(dir_)) {
      names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

}  // namespace capi_test
