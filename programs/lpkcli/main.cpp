// lpk: the archiver's command line in today's conventions.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "lpk.h"
#include "lpkcli/command.h"
#include "lpkcli/options.h"
#include "lpkcli/report.h"
#include "platform/ordered_run.h"

namespace lpkcli {
namespace {

// Written out by hand, so a change to Commands(), to the option table or to the limits and
// defaults has to be repeated here.
const char kHelp[] =
    "Usage: lpk COMMAND [OPTION]... ARGUMENT...\n"
    "Keep racing-game replays (.rpl) in compact archives (.lpk).\n"
    "\n"
    "Commands:\n"
    "  add ARCHIVE FILE...         pack replays, creating the archive or updating entries\n"
    "  extract ARCHIVE [NAME]...   restore replays\n"
    "  list ARCHIVE [NAME]...      one line per entry\n"
    "  test ARCHIVE [NAME]...      check and decode entries completely, writing nothing\n"
    "  cat ARCHIVE NAME            write one replay to standard output\n"
    "  delete ARCHIVE NAME...      delete entries\n"
    "  upgrade ARCHIVE             give a classic archive long names and checksums\n"
    "  check REPLAY...             tell whether replays would come back byte for byte\n"
    "  info REPLAY                 what a replay's header says\n"
    "  info ARCHIVE NAME           the same for an entry of an archive\n"
    "\n"
    "Options:\n"
    "  -C, --directory=DIR   extract into DIR, created when missing\n"
    "  -f, --force           overwrite existing files without asking\n"
    "  -k, --keep            never overwrite existing files (not with -f)\n"
    "      --stored-names    extract under the 8.3 names, without folders or dates\n"
    "  -r, --recursive       add the .rpl files in the folders given and below them,\n"
    "                        named by their paths below the folder given\n"
    "      --classic         add: create the archive without long names and checksums\n"
    "  -l, --long            list sizes, ratio, date, cars and frames\n"
    "      --json            list as one JSON document\n"
    "      --sync            extract: every replay on the disk before success\n"
    "  -j, --threads=N       worker threads for add, extract, test and list --long\n"
    "                        (default: the number of cores)\n"
    "  -q, --quiet           print errors only\n"
    "  -v, --verbose         print one line per entry\n"
    "  -h, --help            show this help and exit\n"
    "      --version         show the version and exit\n"
    "\n"
    "A new archive keeps each replay's long name, folders, date, mode and checksums\n"
    "beside its 8.3 name, where the classic programs still read it; an archive\n"
    "without them stays so when added to (see upgrade).\n"
    "A NAME is a shell pattern, as fnmatch(3) matches it: *, ? and [...] anywhere,\n"
    "matched against the long and the stored names without regard to case; a NAME\n"
    "without a \".\" matches with \".rpl\" added as well (\"r*1\" selects race1.rpl).\n"
    "An ARCHIVE without an extension gets \".lpk\", a FILE or REPLAY \".rpl\".\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

const char kVersion[] = "lpk 1.00\n";

// Each thread may have two temporary files in flight, which the host layer
// keeps track of for interrupts.
constexpr int kMostThreads = 256;

using CommandFunction = int (*)(const Settings&, const Operands&);

// One row per command. Run finds the row by name, ApplyOptions checks the options against
// own_options, and the operand count is tested before run is called, so a command function can
// rely on the limits given here.
struct CommandSpec {
  const char* name;
  CommandFunction run;
  size_t least_operands;  // after the command word
  size_t most_operands;   // 0: any number
  std::vector<OptionId> own_options;
  const char* synopsis;
};

// Built on first use and kept until the program ends, so FindCommand may hand out pointers into
// it. The limits count the archive as an operand: cat, with 2 and 2, takes exactly an archive and
// a name, while add, with 2 and 0, takes an archive and one or more files.
const std::vector<CommandSpec>& Commands() {
  static const std::vector<CommandSpec> commands = {
      {"add",
       AddCommand,
       2,
       0,
       {OptionId::kRecursive, OptionId::kClassic, OptionId::kThreads},
       "add ARCHIVE FILE..."},
      {"extract",
       ExtractCommand,
       1,
       0,
       {OptionId::kDirectory, OptionId::kForce, OptionId::kKeep, OptionId::kStoredNames,
        OptionId::kThreads, OptionId::kSync},
       "extract ARCHIVE [NAME]..."},
      {"list",
       ListCommand,
       1,
       0,
       {OptionId::kLong, OptionId::kJson, OptionId::kThreads},
       "list ARCHIVE [NAME]..."},
      {"test", TestCommand, 1, 0, {OptionId::kThreads}, "test ARCHIVE [NAME]..."},
      {"cat", CatCommand, 2, 2, {}, "cat ARCHIVE NAME"},
      {"delete", DeleteCommand, 2, 0, {}, "delete ARCHIVE NAME..."},
      {"check", CheckCommand, 1, 0, {OptionId::kThreads}, "check REPLAY..."},
      {"info", InfoCommand, 1, 2, {}, "info REPLAY | info ARCHIVE NAME"},
      {"upgrade", UpgradeCommand, 1, 1, {OptionId::kThreads}, "upgrade ARCHIVE"},
  };
  return commands;
}

// Options every command takes.
bool IsGeneral(OptionId id) {
  return id == OptionId::kHelp || id == OptionId::kVersion || id == OptionId::kQuiet ||
         id == OptionId::kVerbose;
}

// Hands back the exit status so that Run can report and leave in one statement.
int UsageError(const std::string& message) {
  Error("", message);
  Error("", "try 'lpk --help' for more information");
  return kExitUsage;
}

// Flushes at once, because the help and version paths leave Run before its final FlushOut.
void Print(const char* text) {
  Out(text);
  FlushOut();
}

// Takes plain decimal digits for a number from 1 to kMostThreads: "8" and "0256" pass, "0", "257"
// and an empty value do not.
bool ParseThreads(const std::string& value, int* threads) {
  // Four digits at most keep the number far below what atoi could overflow on.
  if (value.empty() || value.size() > 4) return false;
  for (char c : value) {
    // Refuses the signs and spaces that atoi itself would accept, such as "+4".
    if (c < '0' || c > '9') return false;
  }
  *threads = std::atoi(value.c_str());
  // The number is stored before this test, so after a range error *threads holds the rejected
  // value and must not be used.
  return *threads >= 1 && *threads <= kMostThreads;
}

// Applies the options to the settings; a usage error's message otherwise.
bool ApplyOptions(const CommandSpec& command, const CommandLine& line, Settings* settings,
                  std::string* error) {
  // Verbosity goes to the shared reporter rather than into the settings; when both -q and -v are
  // given, the later one stands.
  Reporter& reporter = TheReporter();
  // Remembered apart from settings->overwrite, which holds just the later of the two, so that the
  // conflict can still be seen after the loop.
  bool forced = false;
  bool kept = false;
  for (const ParsedOption& option : line.options) {
    bool own = false;
    for (OptionId id : command.own_options) own = own || id == option.id;
    // Tested before the switch, so an option foreign to the command changes no setting: cat has no
    // options of its own, and -r with it stops here.
    if (!own && !IsGeneral(option.id)) {
      *error = "option '" + option.spelling + "' does not apply to '" + command.name + "'";
      return false;
    }
    switch (option.id) {
      case OptionId::kQuiet:
        reporter.verbosity = Verbosity::kQuiet;
        break;
      case OptionId::kVerbose:
        reporter.verbosity = Verbosity::kVerbose;
        break;
      case OptionId::kForce:
        settings->overwrite = OverwritePolicy::kForce;
        forced = true;
        break;
      case OptionId::kKeep:
        settings->overwrite = OverwritePolicy::kKeep;
        kept = true;
        break;
      case OptionId::kDirectory:
        // An empty value can come from "--directory=" or from an empty argument. Stored, it would
        // mean the current folder, the same as leaving the option out.
        if (option.value.empty()) {
          *error = "option '" + option.spelling + "' needs a folder";
          return false;
        }
        settings->directory = option.value;
        break;
      case OptionId::kRecursive:
        settings->recursive = true;
        break;
      case OptionId::kLong:
        settings->long_list = true;
        break;
      case OptionId::kJson:
        settings->json = true;
        break;
      case OptionId::kSync:
        settings->sync = true;
        break;
      case OptionId::kClassic:
        settings->classic = true;
        break;
      case OptionId::kStoredNames:
        settings->stored_names = true;
        break;
      case OptionId::kThreads:
        if (!ParseThreads(option.value, &settings->threads)) {
          *error = "invalid thread count '" + option.value + "' (1 to " +
                   std::to_string(kMostThreads) + ")";
          return false;
        }
        break;
      // Run has returned before this point when either was given; the cases let the switch name
      // every OptionId.
      case OptionId::kHelp:
      case OptionId::kVersion:
        break;
    }
  }
  // Whichever came last would win silently, and a script meant the other.
  if (forced && kept) {
    *error = "-f and -k cannot be given together";
    return false;
  }
  return true;
}

// Command words must match in full, unlike long options, which may be shortened. Gives null for an
// unknown word.
const CommandSpec* FindCommand(const std::string& name) {
  for (const CommandSpec& command : Commands()) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// Parses the line, answers help or version, then finds the command, applies the options, checks
// the operand count and runs it. The order decides which message appears when several things are
// wrong: a malformed option is reported even beside --help, and an option that does not apply
// comes before a wrong operand count.
int Run(int argc, char** argv) {
  CommandLine line;
  std::string error;
  if (!ParseCommandLine(argc, argv, &line, &error)) return UsageError(error);
  // A loop of its own ahead of the one for the version, so help wins in whichever order the two
  // are given. Both are answered before the operands are looked at, so neither needs a command.
  for (const ParsedOption& option : line.options) {
    if (option.id == OptionId::kHelp) {
      Print(kHelp);
      return kExitOk;
    }
  }
  for (const ParsedOption& option : line.options) {
    if (option.id == OptionId::kVersion) {
      Print(kVersion);
      return kExitOk;
    }
  }
  if (line.operands.empty()) return UsageError("no command given");
  const CommandSpec* command = FindCommand(line.operands[0]);
  if (command == nullptr) return UsageError("unknown command '" + line.operands[0] + "'");
  Settings settings;
  // Set before ApplyOptions so that -j can replace it. The default gets the same cap as a count
  // given by the user: 300 would become 256.
  settings.threads = std::min(lpk::host::DefaultThreads(), kMostThreads);
  if (!ApplyOptions(*command, line, &settings, &error)) return UsageError(error);
  // Drops the command word, so the limits count from the argument after it.
  Operands operands(line.operands.begin() + 1, line.operands.end());
  // A most_operands of 0 lifts the upper limit; without that test every command declared
  // open-ended would be refused.
  if (operands.size() < command->least_operands ||
      (command->most_operands != 0 && operands.size() > command->most_operands)) {
    return UsageError(std::string("usage: lpk ") + command->synopsis);
  }
  int status = command->run(settings, operands);
  // Buffered output may fail only when it is flushed, so a command that returned success can still
  // end as a failure here.
  if (!FlushOut()) {
    Error("standard output", TheReporter().output_error);
    return kExitFailure;
  }
  return status;
}

}  // namespace
}  // namespace lpkcli

int main(int argc, char** argv) {
  // Comes first so that the cleanup is in place before any command starts its work.
  lpk_install_interrupt_cleanup();
  return lpkcli::Run(argc, argv);
}
