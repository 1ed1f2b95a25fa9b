#include "classic/command_line.h"

#include <cstring>

#include "classic/messages.h"
#include "lpk/archive.h"
#include "lpk/names.h"
#include "platform/host.h"

using namespace lpk::host;

SwitchResult ParseSwitch(const char* argument, const SwitchLetters& program, CommandMode* mode) {
  if (argument[0] != '-' && argument[0] != '/') return SwitchResult::kNoSwitch;
  if (argument[0] == '/' && HostArgumentIsPath(argument)) return SwitchResult::kNoSwitch;
  std::string rest = lpk::core::ToLower(argument + 1);
  for (size_t i = 0; program.letters[i] != '\0'; ++i) {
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
  if (argc < least_argc) {
    program.print_usage();
    return false;
  }
  SwitchResult result = ParseSwitch(argv[1], program, &line->mode);
  if (result == SwitchResult::kUnrecognised) return false;
  int archive_index = result == SwitchResult::kNoSwitch ? 1 : 2;
  if (archive_index >= argc) {
    program.print_usage();
    return false;
  }
  line->archive_path = lpk::core::WithDefaultExtension(argv[archive_index], lpk::core::kArchiveExtension);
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
    if (!lpk::core::HasWildcard(argument)) {
      paths.push_back(argument);
      continue;
    }
    lpk::core::PathParts parts = lpk::core::SplitPath(argument);
    if (parts.extension.empty()) parts.extension = lpk::core::kReplayExtension;
    std::vector<std::string> found;
    if (!HostFindFiles(lpk::core::MergePath(parts), &found) || found.empty()) {
      ReportArgumentNotFound(argument);
      *complete = false;
      continue;
    }
    for (const std::string& file : found) paths.push_back(parts.drive + parts.directory + file);
  }
  return paths;
}

MarkedPatterns MarkPatterns(std::vector<std::string> patterns) {
  MarkedPatterns marked;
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
