// What lpk says, and where: data on standard output (buffered, flushed at
// the end and before any message), messages and errors on standard error as
// "lpk: <file>: <cause>", and the progress bar on standard error only when it
// is a terminal. Used from the main thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace lpkcli {

enum class Verbosity { kQuiet, kNormal, kVerbose };

struct ProgressState {
  bool enabled = false;
  int64_t total = 0;             // bytes of the whole command
  std::atomic<int64_t> done{0};  // bytes finished, added to by the workers
  std::string entry;             // the entry the command waits on
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point last_draw;
  size_t drawn = 0;  // width of the line on the screen, 0 when none
};

struct Reporter {
  Verbosity verbosity = Verbosity::kNormal;
  std::string output;  // standard output not yet written
  bool output_failed = false;
  std::string output_error;
  ProgressState progress;
};

Reporter& TheReporter();

// Data for standard output.
void Out(const std::string& text);
// Writes the buffered data; false when standard output failed (now or before).
bool FlushOut();
// "lpk: <subject>: <cause>" on standard error; an empty subject is left out.
void Error(const std::string& subject, const std::string& cause);
// A message shown unless -q ("lpk: " prefixed), and one shown only with -v.
void Note(const std::string& text);
void Detail(const std::string& text);

// The progress bar: started with the command's byte total, drawn at most ten
// times a second, cleared before every message and at the end.
// True when StartProgress would draw a bar: what only the bar needs (the
// replays' total size, a look at each) is learned only then.
bool ProgressWanted();
void StartProgress(int64_t total);
// True while a bar started is drawn.
bool ProgressDrawn();
void TickProgress(const std::string& entry);
void EndProgress();
// Takes the bar off the screen until the next tick (before a question).
void ClearProgress();

// "1.5 MB" style sizes for messages.
std::string SizeText(int64_t bytes);

}  // namespace lpkcli
