// Host services of an interactive front end: which standard streams are
// terminals, writes that report failure, the system's text for the last
// failure, reads at an offset that many threads may make through one open
// file, and folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host.h"

enum class HostStream { kInput, kOutput, kError };

bool HostIsTerminal(HostStream stream);
// Writes all bytes to standard output or standard error, in binary; false
// when the stream took fewer (a closed pipe, a full disk).
bool HostWriteStream(HostStream stream, const void* data, size_t size);
// The system's own words for why the last failed host call of this thread
// failed ("No such file or directory").
std::string HostLastErrorText();
// Reads up to size bytes at offset without moving the file's position, so
// that threads may read one open file side by side. *got is less than size
// only at the end of the file. False on a read error.
bool HostReadAt(const HostFile& file, int64_t offset, void* data, size_t size, size_t* got);
bool HostIsDirectory(const std::string& path);
// Creates the folder and every missing folder above it; true when it exists
// afterwards.
bool HostMakeDirectories(const std::string& path);
