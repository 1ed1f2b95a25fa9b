/*
 * Answers what a console program asks of a POSIX system: terminals, raw output, error text, locale
 * and folders. Stream calls turn a HostStream into a descriptor through StreamDescriptor, and no
 * stream is opened or closed here. Folder calls pass their path through HostResolvePath first, so
 * they work on the name the system knows.
 */
#include <errno.h>
#include <langinfo.h>
#include <locale.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/console_host.h"

namespace lpk::host {

namespace {

int StreamDescriptor(HostStream stream) {
  switch (stream) {
    case HostStream::kInput:
      return STDIN_FILENO;
    case HostStream::kOutput:
      return STDOUT_FILENO;
    case HostStream::kError:
      return STDERR_FILENO;
  }
  return -1;
}

// errno is tested before stat can change it. Since stat follows links, a link to a folder counts
// as a folder, while a regular file at the name gives false.
bool MakeOneDirectory(const std::string& system_path) {
  if (mkdir(system_path.c_str(), 0777) == 0) return true;
  struct stat status = {};
  return errno == EEXIST && stat(system_path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

bool HostIsTerminal(HostStream stream) { return isatty(StreamDescriptor(stream)) == 1; }

bool HostWriteStream(HostStream stream, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t now = write(StreamDescriptor(stream), bytes + done, size - done);
    if (now < 0 && errno == EINTR) continue;
    if (now <= 0) return false;
    done += static_cast<size_t>(now);
  }
  return true;
}

// The GNU strerror_r returns its text, which may be a static one instead of
// the buffer; the POSIX one (other C libraries) fills the buffer and returns
// a status. Overloads pick the text for either.
namespace {
[[maybe_unused]] const char* ErrorText(const char* result, const char*) { return result; }
[[maybe_unused]] const char* ErrorText(int, const char* buffer) { return buffer; }
}  // namespace

std::string HostErrorText(int error) {
  // This number is the host layer's own, so strerror_r has no words for it.
  if (error == kHostErrorNotRegularFile) return "not a regular file";
  char buffer[256] = {};
  return ErrorText(strerror_r(error, buffer, sizeof buffer), buffer);
}

bool HostLocaleIsUtf8() {
  const char* current = setlocale(LC_CTYPE, nullptr);
  // Copied, because a later setlocale may overwrite the string returned here.
  std::string kept = current != nullptr ? current : "C";
  if (setlocale(LC_CTYPE, "") == nullptr) return false;
  const char* codeset = nl_langinfo(CODESET);
  bool utf8 = codeset != nullptr && (strcmp(codeset, "UTF-8") == 0 || strcmp(codeset, "utf8") == 0);
  setlocale(LC_CTYPE, kept.c_str());
  return utf8;
}

bool HostIsDirectory(const std::string& path) {
  struct stat status = {};
  return stat(HostResolvePath(path).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool HostMakeDirectories(const std::string& path) {
  std::string system_path = HostResolvePath(path);
  // Makes each prefix that ends before a "/" or at the end of the path, parents first: "a//b/"
  // makes "a", then "a//b". Starting at 1 passes over the root "/".
  for (size_t i = 1; i <= system_path.size(); ++i) {
    if (i < system_path.size() && system_path[i] != '/') continue;
    if (system_path[i - 1] == '/') continue;
    if (!MakeOneDirectory(system_path.substr(0, i))) return false;
  }
  return true;
}

}  // namespace lpk::host
