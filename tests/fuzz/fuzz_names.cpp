// The command-line layer on arbitrary strings: path split and merge, match
// patterns and name matching. The input is cut at newlines into arguments
// (an argument cannot hold a zero byte, so those are cut too).
#include <string>
#include <vector>

#include "lpk/names.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

using namespace lpk::core;

bool SameParts(const PathParts& a, const PathParts& b) {
  return a.drive == b.drive && a.directory == b.directory && a.name == b.name &&
         a.extension == b.extension;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> arguments(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n' || data[i] == '\0') {
      arguments.emplace_back();
    } else {
      arguments.back() += char(data[i]);
    }
  }

  for (const std::string& argument : arguments) {
    PathParts parts = SplitPath(argument);
    if (parts.drive.size() > 2) fuzz::Fail("a drive longer than 2 characters");
    if (parts.name.find_first_of("\\/") != std::string::npos) fuzz::Fail("a separator in the name");
    if (!parts.extension.empty() && parts.extension[0] != '.')
      fuzz::Fail("an extension without its dot");
    // Merging the parts and splitting again gives the same parts.
    if (!SameParts(SplitPath(MergePath(parts)), parts)) fuzz::Fail("split and merge disagree");
    std::string with_default = WithDefaultExtension(argument, ".rpl");
    if (SplitPath(with_default).extension.empty()) fuzz::Fail("no extension after the default");

    std::string pattern = ToLower(MatchPattern(argument));
    if (HasWildcard(argument) && pattern.size() > 12) fuzz::Fail("a pattern longer than 12");
    // A plain argument matches the name it would be stored under; every
    // stored-form name matches the all-entries pattern.
    if (!HasWildcard(argument)) {
      std::string stored = StoredNameFor(argument);
      if (stored.find('\0') == std::string::npos) {
        if (!MatchName(stored, pattern)) fuzz::Fail("a name does not match itself");
        if (!MatchName(stored, "????????.???")) fuzz::Fail("*.* misses a stored name");
      }
    }
  }

  // Pairs of the first arguments, both ways: the walk must stay inside both strings.
  const size_t paired = arguments.size() < 16 ? arguments.size() : 16;
  for (size_t i = 0; i < paired; ++i) {
    for (size_t j = 0; j < paired; ++j) {
      MatchName(arguments[i], arguments[j]);
    }
  }

  std::vector<std::string> patterns = BuildMatchPatterns(arguments, true);
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (patterns[i] != ToLower(patterns[i])) fuzz::Fail("a pattern not in lower case");
    for (size_t j = i + 1; j < patterns.size(); ++j) {
      if (ToLower(patterns[j]) == ToLower(patterns[i])) fuzz::Fail("a duplicate pattern");
    }
  }
  return 0;
}
