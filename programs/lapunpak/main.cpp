// lapunpak: restores replays from an archive, lists it and deletes entries.
#include <string>

#include "classic/command_line.h"
#include "classic/commands.h"
#include "classic/console.h"
#include "lpk.h"

#include "lapunpak/extract.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void PrintUsage() {
  Print(
      "Usage : LAPUNPAK [Switch] LPK_file [Replay_file(s)] [Path]\n"
      "\n"
      "Switches:\n"
      "  -e     Extract files from archive (default for no switch)\n"
      "  -d     Delete files from archive\n"
      "  -v     List contents of archive\n");
}

const CommandMode kModes[] = {CommandMode::kExtract, CommandMode::kList, CommandMode::kDelete};
const SwitchLetters kSwitches = {"evd", kModes, PrintUsage};

// The target folder of an extract command: its last argument when that
// names a folder (it ends in a separator, or is a bare drive). Tells whether
// it did.
bool TakeTargetFolder(const char* last_argument, std::string* target_folder) {
  ArgumentPath split = SplitArgument(last_argument);
  if (!split.file.empty()) return false;
  *target_folder = split.folder;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  lpk_install_interrupt_cleanup();
  Print("\nLAPUNPAK Replay Decompressor   Version %d.%d  (c) 2026 The lappak team\n\n",
        LPK_VERSION_MAJOR, LPK_VERSION_MINOR);
  if (AnswerInformationRequest(argc, argv, kSwitches)) return 0;
  CommandLine line;
  line.mode = CommandMode::kExtract;
  if (!ReadCommandLine(argc, argv, kSwitches, 2, &line)) return kExitUsage;
  std::string target_folder;
  int end = argc;
  if (line.mode == CommandMode::kExtract && TakeTargetFolder(argv[argc - 1], &target_folder)) --end;
  bool ok = false;
  switch (line.mode) {
    case CommandMode::kList:
      ok = ListArchive(line.archive_path);
      break;
    case CommandMode::kDelete:
      ok = DeleteCommand(line.archive_path, Arguments(line.first, argc, argv),
                         DeleteMatching::kFirstPattern);
      break;
    default:
      ok = ExtractCommand(line.archive_path, Arguments(line.first, end, argv), target_folder);
      break;
  }
  return ok ? 0 : kExitFailed;
}
