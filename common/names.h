// The command line: the switch, and the list of replay names or match
// patterns a command works through.
#pragma once

#include <memory>
#include <string>

enum class CommandMode { kAdd, kDelete, kList, kMove, kExtract };

// The switch letters of one program, in the order they are tried, and the
// program's usage text, printed when the switch is not one of them.
struct SwitchLetters {
  const char* letters;             // e.g. "avdm"
  const CommandMode* modes;        // one mode per letter
  void (*print_usage)();
};

enum class SwitchResult { kNoSwitch, kRecognised, kUnrecognised };

SwitchResult ParseSwitch(const char* argument, const SwitchLetters& program,
                         CommandMode* mode);

// "--help" as the first argument prints the usage text, "--version" nothing
// more than the banner already printed; true when the argument was one of them.
bool AnswerInformationRequest(int argc, char** argv, const SwitchLetters& program);

// One name or pattern of the command line, lower case.
struct NameNode {
  std::string name;
  bool matched = false;
  std::unique_ptr<NameNode> next;
};

// Names in argument order, no two equal without regard to case.
struct NameList {
  std::unique_ptr<NameNode> head;
  NameNode* tail = nullptr;
};

bool NameListContains(const NameList& list, const std::string& name);
void NameListAppend(NameList* list, const std::string& name);
// Appends a host path as it was given, in its own case.
void NameListAppendPath(NameList* list, const std::string& path);
void NameListFree(NameList* list);

// Replay arguments of the add and move commands: plain names as typed,
// wildcards expanded through a directory search, each in the case in which
// it was typed or found. Two names of one file are left for the command to
// find, as only the file system can tell.
void ExpandReplayArguments(int first, int end, char** argv, NameList* list);

// Match patterns for stored names. With all_entries set and no arguments,
// the one pattern "????????.???" matches every entry.
void BuildMatchPatterns(int first, int end, char** argv, bool all_entries,
                        NameList* list);
std::string MatchPattern(const std::string& argument);

bool HasWildcard(const std::string& text);

// Whether a stored name (lower case) matches a pattern.
bool MatchName(const char* name, const char* pattern);
