// What the host tests of every system share: a fresh directory per test,
// which is the current directory while the test runs, and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "platform/host.h"

using namespace lpk::host;

namespace host_test {

namespace fs = std::filesystem;

// Binary mode keeps newlines as given on every system. The stream is a temporary, so the file is
// flushed and closed when the statement ends and can be read at once.
inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The iterator gives entries in no fixed order, so the names are sorted to let a test compare them
// with a literal list.
inline std::vector<std::string> EntriesOf(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Makes a single read of at most 4096 bytes, so it suits small files only. The two bracketed texts
// let a failed comparison show which step went wrong.
inline std::string ReadThroughHost(const std::string& path) {
  HostFile file;
  if (!HostOpenRead(path, &file)) return "<not opened>";
  std::string content(4096, '\0');
  size_t got = 0;
  bool read = HostRead(file, content.data(), content.size(), &got);
  HostClose(&file);
  return read ? content.substr(0, got) : "<read failed>";
}

// Bytes that differ from their neighbours, so a shifted copy shows.
inline std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // 251 is prime, so the pattern repeats only after 251 bytes and does not line up with blocks
  // whose size is a power of two. Seed 0 begins 0, 131, 11.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) % 251);
  return bytes;
}

inline int MakePipe(int ends[2]) {
#ifdef _WIN32
  return _pipe(ends, 1 << 16, _O_BINARY);
#else
  return pipe(ends);
#endif
}

inline int DuplicateDescriptor(int descriptor) {
#ifdef _WIN32
  return _dup(descriptor);
#else
  return dup(descriptor);
#endif
}

inline void ReplaceDescriptor(int from, int to) {
#ifdef _WIN32
  _dup2(from, to);
#else
  dup2(from, to);
#endif
}

inline void CloseDescriptor(int descriptor) {
#ifdef _WIN32
  _close(descriptor);
#else
  close(descriptor);
#endif
}

inline int DescriptorOf(FILE* stream) {
#ifdef _WIN32
  return _fileno(stream);
#else
  return fileno(stream);
#endif
}

inline int WriteDescriptor(int descriptor, const char* data, unsigned size) {
#ifdef _WIN32
  return _write(descriptor, data, size);
#else
  return static_cast<int>(write(descriptor, data, size));
#endif
}

// Standard input or output (0 or 1) taken over by another descriptor for
// the life of this object.
class StandardStream {
 public:
  // saved_ is filled before the body replaces the descriptor, because the original would be lost
  // after that.
  StandardStream(int which, int replacement) : which_(which), saved_(DuplicateDescriptor(which)) {
    ReplaceDescriptor(replacement, which);
  }
  ~StandardStream() {
    ReplaceDescriptor(saved_, which_);
    CloseDescriptor(saved_);
  }
  // A copy would restore and close the same saved_ a second time.
  StandardStream(const StandardStream&) = delete;
  StandardStream& operator=(const StandardStream&) = delete;

 private:
  int which_;
  int saved_;
};

class HostDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    fs::path base = fs::temp_directory_path();
    fs::path made;
    for (int attempt = 0; attempt < 100 && made.empty(); ++attempt) {
      fs::path candidate = base / ("host" + std::to_string(random()));
      std::error_code error;
      // create_directory returns false when the name is taken, so an existing directory is never
      // reused and the loop draws another number.
      if (fs::create_directory(candidate, error)) made = candidate;
    }
    // A failed assertion returns here, before the current directory has changed.
    ASSERT_FALSE(made.empty());
    directory_ = made.generic_string();
    previous_directory_ = fs::current_path();
    fs::current_path(made);
  }
  void TearDown() override {
    // The directory is left before it is removed, because Windows refuses to delete the current
    // directory of a process.
    fs::current_path(previous_directory_);
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(directory_, ignored)) {
      if (entry.is_directory(ignored)) {
        // The iterator stands on a directory before it enters it, so rights that a test took away
        // are back in time for the descent and for remove_all.
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
    fs::remove_all(directory_, ignored);
  }
  std::string directory_;
  fs::path previous_directory_;
};

// Every test of the replacement, on any system, is of this one suite.
class ReplaceFileTest : public HostDirectoryTest {
 protected:
  std::string TempWith(const std::string& directory, const std::string& content) {
    std::string path;
    HostFile file;
    EXPECT_TRUE(HostMakeTempFile(directory, &path, &file));
    EXPECT_TRUE(HostWrite(file, content.data(), content.size()));
    EXPECT_TRUE(HostClose(&file));
    return path;
  }
};

}  // namespace host_test
