// The command line: the switch, and the replay names and match patterns a
// command works through.
#pragma once

#include <string>
#include <vector>

enum class CommandMode { kAdd, kDelete, kList, kMove, kExtract };

// The switch letters of one program, in the order they are tried, and the
// program's usage text, printed when the switch is not one of them.
struct SwitchLetters {
  const char* letters;       // e.g. "avdm"
  const CommandMode* modes;  // one mode per letter
  void (*print_usage)();
};

enum class SwitchResult { kNoSwitch, kRecognised, kUnrecognised };

SwitchResult ParseSwitch(const char* argument, const SwitchLetters& program, CommandMode* mode);

// "--help" as the first argument prints the usage text, "--version" nothing
// more than the banner already printed; true when the argument was one of them.
bool AnswerInformationRequest(int argc, char** argv, const SwitchLetters& program);

// A command line read: the command, its archive (given the archive
// extension when it has none) and where the arguments after it begin.
struct CommandLine {
  CommandMode mode = CommandMode::kAdd;
  std::string archive_path;
  int first = 0;
};

// Reads the switch and the archive name of a command line of at least
// least_argc arguments (the program's name included). False, after the
// usage text, when there are fewer, the switch is not the program's or no
// archive name follows it; the program then ends with its usage status.
bool ReadCommandLine(int argc, char** argv, const SwitchLetters& program, int least_argc,
                     CommandLine* line);

// The arguments first..end-1.
std::vector<std::string> Arguments(int first, int end, char** argv);

// Replay arguments of the add and move commands: plain names as typed,
// wildcards expanded through a directory search, each in the case in which
// it was typed or found. Two names of one file are left for the command to
// find, as only the file system can tell. A wildcard that finds nothing is
// reported; *complete is then false.
std::vector<std::string> ExpandReplayArguments(const std::vector<std::string>& arguments,
                                               bool* complete);

// An argument split as the DOS programs split a path: leading spaces
// dropped, then a drive ("c:") and the directories up to the last "\" or
// "/" are its folder, the rest the file's name.
struct ArgumentPath {
  std::string folder;
  std::string file;
};
ArgumentPath SplitArgument(const std::string& argument);

// The patterns of the name arguments in order (lpk::NamePattern), none twice
// without regard to case. With all_entries and no arguments, the one
// pattern that selects every entry.
std::vector<std::string> MatchPatterns(const std::vector<std::string>& arguments, bool all_entries);

// Match patterns with a mark for each pattern that selected an entry, for
// the "not found" reports at the end of a command.
struct MarkedPatterns {
  std::vector<std::string> patterns;
  std::vector<bool> matched;
};

MarkedPatterns MarkPatterns(std::vector<std::string> patterns);
// Reports every pattern that selected nothing; true when there was none.
bool ReportUnmatched(const MarkedPatterns& marked);
