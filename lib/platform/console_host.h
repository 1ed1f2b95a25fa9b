// Host services of an interactive front end: which standard streams are
// terminals, writes that report failure, the system's words for an error,
// and folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host.h"

namespace lpk::host {

enum class HostStream { kInput, kOutput, kError };

bool HostIsTerminal(HostStream stream);
// Writes all bytes to standard output or standard error, in binary; false
// when the stream took fewer (a closed pipe, a full disk).
bool HostWriteStream(HostStream stream, const void* data, size_t size);
// The system's own words for an error number of HostLastError ("No such
// file or directory").
std::string HostErrorText(int error);
// The same for the last failed host call of this thread.
inline std::string HostLastErrorText() { return HostErrorText(HostLastError()); }
// Whether the user's locale (LC_ALL, LC_CTYPE, LANG) writes text in UTF-8;
// the program's own locale is left as it was.
bool HostLocaleIsUtf8();
bool HostIsDirectory(const std::string& path);
// Creates the folder and every missing folder above it; true when it exists
// afterwards.
bool HostMakeDirectories(const std::string& path);

}  // namespace lpk::host
