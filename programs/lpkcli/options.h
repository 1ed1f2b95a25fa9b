// The command line of lpk: GNU-style options anywhere among the operands,
// short ones groupable ("-fv", "-j4", "-j 4"), long ones by any unambiguous
// prefix ("--thr=4", "--threads 4"), and "--" ending the options.
#pragma once

#include <string>
#include <vector>

namespace lpkcli {

enum class OptionId {
  kHelp,
  kVersion,
  kQuiet,
  kVerbose,
  kThreads,
  kForce,
  kKeep,
  kDirectory,
  kRecursive,
  kLong,
  kJson,
  kSync,
  kClassic,
  kStoredNames,
};

struct KnownOption {
  OptionId id;
  char short_name;  // 0 when it has none
  const char* long_name;
  bool takes_value;
};

const std::vector<KnownOption>& AllOptions();

struct ParsedOption {
  OptionId id;
  std::string spelling;  // as the user wrote it, for messages ("-k", "--keep")
  std::string value;
};

struct CommandLine {
  std::vector<ParsedOption> options;  // in the order given
  std::vector<std::string> operands;
};

// False with *error set ("unrecognized option '--frob'") on a bad option.
bool ParseCommandLine(int argc, char** argv, CommandLine* line, std::string* error);

}  // namespace lpkcli
