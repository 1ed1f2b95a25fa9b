/*
 * Splits argv into options and operands in one pass from left to right. ParseCommandLine sorts
 * each argument and hands options to ParseLong or ParseShortGroup, which look the name up in one
 * table, fetch a value where the option takes one, and append the result. They share a cursor:
 * taking the next argument as a value moves it on, so the main loop does not read that argument
 * again. Whether an option suits the command is left to the caller.
 */
#include "lpkcli/options.h"

namespace lpkcli {

// Both lookups read this table and return pointers into it, which the static keeps valid. A new
// long name can make a prefix ambiguous: "--vers" finds version, but "--ver" fits verbose too.
const std::vector<KnownOption>& AllOptions() {
  static const std::vector<KnownOption> options = {
      {OptionId::kHelp, 'h', "help", false},
      {OptionId::kVersion, 0, "version", false},
      {OptionId::kQuiet, 'q', "quiet", false},
      {OptionId::kVerbose, 'v', "verbose", false},
      {OptionId::kThreads, 'j', "threads", true},
      {OptionId::kForce, 'f', "force", false},
      {OptionId::kKeep, 'k', "keep", false},
      {OptionId::kDirectory, 'C', "directory", true},
      {OptionId::kRecursive, 'r', "recursive", false},
      {OptionId::kLong, 'l', "long", false},
      {OptionId::kJson, 0, "json", false},
      {OptionId::kSync, 0, "sync", false},
      {OptionId::kClassic, 0, "classic", false},
      {OptionId::kStoredNames, 0, "stored-names", false},
  };
  return options;
}

namespace {

const KnownOption* FindShort(char name) {
  for (const KnownOption& known : AllOptions()) {
    // Options without a short name hold 0, which cannot match, since a character taken from a C
    // string argument is never NUL.
    if (known.short_name == name) return &known;
  }
  return nullptr;
}

// An exact name wins; otherwise a prefix of exactly one long name.
const KnownOption* FindLong(const std::string& name, bool* ambiguous) {
  const KnownOption* found = nullptr;
  *ambiguous = false;
  for (const KnownOption& known : AllOptions()) {
    std::string full = known.long_name;
    if (full == name) return &known;
    if (full.compare(0, name.size(), name) != 0) continue;
    // The search goes on after a second match, because an exact name may still follow and would
    // win.
    if (found != nullptr) *ambiguous = true;
    found = &known;
  }
  return *ambiguous ? nullptr : found;
}

struct Cursor {
  int argc;
  char** argv;
  int index;  // the argument being read
};

// The value of an option: the text attached to it when there is any, else
// the next argument; false when there is none.
bool TakeValue(Cursor* cursor, bool attached, const std::string& text, std::string* value) {
  // Attached text counts even when empty, so "--directory=" does not take the next argument. A
  // value that is not attached is taken whatever it looks like: "-C -f" names the folder "-f".
  if (attached) {
    *value = text;
  } else if (cursor->index + 1 < cursor->argc) {
    *value = cursor->argv[++cursor->index];
  } else {
    return false;
  }
  return true;
}

bool ParseLong(Cursor* cursor, CommandLine* line, std::string* error) {
  std::string argument = cursor->argv[cursor->index];
  std::string body = argument.substr(2);
  size_t equals = body.find('=');
  // Without "=" equals is npos, and the whole body is the name.
  std::string name = body.substr(0, equals);
  bool ambiguous = false;
  const KnownOption* known = FindLong(name, &ambiguous);
  if (known == nullptr) {
    *error = std::string(ambiguous ? "option '--" : "unrecognized option '--") + name +
             (ambiguous ? "' is ambiguous" : "'");
    return false;
  }
  // Records the full name from the table, so messages say "--threads" for "--thr".
  ParsedOption option{known->id, std::string("--") + known->long_name, ""};
  bool attached = equals != std::string::npos;
  if (!known->takes_value && attached) {
    *error = option.spelling + " takes no value";
    return false;
  }
  if (known->takes_value &&
      !TakeValue(cursor, attached, attached ? body.substr(equals + 1) : "", &option.value)) {
    *error = "option '" + option.spelling + "' requires a value";
    return false;
  }
  line->options.push_back(option);
  return true;
}

bool ParseShortGroup(Cursor* cursor, CommandLine* line, std::string* error) {
  std::string argument = cursor->argv[cursor->index];
  for (size_t i = 1; i < argument.size(); ++i) {
    const KnownOption* known = FindShort(argument[i]);
    if (known == nullptr) {
      *error = std::string("invalid option -- '") + argument[i] + "'";
      return false;
    }
    ParsedOption option{known->id, std::string("-") + argument[i], ""};
    if (!known->takes_value) {
      line->options.push_back(option);
      continue;
    }
    // The rest of the group is the value: "-vj4" is -v, then -j with "4". In "-vj 4" nothing is
    // left, so the next argument is taken.
    bool attached = i + 1 < argument.size();
    if (!TakeValue(cursor, attached, attached ? argument.substr(i + 1) : "", &option.value)) {
      *error = std::string("option requires a value -- '") + argument[i] + "'";
      return false;
    }
    line->options.push_back(option);
    return true;
  }
  return true;
}

}  // namespace

bool ParseCommandLine(int argc, char** argv, CommandLine* line, std::string* error) {
  Cursor cursor{argc, argv, 1};
  bool options_ended = false;
  for (; cursor.index < argc; ++cursor.index) {
    std::string argument = argv[cursor.index];
    bool is_option = !options_ended && argument.size() > 1 && argument[0] == '-';
    if (!is_option) {
      line->operands.push_back(argument);  // "-" alone is an operand too
      continue;
    }
    if (argument == "--") {
      // A second "--" is therefore an operand.
      options_ended = true;
      continue;
    }
    bool parsed = argument[1] == '-' ? ParseLong(&cursor, line, error)
                                     : ParseShortGroup(&cursor, line, error);
    if (!parsed) return false;
  }
  return true;
}

}  // namespace lpkcli
