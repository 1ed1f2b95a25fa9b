/*
 * Buffers standard output and writes messages and a progress line to standard error, all through
 * one shared Reporter. Error, Note and Detail first flush the buffer and wipe the bar, so text
 * reaches the terminal in the order it was produced and never shares a line with the bar.
 * StartProgress sets the total and the clock, TickProgress redraws from the done counter, and
 * EndProgress wipes and disables the bar.
 */
#include "lpkcli/report.h"

#include <cstdio>

#include "platform/console_host.h"

using namespace lpk::host;

namespace lpkcli {
namespace {

constexpr size_t kOutputChunk = 1 << 16;
constexpr int kBarWidth = 24;

void WriteError(const std::string& text) {
  HostWriteStream(HostStream::kError, text.data(), text.size());
}

void ClearBar() {
  ProgressState& p = TheReporter().progress;
  if (p.drawn == 0) return;
  // For a drawn width of 50 this is a carriage return, 50 spaces and another return, leaving the
  // cursor at the line's start.
  std::string blank(p.drawn + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  WriteError(blank);
  p.drawn = 0;
}

std::string TimeText(double seconds) {
  // Rounds before splitting, so 3599.6 seconds becomes 3600 and reads 1:00:00.
  long total = long(seconds + 0.5);
  char text[32];
  if (total >= 3600) {
    snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  } else {
    snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  }
  return text;
}

std::string BarLine(const ProgressState& p, int64_t done, double elapsed) {
  double fraction = p.total > 0 ? double(done) / double(p.total) : 1.0;
  // Without this cap, filled could exceed kBarWidth and the dot count below would go negative.
  // Half done gives 12 marks and 12 dots.
  if (fraction > 1) fraction = 1;
  int filled = int(fraction * kBarWidth);
  double rate = elapsed > 0 ? double(done) / elapsed : 0;
  std::string left = rate > 0 ? TimeText(double(p.total - done) / rate) : "-:--";
  char text[160];
  snprintf(text, sizeof text, " [%s%s] %s/%s %.1f MB/s %s left", std::string(filled, '#').c_str(),
           std::string(kBarWidth - filled, '.').c_str(), SizeText(done).c_str(),
           SizeText(p.total).c_str(), rate / 1e6, left.c_str());
  std::string entry = p.entry.size() > 14 ? p.entry.substr(0, 14) : p.entry;
  return entry + text;
}

}  // namespace

Reporter& TheReporter() {
  static Reporter reporter;
  return reporter;
}

void Out(const std::string& text) {
  Reporter& r = TheReporter();
  r.output += text;
  if (r.output.size() >= kOutputChunk) FlushOut();
}

bool FlushOut() {
  Reporter& r = TheReporter();
  // After one failed write nothing more is tried, yet the buffer is still emptied below so that it
  // cannot keep growing.
  if (!r.output.empty() && !r.output_failed &&
      !HostWriteStream(HostStream::kOutput, r.output.data(), r.output.size())) {
    r.output_failed = true;
    r.output_error = HostLastErrorText();
  }
  r.output.clear();
  return !r.output_failed;
}

void Error(const std::string& subject, const std::string& cause) {
  FlushOut();
  ClearBar();
  WriteError("lpk: " + (subject.empty() ? "" : subject + ": ") + cause + "\n");
}

void Note(const std::string& text) {
  if (TheReporter().verbosity == Verbosity::kQuiet) return;
  FlushOut();
  ClearBar();
  WriteError("lpk: " + text + "\n");
}

void Detail(const std::string& text) {
  if (TheReporter().verbosity != Verbosity::kVerbose) return;
  FlushOut();
  ClearBar();
  WriteError(text + "\n");
}

bool ProgressWanted() {
  return TheReporter().verbosity != Verbosity::kQuiet && HostIsTerminal(HostStream::kError);
}

void StartProgress(int64_t total) {
  ProgressState& p = TheReporter().progress;
  p.enabled = ProgressWanted();
  p.total = total;
  p.done = 0;
  p.start = std::chrono::steady_clock::now();
  p.last_draw = p.start - std::chrono::seconds(1);  // the first tick draws at once
  p.drawn = 0;
}

bool ProgressDrawn() { return TheReporter().progress.enabled; }

void TickProgress(const std::string& entry) {
  ProgressState& p = TheReporter().progress;
  if (!p.enabled) return;
  p.entry = entry;
  auto now = std::chrono::steady_clock::now();
  if (now - p.last_draw < std::chrono::milliseconds(100)) return;
  p.last_draw = now;
  double elapsed = std::chrono::duration<double>(now - p.start).count();
  // Workers add to done while this reads it; relaxed order is enough for a number that is only
  // shown.
  std::string line = BarLine(p, p.done.load(std::memory_order_relaxed), elapsed);
  size_t width = line.size();
  // Spaces cover the tail of a longer earlier line: 55 characters after 60 get 5 spaces, and drawn
  // stays 60 so that ClearBar wipes the full width.
  if (width < p.drawn) line += std::string(p.drawn - width, ' ');
  FlushOut();
  WriteError("\r" + line);
  p.drawn = width > p.drawn ? width : p.drawn;
}

void ClearProgress() { ClearBar(); }

void EndProgress() {
  ClearBar();
  TheReporter().progress.enabled = false;
}

std::string SizeText(int64_t bytes) {
  char text[32];
  if (bytes < 1000000) {
    snprintf(text, sizeof text, "%.1f kB", double(bytes) / 1e3);
  } else if (bytes < 1000000000) {
    snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
  } else {
    snprintf(text, sizeof text, "%.2f GB", double(bytes) / 1e9);
  }
  return text;
}

}  // namespace lpkcli
