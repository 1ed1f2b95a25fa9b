/*
 * Turns the raw argument vector into a command mode, an archive path and the lists of replay paths
 * or match patterns a command works on. ReadCommandLine relies on ParseSwitch to tell whether the
 * archive is the first or second argument, and leaves in first the index where Arguments can start
 * copying. Those copies suit either ExpandReplayArguments, which searches directories, or
 * MatchPatterns, whose result MarkPatterns pairs with flags that ReportUnmatched reads at the end.
 */
#include "classic/command_line.h"

#include <cstring>
#include <unordered_set>

#include "classic/failures.h"
#include "lpk.hpp"
#include "platform/host.h"

using namespace lpk::host;

namespace {

// Switch letters are ASCII: no locale decides their case.
std::string AsciiLower(const char* text) {
  std::string lower = text;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

SwitchResult ParseSwitch(const char* argument, const SwitchLetters& program, CommandMode* mode) {
  if (argument[0] != '-' && argument[0] != '/') return SwitchResult::kNoSwitch;
  // A leading "/" can also begin a path; the host decides, and such an argument is then taken as
  // the archive name.
  if (argument[0] == '/' && HostArgumentIsPath(argument)) return SwitchResult::kNoSwitch;
  std::string rest = AsciiLower(argument + 1);
  for (size_t i = 0; program.letters[i] != '\0'; ++i) {
    // Only a single letter counts: "-A" is lowered and matches "a", while "-" and "-add" fall
    // through to the usage text. The program's letters must be lower case to match.
    if (rest.size() == 1 && rest[0] == program.letters[i]) {
      *mode = program.modes[i];
      return SwitchResult::kRecognised;
    }
  }
  program.print_usage();
  return SwitchResult::kUnrecognised;
}

bool AnswerInformationRequest(int argc, char** argv, const SwitchLetters& program) {
  if (argc < 2) return false;
  if (std::strcmp(argv[1], "--help") == 0) {
    program.print_usage();
    return true;
  }
  return std::strcmp(argv[1], "--version") == 0;
}

bool ReadCommandLine(int argc, char** argv, const SwitchLetters& program, int least_argc,
                     CommandLine* line) {
  // least_argc must be at least 2, since argv[1] is read next without another check.
  if (argc < least_argc) {
    program.print_usage();
    return false;
  }
  // Without a switch the mode is left untouched, so a fresh CommandLine keeps kAdd.
  SwitchResult result = ParseSwitch(argv[1], program, &line->mode);
  if (result == SwitchResult::kUnrecognised) return false;
  int archive_index = result == SwitchResult::kNoSwitch ? 1 : 2;
  // Catches a switch with nothing after it: argc is 2 and archive_index is 2.
  if (archive_index >= argc) {
    program.print_usage();
    return false;
  }
  line->archive_path = lpk::DefaultExtension(argv[archive_index], ".lpk");
  line->first = archive_index + 1;
  return true;
}

std::vector<std::string> Arguments(int first, int end, char** argv) {
  std::vector<std::string> arguments;
  for (int i = first; i < end; ++i) arguments.push_back(argv[i]);
  return arguments;
}

std::vector<std::string> ExpandReplayArguments(const std::vector<std::string>& arguments,
                                               bool* complete) {
  *complete = true;
  std::vector<std::string> paths;
  for (const std::string& argument : arguments) {
    if (!lpk::HasWildcard(argument)) {
      paths.push_back(argument);
      continue;
    }
    std::vector<std::string> found;
    if (!HostFindFiles(lpk::DefaultExtension(argument, ".rpl"), &found) || found.empty()) {
      // The loop goes on after a failed wildcard, so each one is reported and the paths found for
      // the others are still returned.
      ReportArgumentNotFound(argument);
      *complete = false;
      continue;
    }
    // The search results get the argument's folder put in front: "c:\r\*.rpl" finding "a.rpl"
    // gives "c:\r\a.rpl".
    const std::string folder = SplitArgument(argument).folder;
    for (const std::string& file : found) paths.push_back(folder + file);
  }
  return paths;
}

ArgumentPath SplitArgument(const std::string& argument) {
  ArgumentPath split;
  const size_t start = argument.find_first_not_of(' ');
  if (start == std::string::npos) return split;
  std::string rest = argument.substr(start);
  // The drive is taken off first because "c:a.rpl" has no separator; its folder is "c:" and its
  // file "a.rpl". Directories are appended to the drive below.
  if (rest.size() >= 2 && rest[1] == ':') {
    split.folder = rest.substr(0, 2);
    rest.erase(0, 2);
  }
  const size_t last_separator = rest.find_last_of("\\/");
  if (last_separator != std::string::npos) {
    split.folder += rest.substr(0, last_separator + 1);
    rest.erase(0, last_separator + 1);
  }
  split.file = rest;
  return split;
}

std::vector<std::string> MatchPatterns(const std::vector<std::string>& arguments,
                                       bool all_entries) {
  // Looked up by their lower case, as SameStoredName compares: thousands of
  // names are not each compared with every other.
  std::vector<std::string> patterns;
  std::unordered_set<std::string> known;
  auto append = [&patterns, &known](const std::string& pattern) {
    // The first spelling wins: after "A.RPL", a pattern "a.rpl" is dropped.
    if (known.insert(AsciiLower(pattern.c_str())).second) patterns.push_back(pattern);
  };
  for (const std::string& argument : arguments) append(lpk::NamePattern(argument));
  if (all_entries && arguments.empty()) append(lpk::NamePattern("*.*"));
  return patterns;
}

MarkedPatterns MarkPatterns(std::vector<std::string> patterns) {
  MarkedPatterns marked;
  // Sized before the move below, which may leave the parameter empty; both vectors must stay
  // equally long.
  marked.matched.assign(patterns.size(), false);
  marked.patterns = std::move(patterns);
  return marked;
}

bool ReportUnmatched(const MarkedPatterns& marked) {
  bool all_matched = true;
  for (size_t i = 0; i < marked.patterns.size(); ++i) {
    if (marked.matched[i]) continue;
    ReportNotFound(marked.patterns[i]);
    all_matched = false;
  }
  return all_matched;
}
