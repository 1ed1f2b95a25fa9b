// Running the real programs on real files in a temporary directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

using Bytes = std::vector<uint8_t>;

struct RunResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string output;
};

// A fresh directory, removed with everything in it at the end of the test.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
  std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

// Runs program with args in directory cwd, feeding input on standard input
// (closed after it), and gathers standard output.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::filesystem::path& cwd, const std::string& input = "");
// As RunProgram, with standard input and output on a pseudo-terminal. Each
// key (one or more bytes written at once, as a terminal sends a cursor key)
// goes out after the program has asked its question or beeped.
RunResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                        const std::filesystem::path& cwd, const std::vector<std::string>& keys);

// The argument vector of execv: program, the arguments, a null pointer.
// The strings must outlive it.
std::vector<char*> ArgumentVector(const std::string& program, const std::vector<std::string>& args);
// The exit status of the child, or -1 when it did not exit normally.
int WaitForExit(int pid);
// Waits until the terminal on the pseudo-terminal master is in a program's
// key-reading mode (echo off), so that a key sent is not echoed.
void WaitForKeyReading(int master);

std::string Lappak();
std::string Lapunpak();
std::string Rplgen();

Bytes ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const Bytes& bytes);
void WriteText(const std::filesystem::path& path, const std::string& text);
// The names in a directory, sorted.
std::vector<std::string> ListDirectory(const std::filesystem::path& path);

// Little-endian pieces of an archive, for building test archives byte by byte.
void Put32(Bytes* bytes, int32_t value);
void Put16(Bytes* bytes, int16_t value);

struct FakeEntry {
  std::string name;  // stored as is, zero-filled to 14 bytes
  Bytes packed;      // packed data, stored before the record
  int32_t raw_size = 0;
  int16_t year = 1997, month = 5, day = 4, hour = 9, minute = 7;
  int32_t packed_size = -1;  // -1: the size of packed
};
Bytes ArchiveHeaderBytes(int32_t version = 100, int32_t second = -100, int32_t data_start = 12);
Bytes EntryBytes(const FakeEntry& entry);
Bytes BuildArchive(const std::vector<FakeEntry>& entries, int32_t version = 100);

// Generates a replay with the generator tool; extra arguments as it takes them.
void GenerateReplay(const std::filesystem::path& path, const std::vector<std::string>& args);

// Counts occurrences of needle in text.
int CountOf(const std::string& text, const std::string& needle);

}  // namespace e2e
