/*
 * Answers the console questions through the Win32 API. Stream calls work on the process's standard
 * handles, which are left open. Paths are taken as UTF-8 and go through Wide before the
 * wide-character calls see them.
 */
#include <windows.h>

#include <io.h>

#include <string>

#include "platform/console_host.h"

namespace lpk::host {

namespace {

HANDLE StreamHandle(HostStream stream) {
  switch (stream) {
    case HostStream::kInput:
      return GetStdHandle(STD_INPUT_HANDLE);
    case HostStream::kOutput:
      return GetStdHandle(STD_OUTPUT_HANDLE);
    case HostStream::kError:
      return GetStdHandle(STD_ERROR_HANDLE);
  }
  return INVALID_HANDLE_VALUE;
}

// The first call only measures and the second converts: the two UTF-8 bytes of "é" give a length
// of 1. Empty text returns early because MultiByteToWideChar fails on a size of 0.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(size_t(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), length);
  return wide;
}

bool MakeOneDirectory(const std::wstring& path) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return true;
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

bool HostIsTerminal(HostStream stream) {
  DWORD mode = 0;
  // The call fails for a file or a pipe, and that failure is the answer; the mode itself is not
  // needed.
  return GetConsoleMode(StreamHandle(stream), &mode) != 0;
}

bool HostWriteStream(HostStream stream, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  HANDLE handle = StreamHandle(stream);
  while (size > 0) {
    // WriteFile takes a 32-bit count, so 3 GiB go out as three chunks of 1 GiB.
    DWORD chunk = size > (1u << 30) ? (1u << 30) : DWORD(size);
    DWORD written = 0;
    if (!WriteFile(handle, bytes, chunk, &written, nullptr) || written == 0) return false;
    bytes += written;
    size -= written;
  }
  return true;
}

bool HostLocaleIsUtf8() { return GetConsoleOutputCP() == CP_UTF8; }

std::string HostErrorText(int error) {
  if (error == kHostErrorNotRegularFile) return "not a regular file";
  DWORD code = DWORD(error);
  char buffer[512] = {};
  // No arguments are passed, so placeholders such as %1 must stay as text.
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, buffer, sizeof buffer, nullptr);
  // System messages usually end in a full stop and a line break, which are cut so the text fits
  // inside a longer line.
  while (length > 0 &&
         (buffer[length - 1] == '\n' || buffer[length - 1] == '\r' || buffer[length - 1] == '.')) {
    --length;
  }
  if (length == 0) return "error " + std::to_string(code);
  return std::string(buffer, length);
}

bool HostIsDirectory(const std::string& path) {
  DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool HostMakeDirectories(const std::string& path) {
  std::wstring wide = Wide(path);
  // For "C:\a\b" the prefix "C:" is skipped as a drive, then "C:\a" and "C:\a\b" are made.
  for (size_t i = 1; i <= wide.size(); ++i) {
    if (i < wide.size() && wide[i] != L'/' && wide[i] != L'\\') continue;
    wchar_t last = wide[i - 1];
    if (last == L'/' || last == L'\\' || last == L':') continue;
    if (!MakeOneDirectory(wide.substr(0, i))) return false;
  }
  return true;
}

}  // namespace lpk::host
