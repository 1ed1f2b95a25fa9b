/*
 * Turns command-line arguments into the names and patterns that commands work through, and decides
 * which stored names a pattern selects. Replay arguments become host paths in their own case, with
 * wildcards resolved by a directory search, while arguments that select entries become lower-case
 * patterns of at most 12 bytes. Both kinds go into a NameList, whose head owns the chain.
 * MatchName compares bytes exactly, so its patterns have to come through BuildMatchPatterns, which
 * lowers them.
 */
#include "common/names.h"

#include <cstring>
#include <vector>

#include "common/console.h"
#include "common/paths.h"
#include "platform/host.h"
#include "platform/path_rules.h"

namespace {

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  return ToLower(a) == ToLower(b);
}

}  // namespace

bool HasWildcard(const std::string& text) {
  return text.find_first_of("?*") != std::string::npos;
}

// Exactly one letter may follow the dash or slash, in either case: "-A" is looked up as "a", while
// "-add" prints the usage text. The table's letters must be lower case to be found, and *mode is
// set only with kRecognised.
SwitchResult ParseSwitch(const char* argument, const SwitchLetters& program,
                         CommandMode* mode) {
  if (argument[0] != '-' && argument[0] != '/') return SwitchResult::kNoSwitch;
  // A path may begin with "/" too, so the host is asked before the argument is taken for a switch.
  if (argument[0] == '/' && HostArgumentIsPath(argument)) return SwitchResult::kNoSwitch;
  std::string rest = ToLower(argument + 1);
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

bool NameListContains(const NameList& list, const std::string& name) {
  for (const NameNode* node = list.head.get(); node; node = node->next.get()) {
    if (EqualIgnoringCase(node->name, name)) return true;
  }
  return false;
}

void NameListAppend(NameList* list, const std::string& name) {
  std::string lower = ToLower(name);
  if (NameListContains(*list, lower)) return;
  NameListAppendPath(list, lower);
}

void NameListAppendPath(NameList* list, const std::string& path) {
  auto node = std::make_unique<NameNode>();
  node->name = path;
  // Taken before the move empties node; tail points to the last element without owning it.
  NameNode* added = node.get();
  if (list->tail) {
    list->tail->next = std::move(node);
  } else {
    list->head = std::move(node);
  }
  list->tail = added;
}

void NameListFree(NameList* list) {
  // Unlinks node by node so that a long list is not freed by deep recursion.
  std::unique_ptr<NameNode> node = std::move(list->head);
  while (node) node = std::move(node->next);
  list->tail = nullptr;
}

void ExpandReplayArguments(int first, int end, char** argv, NameList* list) {
  for (int i = first; i < end; ++i) {
    std::string argument = argv[i];
    if (!HasWildcard(argument)) {
      NameListAppendPath(list, argument);
      continue;
    }
    PathParts parts = SplitPath(argument);
    if (parts.extension.empty()) parts.extension = ".rpl";
    std::vector<std::string> found;
    if (!HostFindFiles(MergePath(parts), &found) || found.empty()) {
      PrintError("ERROR : %s not found\n", argument.c_str());
      continue;
    }
    for (const std::string& file : found) {
      NameListAppendPath(list, parts.drive + parts.directory + file);
    }
  }
}

std::string MatchPattern(const std::string& argument) {
  PathParts parts = SplitPath(argument);
  if (parts.extension.empty()) parts.extension = ".rpl";
  if (!HasWildcard(argument)) return StoredName(parts);

  // Positions a "*" skips keep their "?", so r* becomes r???????.rpl.
  std::string pattern(12, '?');
  size_t cursor = 0;
  // The parts are cut as stored names are, never inside a UTF-8 sequence.
  size_t name_length = Utf8CutLength(parts.name, kStoredNameWidth);
  size_t extension_length = Utf8CutLength(parts.extension, kStoredExtensionWidth);
  for (size_t i = 0; i < name_length; ++i) {
    // The rest of the part after a "*" is dropped: r*x.rpl gives the same pattern as r*.rpl.
    if (parts.name[i] == '*') {
      cursor = kStoredNameWidth;
      break;
    }
    pattern[cursor++] = parts.name[i];
  }
  // Without a "*" the name may end before position 8, and the extension follows it directly:
  // r?.rpl stays six characters long. At most 8 + 4 characters are written, so the 12 reserved
  // suffice.
  size_t extension_start = cursor;
  for (size_t i = 0; i < extension_length; ++i) {
    if (parts.extension[i] == '*') {
      cursor = extension_start + kStoredExtensionWidth;
      break;
    }
    pattern[cursor++] = parts.extension[i];
  }
  pattern.resize(cursor);
  return pattern;
}

void BuildMatchPatterns(int first, int end, char** argv, bool all_entries,
                        NameList* list) {
  // race1 and RACE1.RPL both become race1.rpl, which is kept once.
  for (int i = first; i < end; ++i) NameListAppend(list, MatchPattern(argv[i]));
  if (all_entries && first >= end) NameListAppend(list, MatchPattern("*.*"));
}

bool MatchName(const char* name, const char* pattern) {
  // The name's extension starts at its last ".": a stored name whose name
  // part holds a "." of its own ("race.202.rpl") still has the extension
  // ".rpl", so that "*.*" selects it.
  const char* last_dot = std::strrchr(name, '.');
  char separator = '.';
  size_t n = 0;
  size_t p = 0;
  for (;;) {
    if (name[n] == '\0' && separator == '.') {
      // A stored name without a "." has an empty extension: what is left of
      // the pattern may only be "?"s around one ".".
      while (pattern[p] == '?') ++p;
      if (pattern[p] == '.') ++p;
      while (pattern[p] == '?') ++p;
      return pattern[p] == '\0';
    }
    bool at_separator = separator == '.' ? name + n == last_dot : name[n] == '\0';
    if (at_separator) {
      while (pattern[p] == '?') ++p;
      if (pattern[p] != name[n]) return false;
    } else if (pattern[p] != '?' && pattern[p] != name[n]) {
      return false;
    }
    if (pattern[p] == '.') separator = '\0';
    if (name[n] == '\0' && pattern[p] == '\0') return true;
    ++n;
    ++p;
    if (name[n] == '\0' && pattern[p] == '\0') return true;
  }
}
