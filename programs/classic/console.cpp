/*
 * Formats text for standard output and passes it through WriteOutput, which writes at once or,
 * between BufferOutput and FlushOutput, gathers it in a shared block. Text still gathered reaches
 * the host only when the block overflows or FlushOutput runs, so a buffered run must end with
 * FlushOutput.
 */
#include "classic/console.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/host.h"

using namespace lpk::host;

namespace {

constexpr size_t kOutputBlockSize = 64 * 1024;
bool buffering = false;
std::vector<char> pending;

void WriteOutput(const char* text, size_t size) {
  if (!buffering) {
    HostWriteOutput(text, size);
    return;
  }
  // Older text goes out first to keep the order: 65,000 bytes pending plus 600 new exceed 65,536,
  // so the 600 start a new block.
  if (pending.size() + size > kOutputBlockSize) {
    if (!pending.empty()) HostWriteOutput(pending.data(), pending.size());
    pending.clear();
  }
  if (size >= kOutputBlockSize) {
    HostWriteOutput(text, size);
    return;
  }
  pending.insert(pending.end(), text, text + size);
}

void PrintArguments(const char* format, va_list arguments) {
  char small[512];
  va_list copy;
  // The first vsnprintf uses up its list; the copy leaves the original for a second pass when 512
  // characters or more need the larger buffer.
  va_copy(copy, arguments);
  int length = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (length < 0) return;
  if (static_cast<size_t>(length) < sizeof small) {
    WriteOutput(small, static_cast<size_t>(length));
    return;
  }
  std::vector<char> large(static_cast<size_t>(length) + 1);
  vsnprintf(large.data(), large.size(), format, arguments);
  WriteOutput(large.data(), static_cast<size_t>(length));
}

}  // namespace

void Print(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  PrintArguments(format, arguments);
  va_end(arguments);
}

void PrintText(const std::string& text) { WriteOutput(text.data(), text.size()); }

void AppendDecimal(std::string* text, int64_t value, int width, char fill) {
  char digits[24];
  int count = 0;
  // Negated digit by digit, so that the most negative value has its digits too.
  int64_t rest = value;
  do {
    const int digit = static_cast<int>(rest % 10);
    digits[count++] = static_cast<char>('0' + (digit < 0 ? -digit : digit));
    rest /= 10;
  } while (rest != 0);
  const int sign = value < 0 ? 1 : 0;
  // For -42 at width 6 the pad is 3: a "0" fill gives "-00042", with the sign before the zeros,
  // and a space fill "   -42".
  const int pad = width - count - sign;
  if (fill != '0' && pad > 0) text->append(static_cast<size_t>(pad), ' ');
  if (sign) text->push_back('-');
  if (fill == '0' && pad > 0) text->append(static_cast<size_t>(pad), '0');
  while (count > 0) text->push_back(digits[--count]);
}

void BufferOutput() {
  buffering = true;
  pending.reserve(kOutputBlockSize);
}

void FlushOutput() {
  if (!pending.empty()) HostWriteOutput(pending.data(), pending.size());
  pending.clear();
  pending.shrink_to_fit();
  buffering = false;
}
