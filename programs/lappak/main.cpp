// lappak: packs replays into an archive, lists it and deletes entries.
#include <string>

#include "classic/command_line.h"
#include "classic/commands.h"
#include "classic/console.h"
#include "lpk.h"

#include "lappak/add.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void PrintUsage() {
  Print(
      "Usage : LAPPAK [Switch] LPK_file [Replay_file(s)]\n"
      "\n"
      "Switches:\n"
      "  -a     Add files to archive (default for no switch)\n"
      "  -d     Delete files from archive\n"
      "  -m     Move files to archive\n"
      "  -v     List contents of archive\n");
}

// Goes by position with the letters in kSwitches: a adds, v lists, d deletes, m moves. A new
// switch needs the same place in both.
const CommandMode kModes[] = {CommandMode::kAdd, CommandMode::kList, CommandMode::kDelete,
                              CommandMode::kMove};
const SwitchLetters kSwitches = {"avdm", kModes, PrintUsage};

}  // namespace

int main(int argc, char** argv) {
  lpk_install_interrupt_cleanup();
  Print("\nLAPPAK Replay Compressor   Version %d.%02d  (c) 2026 The lappak team\n\n",
        LPK_VERSION_MAJOR, LPK_VERSION_MINOR);
  // An answered request ends with 0 here, before the command line is read and could give the usage
  // exit code.
  if (AnswerInformationRequest(argc, argv, kSwitches)) return 0;
  CommandLine line;
  line.mode = CommandMode::kAdd;
  if (!ReadCommandLine(argc, argv, kSwitches, 3, &line)) return kExitUsage;
  std::vector<std::string> arguments = Arguments(line.first, argc, argv);
  bool ok = false;
  switch (line.mode) {
    case CommandMode::kList:
      ok = ListArchive(line.archive_path);
      break;
    case CommandMode::kDelete:
      // An entry that two patterns match gets a "Deleted" line for each of them.
      ok = DeleteCommand(line.archive_path, arguments, DeleteMatching::kEveryPattern);
      break;
    // Add and move share this path; the mode goes along because a move deletes its replay files
    // after the commit.
    default:
      ok = AddReplays(line.archive_path, arguments, line.mode);
      break;
  }
  return ok ? 0 : kExitFailed;
}
